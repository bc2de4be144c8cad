/*
 * Shows one item's history as grid rows and exports the same history to a workbook. LoadState and
 * AddObject bind the link to an item, and UpdateRows then matches the row count to the size of the
 * source's history map. Cells are not copied into the view: GetCell asks RowRecord, which walks
 * the map from a remembered position. That position is shared state, so code that may change the
 * map or its source calls ForgetCursor before rows are read again. The link's callbacks follow the
 * same order, forgetting the cursor and then updating the rows.
 */
#include "client/views/graph/period_value_table.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/period_prompts.h"
#include "client/app/operator_prompts.h"
#include "client/link/link_values.h"
#include "client/link/time_text.h"
#include "client/views/objects/object_windows.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/record_types.h"

namespace views {
namespace {

// Smallest widths, by column; LoadState widens a column whose text needs more.
constexpr int32_t kColumnWidths[PeriodValueTable::kColumnCount] = {150, 65, 150, 150};
constexpr uint32_t kTimeTextFlags = 0x700;
// The room a cell's text leaves on both sides together.
constexpr int32_t kCellPadding = 10;
// Field number of a source row that OnSourceRowChanged tests to decide whether the caption must be
// rebuilt.
constexpr uint8_t kNameField = 3;

}  // namespace

// The table's order, not the bit's value, sets the order of the texts. Bits without an entry are
// skipped: 0x6 gives "Ручной " because 0x4 has no text, and 0 gives an empty string.
std::string QualityFlagText(uint32_t flags) {
  static constexpr struct {
    uint32_t bit;
    const char* text;
  } kTexts[] = {
      {0x1, "Недост "},      {0x8, "Резерв "},     {0x20, "НетСвязи "},
      {0x2, "Ручной "},      {0x200, "НеСконф "},  {0x100, "Эмулирован "},
      {0x400, "Спорадика "}, {0x80, "Устарел "},   {0x40, "Ошибка "},
  };
  std::string text;
  for (const auto& entry : kTexts) {
    if (flags & entry.bit) text += entry.text;
  }
  return text;
}

PeriodValueTable::PeriodValueTable(const app::ViewContext& context)
    : GridView(context, std::make_unique<ui::ListGridElement>(), kMenuId) {
  grid()->SetRowSelect(false);
  grid()->SetFlag(ui::GridElement::kGridLines, true);
  link_.set_listener(this);
}

PeriodValueTable::~PeriodValueTable() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The listener goes first, so that dropping the source cannot call back into a view being
  // destroyed.
  link_.set_listener(nullptr);
  link_.SetSource(nullptr);
}

app::CommandTarget* PeriodValueTable::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kOptionsCommand || command_id == app::kExportCommand) return this;
  return ViewWindow::FindCommandTarget(command_id);
}

void PeriodValueTable::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kOptionsCommand) {
    ChangePeriod();
  } else if (command_id == app::kExportCommand) {
    const ExportOutcome outcome = ExportPeriodValues(ExportFolder());
    // An outcome without a message shows no box.
    if (!outcome.message.empty()) {
      app::ShowMessage(outcome.message, kExportCaption,
                       outcome.kind == ExportOutcome::kSaved ? app::MessageIcon::kInformation
                                                             : app::MessageIcon::kError);
    }
  } else {
    ViewWindow::OnCommand(command_id);
  }
}

// An item that cannot be opened is logged and the exception stops here, so the callers go on to
// set the caption and rows.
void PeriodValueTable::Resolve(const std::string& path) {
  try {
    link_.Resolve(context().metrix_data, path);
  } catch (const std::exception& error) {
    app::LogPrintf("Values over a period: %s cannot be opened: %s", path.c_str(), error.what());
  }
}

void PeriodValueTable::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (const app::StateSection* item = descriptor.FindSection("Item")) {
    constexpr base::FileTime kHour = 3600 * base::kFileTimePerSecond;
    // The start is set before the item is resolved, so the link already carries the one-hour
    // period when it gets its source.
    link_.SetFromTime(base::FileTimeNow() - kHour);
    Resolve(item->GetValue("path", ""));
    SetCaption(GetItemName(link_));
  }
  grid()->BeginUpdate();
  grid()->SetColumnCount(kColumnCount, 65);
  // Each column at least as wide as its longest text in the grid's font
  // (a time with milliseconds, the title), so nothing is cut.
  const ui::FontRef& font = grid()->body()->font();
  const int32_t time_width = ui::MeasureText("00.00.0000 00:00:00.000", font).width + kCellPadding;
  for (int32_t column = 0; column < kColumnCount; ++column) {
    // The title of column 1 includes the item's units, so the link has to be resolved before this
    // measurement. If the time sample measures 160 with its padding, column 0 gets 160 instead of
    // 150.
    int32_t width = std::max(kColumnWidths[column],
                             ui::MeasureText(GetColumnTitle(grid(), column), font).width + kCellPadding);
    if (column == 0 || column == 3) width = std::max(width, time_width);
    grid()->SetColumnWidth(column, width);
  }
  UpdateRows();
  grid()->EndUpdate();
}

bool PeriodValueTable::IsRunning() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return !client::IsUpToDate(link_);
}

void PeriodValueTable::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (object.kind != model::TABLE_TS && object.kind != model::TABLE_TIT) return;
  const model::ConfigStore* store = context().config_store;
  if (store == nullptr) return;
  // The cursor points into the old item's map. UpdateRows forgets it only when the row count
  // differs, so a new item with equally many values would otherwise be read through the old
  // iterator.
  ForgetCursor();
  Resolve(store->FormatObjectPath(object.kind, object.id, false));
  SetCaption(GetItemName(link_));
  UpdateRows();
}

void PeriodValueTable::RemoveObject(model::RowRef) {}

void PeriodValueTable::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only the item is saved; the start of the period is not, and LoadState sets it afresh.
  descriptor.AddSection("Item").SetValue("path", link_.name());
}

void PeriodValueTable::UpdateRows() {
  const int32_t old_count = row_count();
  // Must be decided before the count changes. With 5 rows and row 4 current, growth to 7 rows
  // selects row 6; with row 2 current, the selection is left alone.
  const bool following = old_count == 0 || grid()->GetCurrentRow() == old_count - 1;
  const model::Item* source = link_.source();
  const auto n = static_cast<int32_t>(source ? source->history().size() : 0);
  // Rows the map no longer holds would leave the cursor behind.
  if (n != old_count) ForgetCursor();
  SetRowCount(n);
  if (following && n > 0) {
    const int32_t column = grid()->GetCurrentColumn();
    grid()->SelectCell(n - 1, column >= 0 ? column : 0, true);
  }
}

model::TVQ PeriodValueTable::RowRecord(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::Item* source = link_.source();
  if (source == nullptr) return {};
  const auto& history = source->history();
  const auto size = static_cast<int32_t>(history.size());
  // This also covers an empty history, so the code below can rely on at least one entry.
  if (row < 0 || row >= size) return source->current();
  // Walk from the cursor, or from whichever end of the map is nearer.
  if (cursor_row_ < 0 || cursor_row_ >= size) {
    cursor_row_ = 0;
    cursor_ = history.begin();
  }
  if (row > cursor_row_) {
    // With 100 entries, the cursor at 10 and row 95 wanted, the end is 4 rows away and the cursor
    // 85, so the walk takes 5 steps back from end().
    if (size - 1 - row < row - cursor_row_) {
      cursor_ = std::prev(history.end(), size - row);
    } else {
      cursor_ = std::next(cursor_, row - cursor_row_);
    }
  } else if (row < cursor_row_) {
    // From row 50, row 10 is reached from the beginning in 10 steps, while row 40 is reached from
    // the cursor in 10 steps back.
    if (row < cursor_row_ - row) {
      cursor_ = std::next(history.begin(), row);
    } else {
      cursor_ = std::prev(cursor_, cursor_row_ - row);
    }
  }
  cursor_row_ = row;
  model::TVQ record = cursor_->second;
  // The map's key is the row's time; it is set in the copy, and the history stays as it is.
  record.time = cursor_->first;
  return record;
}

void PeriodValueTable::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::TVQ record = RowRecord(info.row);
  switch (info.column) {
    case 0:
      info.text = client::FileTimeToText(record.time, kTimeTextFlags);
      break;
    case 1:
      if (const model::ConfigStore* store = context().config_store) {
        // Without a store the number is shown plainly, and a missing value leaves the cell empty.
        info.text = client::FormatValue(*store, link_, record, 0);
      } else if (!model::IsNoValue(record.value)) {
        info.text = base::DoubleToString(record.value);
      }
      break;
    case 2:
      info.text = QualityFlagText(record.qualifier);
      break;
    case 3:
      info.text = client::FileTimeToText(record.collection_time, kTimeTextFlags);
      break;
    default:
      break;
  }
}

std::string PeriodValueTable::GetColumnTitle(ui::GridElement*, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (column) {
    case 0:
      return "Время";
    case 1: {
      const model::ConfigStore* store = context().config_store;
      const std::string units = store ? client::GetItemUnits(*store, link_) : std::string();
      return units.empty() ? "Значение" : "Значение, " + units;
    }
    case 2:
      return "Качество";
    case 3:
      return "Время приема";
    default:
      return {};
  }
}

void PeriodValueTable::OnValues(model::ItemLink*, std::span<const model::TVQ>) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An entry inserted ahead of the cursor shifts its row number, and a replaced set of entries may
  // have the same count, so the check in UpdateRows is not enough.
  ForgetCursor();
  UpdateRows();
}

void PeriodValueTable::OnHistoryReset(model::ItemLink*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ForgetCursor();
  UpdateRows();
}

void PeriodValueTable::OnSourceRowChanged(model::ItemLink*, const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (change.HasField(kNameField)) SetCaption(GetItemName(link_));
  // The row count is unaffected, but texts that depend on the item's configuration need to be
  // drawn again.
  grid()->Invalidate();
}

void PeriodValueTable::OnChange(model::ItemLink*, uint32_t mask) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!(mask & model::kChangeValue)) return;
  ForgetCursor();
  UpdateRows();
}

void PeriodValueTable::ChangePeriod() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (link_.source() == nullptr) return;
  base::FileTime from = link_.from_time();
  // A link without a start would offer the dialog no usable date, so the present moment is
  // proposed.
  if (from == model::kNever) from = base::FileTimeNow();
  // The dialog's nested loop may close the view.
  base::WeakPtr<PeriodValueTable> alive = weak_factory_.GetWeakPtr();
  if (app::AskStartTime(&from) && alive.get() != nullptr) link_.SetFromTime(from);
}

ExportOutcome PeriodValueTable::ExportPeriodValues(const std::string& folder) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ExportOutcome failed;
  // Prepared first so that both early returns give the operator the same text, while the
  // particular reason goes to the log.
  failed.kind = ExportOutcome::kFailed;
  failed.message = kExportFailedText;
  const model::Item* source = link_.source();
  const int32_t rows = row_count();
  if (rows <= 0 || source == nullptr) {
    app::LogPrintf("Export failed: no values of %s", link_.name().c_str());
    return failed;
  }
  ExcelExport block;
  std::string error;
  const auto& history = source->history();
  if (!block.SetCells(static_cast<int64_t>(history.size()), kColumnCount, &error)) {
    app::LogPrintf("Export failed: %s", error.c_str());
    return failed;
  }
  for (int32_t column = 0; column < kColumnCount; ++column)
    block.Put(1, column + 1, GetColumnTitle(grid(), column));
  // Sheet rows count from 1 and row 1 holds the titles, so three history entries fill rows 2 to 4.
  int64_t row = 2;
  for (const auto& [time, tvq] : history) {
    block.PutDate(row, 1, client::LocalVariantDate(time));
    block.PutNumber(row, 2, tvq.value);
    block.Put(row, 3, QualityFlagText(tvq.qualifier));
    block.PutDate(row, 4, client::LocalVariantDate(tvq.collection_time));
    ++row;
  }
  return ExportBlock(block, folder, kExportName);
}

}  // namespace views

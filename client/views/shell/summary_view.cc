/*
 * Builds a grid whose first column is computed from a period and whose further columns stand for
 * the TIT ids in items_. SetPeriod decides the number of rows and AddObject the number of columns;
 * GetCell and GetColumnTitle then work out texts from period_, items_ and the store as the grid
 * asks. The store's tables are observed so that a changed name or a deleted row invalidates the
 * grid. No row pointer is kept between calls.
 */
#include "client/views/shell/summary_view.h"

#include <algorithm>
#include <memory>
#include <string>

#include "client/link/time_text.h"
#include "client/ui/canvas.h"
#include "common/model/config_store.h"

namespace views {
namespace {

model::ConfigTable* FindTable(const model::ConfigStore* store, uint8_t kind) {
  return store != nullptr ? store->schema().FindTable(kind) : nullptr;
}

}  // namespace

SummaryView::SummaryView(const app::ViewContext& context) : GridView(context) {
  grid()->SetColumnCount(1, kColumnWidth);
  ObserveStore();
}

SummaryView::~SummaryView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  StopObservingAll();
}

app::CommandTarget* SummaryView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kOptionsCommand) return this;
  return ViewWindow::FindCommandTarget(command_id);
}

void SummaryView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id != app::kOptionsCommand) return;
  // The dialog works on a copy, so period_ stays as it was when the dialog returns false.
  app::SummaryPeriod period = period_;
  if (app::AskSummaryPeriod(&period)) SetPeriod(period);
}

void SummaryView::SetPeriod(const app::SummaryPeriod& period) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  period_ = period;
  // A step of 0 becomes 1 before the division below, and GetCell multiplies by the same corrected
  // step.
  if (period_.step == 0) period_.step = 1;
  // An end at or before the start gives no rows, which also keeps the subtraction from wrapping. A
  // remainder is dropped: start 100, end 170 and step 15 give 70 / 15 = 4 rows.
  const uint32_t rows = period_.end > period_.start ? (period_.end - period_.start) / period_.step
                                                    : 0;
  SetRowCount(static_cast<int32_t>(std::min(rows, kMaxRows)));
}

void SummaryView::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (object.kind != model::TABLE_TIT) return;
  // Called again here because the store's tables may have changed since the constructor ran.
  ObserveStore();
  items_.push_back(object.id);
  grid()->SetColumnCount(static_cast<int32_t>(items_.size()) + 1, kColumnWidth);
  NotifyChanged();
}

void SummaryView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::vector<ui::GridColumn>& columns = grid()->columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    app::StateSection& section = descriptor.AddSection("Col");
    section.SetInt("ix", static_cast<int32_t>(i + 1));
    section.SetInt("width", columns[i].width);
  }
  const model::ConfigStore* store = context().config_store;
  for (size_t i = 0; i < items_.size(); ++i) {
    app::StateSection& section = descriptor.AddSection("Item");
    section.SetUInt("ix", static_cast<uint32_t>(i + 1));
    section.SetValue("path", store != nullptr
                                 ? store->FormatObjectPath(model::TABLE_TIT, items_[i], false)
                                 : std::string(model::KindName(model::TABLE_TIT)) + "." +
                                       std::to_string(items_[i]));
  }
}

void SummaryView::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (info.column != 0 || info.row < 0) return;
  // The product is formed in 64 bits so that a high row cannot wrap. With start 100 and step 15,
  // row 3 is minute 145.
  const uint64_t minutes =
      period_.start + static_cast<uint64_t>(info.row) * static_cast<uint64_t>(period_.step);
  info.text = client::FileTimeToText(app::SummaryMinuteToFileTime(minutes), client::kTimeTextTime);
  info.background = ui::SystemColor(ui::kColorBtnFace);
}

std::string SummaryView::GetColumnTitle(ui::GridElement*, int32_t column) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (column == 0) return kTimeTitle;
  if (column < 1 || column > static_cast<int32_t>(items_.size())) return {};
  const model::ConfigTable* table = FindTable(context().config_store, model::TABLE_TIT);
  // Column 0 is the time, so column 1 belongs to items_[0]. A missing store, table or row ends in
  // the same error title.
  const void* row = table != nullptr ? table->FindRow(items_[column - 1]) : nullptr;
  if (row == nullptr) return kMissingTitle;
  return model::GetFieldText(model::GetNameField(table->type()), row);
}

void SummaryView::ObserveStore() {
  for (uint8_t kind : {model::TABLE_TS, model::TABLE_TIT}) {
    // A table observed already is left; a new store's tables are added.
    if (model::ConfigTable* table = FindTable(context().config_store, kind)) Observe(table);
  }
}

void SummaryView::OnRowChanged(const base::RowChange& change) {
  if (change.HasField(model::FIELD_NAME)) grid()->Invalidate();
}

void SummaryView::OnRowDeleted(const base::ObserverSubject&, int32_t) { grid()->Invalidate(); }

}  // namespace views

/*
 * Connects an event list model to a grid and turns commands, keys and dialogs into changes of the
 * model's mode, interval and filters. The constructor builds the grid, attaches model and delegate
 * and starts a first query; LoadState then applies saved widths, objects and mode, which SaveState
 * writes back in the same sections. The caption is derived from the model, so commands that change
 * the mode or a filter end in Retitle. Selected events are carried as keys, not row numbers, so a
 * choice can outlast changes in the list.
 */
#include "client/views/events/event_journal_view.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/decimal_text.h"
#include "client/app/operator_prompts.h"
#include "client/app/view_factory.h"
#include "client/ui/key_codes.h"
#include "client/views/export/excel_export.h"
#include "common/base/code_page.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"

namespace views {
namespace {

// LoadState and SaveState share these names; after a change to one, windows saved earlier lose
// that setting.
constexpr char kWindowSection[] = "Window";
constexpr char kColumnSection[] = "Column";
constexpr char kItemSection[] = "Item";
constexpr char kModeKey[] = "mode";
constexpr char kIndexKey[] = "index";
constexpr char kWidthKey[] = "width";
constexpr char kPathKey[] = "path";
constexpr char kFilteredSuffix[] = " (Фильтр)";
// "15.12.2026 09:07:51.123" whole.
constexpr int32_t kTimeWidth = 175;

// The saved names of the modes; the interval is saved as "Current", and
// "GridRange" reads back as the interval.
struct ModeName {
  const char* name;
  // Also the id of the command that selects the mode, as IsPeriodCommand and OnCommand rely on.
  int32_t mode;
};
constexpr ModeName kModeNames[] = {
    {"Day", kModeDay},
    {"Week", kModeWeek},
    {"Month", kModeMonth},
    {"Current", kModeCurrent},
    {"GridRange", kModeInterval},
};

// Relies on the constants from kModeCurrent to kModeMonth forming one range with no other command
// inside it; the interval is tested separately.
bool IsPeriodCommand(int32_t command_id) {
  return (command_id >= kModeCurrent && command_id <= kModeMonth) || command_id == kModeInterval;
}

}  // namespace

EventJournalView::EventJournalView(const app::ViewContext& context, bool panel,
                                   model::ConfigStore* store, model::EventManager* manager,
                                   EventReader reader)
    : ViewWindow(context),
      panel_(panel),
      model_(std::make_unique<EventListModel>(store, manager, std::move(reader),
                                              context.local_event_log)) {
  auto grid = std::make_unique<ui::GridElement>();
  // Taken before ownership moves to the content element below. The pointer is good until the
  // destructor releases that element.
  grid_ = grid.get();
  // The times and the title "Важность" need more room in the program's
  // font than the widths first drawn for a narrower one.
  const ui::GridColumn columns[] = {
      {EventListModel::kTime, "Время", kTimeWidth, ui::GridColumn::kLeft},
      {EventListModel::kObject, "Объект", 170, ui::GridColumn::kLeft},
      {EventListModel::kImportance, "Важность", 70, ui::GridColumn::kCenter},
      {EventListModel::kValue, "Значение", 100, ui::GridColumn::kCenter},
      {EventListModel::kMessage, "Сообщение", 300, ui::GridColumn::kLeft},
      {EventListModel::kUser, "Источник", 100, ui::GridColumn::kLeft},
      {EventListModel::kAckUser, "Квитировал", 100, ui::GridColumn::kLeft},
      {EventListModel::kAckTime, "Время квитирования", kTimeWidth, ui::GridColumn::kLeft},
  };
  grid_->SetColumns(static_cast<int32_t>(std::size(columns)), columns);
  grid_->SetFlag(ui::GridElement::kGridLines, false);
  grid_->SetRowSelect(true);
  grid_->SetModel(model_.get());
  grid_->SetDelegate(this);
  SetContentElement(std::move(grid));
  // Comes last, when the grid already has its columns, model and delegate.
  model_->Query();
}

EventJournalView::~EventJournalView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Done first, so that nothing run by the teardown below can reach the view through a weak
  // pointer.
  weak_factory_.InvalidateWeakPtrs();
  // The grid reads the model and this delegate: it goes first.
  grid_->SetDelegate(nullptr);
  grid_->SetModel(nullptr);
  // Lets go of the grid, after which grid_ must not be used; that is why the two detaching calls
  // stand before it and the model is freed after it.
  SetContentElement(nullptr);
  model_.reset();
}

// Takes the text from the mode and adds the suffix for a filter: day mode with a filter gives
// "Журнал событий за день (Фильтр)". A mode without its own case reads as current events.
std::string EventJournalView::Title() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string title;
  switch (model_->Mode()) {
    case kModeDay:
      title = "Журнал событий за день";
      break;
    case kModeWeek:
      title = "Журнал событий за неделю";
      break;
    case kModeMonth:
      title = "Журнал событий за месяц";
      break;
    case kModeInterval:
      title = "Журнал событий";
      break;
    default:
      title = "Текущие события";
      break;
  }
  if (model_->IsFiltered()) title += kFilteredSuffix;
  return title;
}

// Trims spaces and tabs, then demands that the rest be one number: " 42\t" gives 42, while "4 2"
// and "101" are refused. The output stays untouched on refusal.
bool EventJournalView::ParseImportance(std::string_view text, uint32_t* value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // Refuses text that was empty or blank, and any leading sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character that is no digit, so "5abc" reads as 5 and is caught
  // by the end test. A number too big for uint32_t comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || number > kMaxImportance)
    return false;
  *value = number;
  return true;
}

app::CommandTarget* EventJournalView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kAcknowledgeCommand || command_id == app::kExportCommand ||
      command_id == app::kImportanceCommand)
    return this;
  // The panel answers null instead of asking the base class, so period commands find no target
  // through it.
  if (IsPeriodCommand(command_id)) return panel_ ? nullptr : this;
  return ViewWindow::FindCommandTarget(command_id);
}

bool EventJournalView::IsCommandEnabled(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id != app::kAcknowledgeCommand) return true;
  // One unacknowledged event among the selected rows is enough; an empty selection disables the
  // command.
  for (const int32_t row : grid_->GetSelectedRows()) {
    if (!model_->RowRecord(row).acked) return true;
  }
  return false;
}

bool EventJournalView::IsCommandChecked(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Mode and command id are the same number, so the current period's command is the checked one.
  if (IsPeriodCommand(command_id)) return model_->Mode() == command_id;
  // A threshold of 0 lets all events through and so counts as no filter.
  if (command_id == app::kImportanceCommand) return model_->MinImportance() != 0;
  return false;
}

void EventJournalView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kAcknowledgeCommand:
      AcknowledgeSelection();
      return;
    case app::kExportCommand:
      Export();
      return;
    case app::kImportanceCommand:
      AskMinImportance();
      return;
    // Has to be caught here: IsPeriodCommand accepts this id too, and the branch below would
    // switch the mode without asking for the interval.
    case kModeInterval:
      AskInterval();
      return;
    default:
      break;
  }
  if (IsPeriodCommand(command_id)) {
    model_->SetMode(command_id);
    Retitle();
    return;
  }
  ViewWindow::OnCommand(command_id);
}

std::vector<EventKey> EventJournalView::ChosenEvents() const {
  std::vector<EventKey> events;
  for (const int32_t row : grid_->GetSelectedRows()) events.push_back(model_->RowKey(row));
  return events;
}

// While the view is held, the selection may move on, so the keys stored by RecordChosenRows are
// used in its place.
std::vector<EventKey> EventJournalView::CommandEvents() const {
  return held() ? held_events_ : ChosenEvents();
}

void EventJournalView::RecordChosenRows() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  held_events_ = ChosenEvents();
}

void EventJournalView::AcknowledgeSelection() { model_->Acknowledge(CommandEvents()); }

void EventJournalView::Export() {
  std::vector<ExportColumn> columns;
  // Titles and model indexes come from the grid's present columns; the index tells the model which
  // value belongs under each title.
  for (const ui::GridColumn& column : grid_->columns())
    columns.push_back({column.title, column.model_index});
  const ExportOutcome outcome = ExportGridTexts(
      *model_, columns, ExportFolder(), Title(),
      [this](ExcelExport& block, int64_t sheet_row, int32_t sheet_column, int32_t row,
             int32_t column) {
        return model_->PutTypedCell(block, sheet_row, sheet_column, row, column);
      });
  switch (outcome.kind) {
    // Ends silently; the other outcomes show their message and differ in the icon.
    case ExportOutcome::kDone:
      break;
    case ExportOutcome::kSaved:
      app::ShowMessage(outcome.message, kExportCaption, app::MessageIcon::kInformation);
      break;
    case ExportOutcome::kNoData:
      app::ShowMessage(outcome.message, kExportCaption, app::MessageIcon::kWarning);
      break;
    case ExportOutcome::kFailed:
      app::ShowMessage(outcome.message, kExportCaption, app::MessageIcon::kError);
      break;
  }
}

void EventJournalView::AskInterval() {
  app::EventInterval interval = model_->Interval();
  const base::WeakPtr<EventJournalView> alive = weak_factory_.GetWeakPtr();
  // The weak pointer is taken before the dialog and tested after it. A cancelled dialog and a view
  // closed meanwhile both end here, before any member is touched.
  if (!app::AskInterval(&interval) || !alive) return;
  // The interval is in place before the mode that uses it is switched on.
  model_->SetInterval(interval);
  model_->SetMode(kModeInterval);
  Retitle();
}

void EventJournalView::AskMinImportance() {
  // Declared outside the loop, so after an error the operator gets the refused text back to
  // correct.
  std::string text = std::to_string(model_->MinImportance());
  const base::WeakPtr<EventJournalView> alive = weak_factory_.GetWeakPtr();
  for (;;) {
    if (!app::AskText(&text, kImportancePrompt, kFilterCaption) || !alive) return;
    uint32_t importance = 0;
    if (ParseImportance(text, &importance)) {
      model_->SetMinImportance(importance);
      Retitle();
      return;
    }
    app::ShowMessage(kImportanceError, kFilterCaption, app::MessageIcon::kError);
    // The message box also runs a nested loop. Without this test the prompt would open again for a
    // view that is gone.
    if (!alive) return;
  }
}

// Sections are taken in the order they come. Objects and widths are applied at once, but the mode
// is held back until all are read, so the filters are in place when it is set.
void EventJournalView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  grid_->BeginUpdate();
  // The default when no section names a known mode.
  int32_t mode = panel_ ? kModeCurrent : kModeDay;
  for (const app::StateSection& section : descriptor.sections) {
    if (base::EqualsIgnoreCase(section.name(), kItemSection)) {
      const model::ConfigStore* store = context().config_store;
      const std::string path = section.GetValue(kPathKey, "");
      const model::RowRef object =
          store != nullptr ? store->ParseObjectPath(path) : model::RowRef{};
      // An object that can't be resolved is logged and skipped; the remaining sections still load.
      if (object.is_null()) {
        app::LogPrintf("Event journal: no object \"%s\"", path.c_str());
        continue;
      }
      model_->AddObjectFilter(object);
    } else if (base::EqualsIgnoreCase(section.name(), kColumnSection)) {
      int32_t index = -1, width = 0;
      // A value that can't be read is set to one the test below refuses, so a damaged section
      // leaves the column's width alone.
      if (!section.GetInt(kIndexKey, &index)) index = -1;
      if (!section.GetInt(kWidthKey, &width)) width = 0;
      const auto columns = static_cast<int32_t>(grid_->columns().size());
      if (index >= 0 && index < columns && width > 0) grid_->SetColumnWidth(index, width);
    } else if (base::EqualsIgnoreCase(section.name(), kWindowSection)) {
      const std::string word = section.GetValue(kModeKey, "");
      for (const ModeName& name : kModeNames) {
        // An unknown word keeps the mode found so far, and a later section overrides an earlier
        // one.
        if (base::EqualsIgnoreCase(word, name.name)) mode = name.mode;
      }
    }
  }
  // Interval bounds are not saved, so a window whose mode reads back as the interval starts with
  // the default one.
  model_->SetInterval(app::EventInterval{});
  model_->SetMode(mode);
  grid_->EndUpdate();
  if (!panel_) Retitle();
}

void EventJournalView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const char* mode = "Current";
  for (const ModeName& name : kModeNames) {
    // The interval is passed over because its bounds are not written, which leaves the initial
    // "Current"; week mode finds its entry and gives "Week".
    if (name.mode == model_->Mode() && name.mode != kModeInterval) mode = name.name;
  }
  descriptor.AddSection(kWindowSection).SetText(kModeKey, mode);
  const std::vector<ui::GridColumn>& columns = grid_->columns();
  for (size_t index = 0; index < columns.size(); ++index) {
    app::StateSection& section = descriptor.AddSection(kColumnSection);
    // The position in the grid's column list, which LoadState checks against the column count
    // before using it.
    section.SetInt(kIndexKey, static_cast<int32_t>(index));
    section.SetInt(kWidthKey, columns[index].width);
  }
  const model::ConfigStore* store = context().config_store;
  for (const model::RowRef& object : model_->ObjectFilter()) {
    const std::string path =
        store != nullptr ? store->FormatObjectPath(object.kind, object.id, false) : "";
    // A kind without a table has no path that would read back.
    if (path.empty()) continue;
    descriptor.AddSection(kItemSection).SetValue(kPathKey, path);
  }
}

// Current events come through the event manager, so queued and in-flight work count together: 2
// queued and none in flight is running. In the other modes the model's own query decides. Without
// a manager, current mode is never running.
bool EventJournalView::IsRunning() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model_->Mode() == kModeCurrent) {
    const model::EventManager* manager = model_->manager();
    return manager != nullptr && manager->queued_count() + manager->in_flight_count() > 0;
  }
  return model_->IsQueryPending();
}

void EventJournalView::AddObject(model::RowRef object, uint32_t) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // False means there is nothing to announce, so neither the notification nor the new caption
  // follows.
  if (!model_->AddObjectFilter(object)) return;
  NotifyObjectAdded(object);
  Retitle();
}

void EventJournalView::RemoveObject(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!model_->RemoveObjectFilter(object)) return;
  NotifyObjectRemoved(object);
  Retitle();
}

std::set<model::RowRef> EventJournalView::GetObjects() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return model_->ObjectFilter();
}

void EventJournalView::GetSelection(std::set<model::RowRef>* objects, std::string*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const int32_t row : grid_->GetSelectedRows()) {
    const model::RowRef item = model_->RowRecord(row).item;
    // Adds to the caller's set without clearing it; events without an object are left out.
    if (!item.is_null()) objects->insert(item);
  }
}

void EventJournalView::OnSelectionChanged(ui::GridElement*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ObjectCommands* commands = object_commands();
  if (commands == nullptr) return;
  const std::vector<int32_t> rows = grid_->GetSelectedRows();
  if (rows.empty()) {
    commands->Clear();
  } else if (rows.size() == 1) {
    commands->SetObject(model_->RowRecord(rows.front()).item);
  } else {
    // Chosen by the number of rows, not objects: two events of the same object also count as
    // multiple.
    commands->SetMultiple();
  }
}

bool EventJournalView::OnDoubleClick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Acts on the whole selection, not just the row under the pointer.
  AcknowledgeSelection();
  return true;
}

void EventJournalView::OnContextMenu(int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ShowContextMenu(kContextMenu, ui::Point{screen_x, screen_y}, kRightButton);
}

bool EventJournalView::OnKeyDown(ui::GridElement*, uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Esc counts as handled even when no query is running; other keys are reported as unhandled.
  if (key != ui::kKeyEscape) return false;
  model_->CancelQuery();
  return true;
}

void RegisterEventJournalViews() {
  // Builds one creator per window type. The flag is captured by value because the returned
  // function is called after this one has ended.
  auto creator = [](bool panel) {
    return [panel](const app::ViewContext& context) -> std::unique_ptr<app::ViewWindow> {
      // Store, manager and history are read from the context when a window is made, not at
      // registration. Without a history the view gets a default-constructed reader.
      return std::make_unique<EventJournalView>(
          context, panel, context.config_store, context.event_manager,
          context.history != nullptr ? HistoryReader(context.history) : EventReader());
    };
  };
  app::RegisterViewCreator(EventJournalView::kPanelType, creator(true));
  app::RegisterViewCreator(EventJournalView::kJournalType, creator(false));
}

}  // namespace views

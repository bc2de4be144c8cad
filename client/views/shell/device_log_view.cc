/*
 * Keeps a bounded queue of log lines and shows it in a three-column grid. SetDevice, called
 * directly or by LoadState, turns an object reference into a path and opens an event source on it,
 * which hands its records to OnEvent. OnEvent appends to lines_, trims the front and then tells
 * the grid, which reads back through GetRowId and GetCell. FormatLines goes through the same
 * cells, so a saved file matches what is on screen. The grid addresses lines_ by row index, so the
 * queue and the row count have to change together. Shell commands and context menu choices meet in
 * OnCommand.
 */
#include "client/views/shell/device_log_view.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/save_file_prompt.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/controls/toolbar.h"
#include "client/link/event_source.h"
#include "client/link/time_text.h"
#include "common/base/status.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "platform/replace_file.h"

namespace views {
namespace {

constexpr char kObjectPathKey[] = "path";
constexpr char kItemSection[] = "Item";

// Tabs and line breaks become blanks: a line stays one row, and a saved
// line three fields.
void MakeOneLine(std::string* text) {
  // Replaces byte for byte, so the length stays and "\r\n" becomes two blanks. UTF-8 text is not
  // harmed: these three bytes never occur inside a multi-byte character.
  std::replace_if(
      text->begin(), text->end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; },
      ' ');
}

// The result of the lookup is used directly, so kWindowType has to be present in the window type
// table.
const char* TypeTitle() { return app::FindWindowType(DeviceLogView::kWindowType)->title; }

}  // namespace

DeviceLogView::DeviceLogView(const app::ViewContext& context) : GridView(context) {
  // GetCell switches on these column ids. The count passed to SetColumns has to match the number
  // of entries here.
  const ui::GridColumn columns[] = {
      {kTimeColumn, "Время", 100, ui::GridColumn::kLeft},
      {kObjectColumn, "Устройство", 100, ui::GridColumn::kLeft},
      {kTextColumn, "Событие", 400, ui::GridColumn::kLeft},
  };
  grid()->SetColumns(3, columns);
  grid()->SetFlag(ui::GridElement::kGridLines, false);
}

DeviceLogView::~DeviceLogView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Weak references go first, so that a SaveAs or OnContextMenu still waiting in its nested loop
  // finds the view gone. The subscription then ends while its sink is still a whole object.
  weak_factory_.InvalidateWeakPtrs();
  subscription_.reset();
}

void DeviceLogView::SetDevice(model::RowRef device) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A device set while there was no connection is therefore not subscribed by setting it again;
  // another reference has to come between.
  if (device == device_) return;
  // Ended before the new path is looked up, so the branches that make no subscription leave
  // subscribed() false.
  subscription_.reset();
  device_ = device;
  if (!device_.is_null()) {
    const model::ConfigStore* store = context().config_store;
    client::ClientConnection* connection = context().connection;
    const std::string path = store ? store->FormatObjectPath(device_.kind, device_.id, false) : "";
    // An empty argument would subscribe to the server's own events, not the
    // device's log: without a path there is no subscription.
    if (path.empty() || connection == nullptr) {
      app::LogPrintf("Device log %s.%d: no subscription (%s)", model::KindName(device_.kind),
                     device_.id, path.empty() ? "no such object" : "not connected");
    } else {
      auto source = std::make_unique<client::EventSource>(connection, path);
      // The sink is set before Start, so that the feed has its receiver from the first line on.
      source->set_sink(this);
      source->Start();
      subscription_ = std::move(source);
    }
  }
  UpdateCaption();
}

void DeviceLogView::UpdateCaption() {
  std::string caption;
  if (!device_.is_null()) {
    if (const model::ConfigStore* store = context().config_store) {
      if (const model::ObjectTreeNode* node = store->FindObjectNode(device_.kind, device_.id)) {
        try {
          caption = node->GetPath();
        } catch (const std::exception&) {
          caption.clear();
        }
      }
    }
  }
  // An empty caption stands for the type's title, but the suffix alone would replace that title.
  // So the title is written out here: with no device, a paused view reads "Наблюдение [Пауза]".
  if (paused_) caption = (caption.empty() ? std::string(TypeTitle()) : caption) + kPausedSuffix;
  SetCaption(caption);
}

void DeviceLogView::OnEvent(const model::EventRecord& record) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (paused_) return;
  // Both values are taken before the queue changes; the test for following at the end compares
  // them with each other.
  const auto before = static_cast<int32_t>(lines_.size());
  const int32_t current_row = grid()->GetCurrentRow();
  // Numbering starts at 1 and goes on after Clear, which leaves last_number_ alone.
  Line line{record.time, record.item, base::WideToNarrow(record.message), ++last_number_};
  MakeOneLine(&line.text);
  lines_.push_back(std::move(line));
  bool dropped = false;
  while (lines_.size() > kMaxLines) {
    lines_.pop_front();
    dropped = true;
  }
  const auto count = static_cast<int32_t>(lines_.size());
  // Below the cap the count grows by one. At the cap it goes 999, 1000, 999, so the row count
  // alone would not tell the grid that its lines have moved.
  if (count != row_count()) {
    SetRowCount(count);
  } else if (dropped) {
    // The lines moved up: the grid finds its selection again.
    NotifyChanged();
  }
  grid()->body()->Invalidate();
  // With 3 lines and row 2 current, 2 == 3 - 1, and the selection moves to row 3. In an empty view
  // the current row is -1 and before is 0, so the first line gets selected too. A negative column
  // becomes column 0.
  if (current_row == before - 1) {
    grid()->SelectCell(count - 1, std::max(grid()->GetCurrentColumn(), 0), true);
  }
}

uint64_t DeviceLogView::GetRowId(int32_t row) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // There is no range check here, unlike in GetCell: the row has to be below line_count().
  return lines_[static_cast<size_t>(row)].number;
}

void DeviceLogView::GetCell(ui::GridCellInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (info.row < 0 || info.row >= static_cast<int32_t>(lines_.size())) return;
  const Line& line = lines_[static_cast<size_t>(info.row)];
  switch (info.column) {
    case kTimeColumn:
      info.text = client::FileTimeToText(line.time, client::kTimeTextTime |
                                                        client::kTimeTextMilliseconds);
      break;
    case kObjectColumn: {
      // A line without an object leaves the cell empty, which keeps it apart from the "?" of an
      // object that cannot be found.
      if (line.item.kind == model::TABLE_NONE) break;
      const model::ConfigStore* store = context().config_store;
      const model::ObjectTreeNode* node =
          store ? store->FindObjectNode(line.item.kind, line.item.id) : nullptr;
      if (node != nullptr) {
        try {
          info.text = node->GetPath();
        } catch (const std::exception&) {
          info.text.clear();
        }
      }
      if (info.text.empty()) info.text = "?";
      // The path comes from the configuration and has not passed through OnEvent, so it is cleaned
      // here to keep the saved fields at three.
      MakeOneLine(&info.text);
      break;
    }
    case kTextColumn:
      info.text = line.text;
      break;
    default:
      break;
  }
}

std::string DeviceLogView::FormatLines() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string out;
  // Object names are looked up now, not when the line arrived, so a renamed object appears under
  // its present name. An empty view gives an empty string.
  for (int32_t row = 0; row < static_cast<int32_t>(lines_.size()); ++row) {
    out += GetCellText(row, kTimeColumn);
    out += '\t';
    out += GetCellText(row, kObjectColumn);
    out += '\t';
    out += GetCellText(row, kTextColumn);
    out += "\r\n";
  }
  return out;
}

std::string DeviceLogView::DefaultFileName(base::FileTime time) {
  const base::TimeFields t = base::FileTimeToLocalTimeFields(time);
  return base::StringPrintf("%04u%02u%02u_%02u%02u%02u", t.year, t.month, t.day, t.hour,
                            t.minute, t.second);
}

bool DeviceLogView::SaveToFile(const std::string& path, std::string* error) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string text = FormatLines();
  // The result is an errno value, 0 for success; *error is written only on failure.
  const int err = platform::ReplaceFile(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0666);
  if (err == 0) return true;
  *error = base::GetSystemErrorTextA(base::ResultFromErrno(err));
  return false;
}

void DeviceLogView::SaveAs() {
  app::SaveFileRequest request;
  request.default_name = DefaultFileName(base::FileTimeNow());
  request.filters = {{"Файлы Log", "*.log"}, {"Все файлы", "*.*"}};
  request.default_extension = "log";
  std::string path;
  const base::WeakPtr<DeviceLogView> alive = weak_factory_.GetWeakPtr();
  // Cancelling and closing the view both end here. The text is formatted only after the dialog, so
  // lines that arrive while it is open are saved too, although the suggested name holds the time
  // it was opened.
  if (!app::RunSaveFileDialog(request, &path) || !alive) return;
  std::string error;
  if (SaveToFile(path, &error)) return;
  // No member is used from here on, so the view may close under the box without another look at
  // the weak reference.
  app::ShowWarningBox(
      base::StringPrintf("Не удалось сохранить файл \"%s\": %s", path.c_str(), error.c_str()),
      TypeTitle());
}

void DeviceLogView::TogglePause() {
  // The subscription keeps running while paused and OnEvent discards its lines, so resuming needs
  // no new one.
  paused_ = !paused_;
  UpdateCaption();
}

void DeviceLogView::Clear() {
  // The queue is emptied before the grid is told. Pause state and subscription stay as they are.
  lines_.clear();
  SetRowCount(0);
  grid()->Invalidate();
}

app::CommandTarget* DeviceLogView::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kPauseCommand:
    case app::kSaveAsCommand:
    case app::kClearCommand:
      return this;
    default:
      return ViewWindow::FindCommandTarget(command_id);
  }
}

bool DeviceLogView::IsCommandChecked(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return command_id == app::kPauseCommand && paused_;
}

void DeviceLogView::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switch (command_id) {
    case app::kPauseCommand:
      TogglePause();
      break;
    case app::kSaveAsCommand:
      SaveAs();
      break;
    case app::kClearCommand:
      Clear();
      break;
    default:
      break;
  }
}

void DeviceLogView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const app::StateSection* item = descriptor.FindSection(kItemSection);
  const model::ConfigStore* store = context().config_store;
  if (item == nullptr || store == nullptr) return;
  const model::RowRef device = store->ParseObjectPath(item->GetValue(kObjectPathKey, ""));
  // A path that parses but names a deleted object still gives a reference, and it is kept. Only a
  // missing or unreadable path leaves the view without a device.
  if (!device.is_null()) SetDevice(device);
}

void DeviceLogView::SaveState(app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ConfigStore* store = context().config_store;
  // Without a section, LoadState leaves the restored view with no device, which is the state being
  // saved.
  if (device_.is_null() || store == nullptr) return;
  descriptor.AddSection(kItemSection)
      .SetValue(kObjectPathKey, store->FormatObjectPath(device_.kind, device_.id, false));
}

void DeviceLogView::OnContextMenu(int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  using Item = ui::ToolbarMenuItem;
  const std::vector<Item> items = {
      {Item::kCommand, app::kPauseCommand, paused_ ? Item::kChecked : 0, "Пауза"},
      {Item::kSeparator, 0, 0, ""},
      {Item::kCommand, app::kSaveAsCommand, 0, "Сохранить как..."},
      {Item::kSeparator, 0, 0, ""},
      {Item::kCommand, app::kClearCommand, 0, "Очистить"},
  };
  // The choice is routed here, once: every item is this view's command.
  const base::WeakPtr<DeviceLogView> alive = weak_factory_.GetWeakPtr();
  const int32_t chosen = ui::RunPopupMenu(items, ui::Point{screen_x, screen_y}, true);
  // Zero means that nothing was chosen. The weak reference is tested before OnCommand touches the
  // view.
  if (chosen != 0 && alive) OnCommand(chosen);
}

void RegisterDeviceLogView() {
  // Has to run before the factory is asked for this window type.
  app::RegisterViewCreator(DeviceLogView::kWindowType, [](const app::ViewContext& context) {
    return std::make_unique<DeviceLogView>(context);
  });
}

}  // namespace views

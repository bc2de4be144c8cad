// The device exchange log view (window type 126, "Наблюдение"): the log
// lines the server writes for one device object (a MODBUS port or device,
// an IEC link or device, a collector, a statistics device), live, in a grid
// of three columns: the time, the object the line concerns and the text.
// The operator pauses it, clears it and saves it to a text file.
//
// Lines come from an "EventSource" subscription on the shell's connection
// whose argument is the device's path ("MODBUS_PORTS.4"); they are kept
// oldest first, at most kMaxLines, the oldest dropped first, so a chatty
// device cannot grow the view without bound. A line arriving while paused
// is dropped, not kept for later. While the current row is the last one the
// view follows the newest line; elsewhere the current row stays on its line
// (the grid holds the selection by the lines' numbers) while older lines
// are dropped.
//
// Texts: a line's message is kept as UTF-8 with its tabs and line breaks
// turned into blanks, so that every line stays one row and a saved file
// keeps three tab-separated fields a line. A saved file is UTF-8, lines
// ended by CR LF, written whole beside the old one and renamed over it: a
// failed save (a folder that cannot be written, a full disk) leaves the old
// file as it was, keeps every line in the view and warns with the file name
// and the system's text.
//
// The save-file dialog and the warning are the shell's (app::SaveFileDialog,
// app::WarningBox); the context menu runs through ui::RunPopupMenu.
//
// Ownership: the view owns the subscription, the lines and the grid (its
// content element); it is the grid's model and delegate, and the
// subscription's sink. The shell's connection and the program's
// configuration store are not owned and outlive the view.
//
// Thread contract: the user-interface thread, on which the connection
// delivers the lines.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "client/app/command_ids.h"
#include "client/app/grid_view.h"
#include "common/base/file_time.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"
#include "common/model/event_feed.h"
#include "common/model/row_ref.h"

namespace views {

class DeviceLogView : public app::GridView, public model::EventSink {
 public:
  static constexpr int32_t kWindowType = 126;
  static constexpr size_t kMaxLines = 999;
  // The view answers app::kPauseCommand (a check), app::kSaveAsCommand and
  // app::kClearCommand.
  static constexpr char kPausedSuffix[] = " [Пауза]";

  enum Column : int32_t { kTimeColumn = 0, kObjectColumn = 1, kTextColumn = 2 };

  explicit DeviceLogView(const app::ViewContext& context);
  ~DeviceLogView() override;

  // Shows the lines of another object (the null reference: none). The old
  // subscription ends and its lines stay; the caption becomes the object's
  // tree path (none, so the type's title, for an object the configuration
  // does not have). The same object again does nothing. Without the
  // object's path text or the shell's connection there is no subscription
  // (logged): an empty argument would follow the server's own events.
  void SetDevice(model::RowRef device);
  model::RowRef device() const { return device_; }
  bool paused() const { return paused_; }
  size_t line_count() const { return lines_.size(); }
  bool subscribed() const { return subscription_ != nullptr; }

  // The file's bytes: every line, oldest first, its three cell texts joined
  // by tabs, ended by CR LF.
  std::string FormatLines();
  // "YYYYMMDD_hhmmss" of a moment in local time.
  static std::string DefaultFileName(base::FileTime time);
  // Writes FormatLines to the file. False, with the system's text in *error,
  // when it cannot; the old file then stays as it was.
  bool SaveToFile(const std::string& path, std::string* error);

  // model::EventSink: one log line of the subscription.
  void OnEvent(const model::EventRecord& record) override;

  // app::ViewWindow
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  void LoadState(const app::WindowDescriptor& descriptor) override;
  void SaveState(app::WindowDescriptor& descriptor) override;

  // ui::GridModel: a row's id is its line's number.
  bool HasRowIds() const override { return true; }
  uint64_t GetRowId(int32_t row) override;
  // ui::GridModel: the time as local "hh:mm:ss.mmm", the object's tree path
  // ("?" for an object the configuration no longer has), the message.
  void GetCell(ui::GridCellInfo& info) override;
  // ui::GridDelegate: the menu of the three commands, "Пауза" checked while
  // paused.
  void OnContextMenu(int32_t screen_x, int32_t screen_y) override;

 private:
  struct Line {
    base::FileTime time;
    model::RowRef item;
    std::string text;  // UTF-8, no tabs or line breaks
    uint64_t number = 0;  // never given to another line of the view
  };

  void TogglePause();
  void SaveAs();
  void Clear();
  void UpdateCaption();

  model::RowRef device_;
  bool paused_ = false;
  std::deque<Line> lines_;
  uint64_t last_number_ = 0;
  std::unique_ptr<model::EventFeed> subscription_;
  SEQUENCE_CHECKER(sequence_checker_);
  // The dialog and the menu run nested loops, in which the page may close
  // the view: they hold a weak reference across them.
  base::WeakPtrFactory<DeviceLogView> weak_factory_{this};
};

// Makes the views of window type 126 through the view factory.
void RegisterDeviceLogView();

}  // namespace views

// The period dialogs of the graph views: the start-time dialog (228
// "Параметры": a date and a time of day, in local time) of the values over
// a period. InstallPeriodDialogs makes it the views' asker
// (app::SetStartTimeAsker), shown over the main window; a graph's period is
// asked by the interval dialog of the operator prompts.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>

#include "client/qt/dialog_host.h"
#include "common/base/file_time.h"

namespace ui {

class StartTimeDialog : public DialogHost {
 public:
  enum ControlId : uint16_t { kDate = 1051, kTime = 1052 };
  static constexpr char kTitle[] = "Параметры";

  // Opens on the time (UTC), shown in local time.
  explicit StartTimeDialog(base::FileTime time);

  // The chosen time in UTC after OK.
  base::FileTime time() const { return time_; }

 protected:
  void OnInit() override;
  void OnOK() override;

 private:
  base::FileTime time_;
};

void InstallPeriodDialogs();

}  // namespace ui

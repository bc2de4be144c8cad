#include "client/qt/dialogs/period_dialogs.h"

#include "client/app/period_prompts.h"
#include "client/qt/message_box.h"

namespace ui {
namespace {

DialogTemplate StartTimeTemplate() {
  DialogTemplate dialog;
  dialog.title = StartTimeDialog::kTitle;
  dialog.controls = {
      {DialogControl::kStaticId, DialogControl::kLabel, "C:"},
      {StartTimeDialog::kDate, DialogControl::kDate, ""},
      {StartTimeDialog::kTime, DialogControl::kTime, ""},
      {DialogHost::kOk, DialogControl::kButton, "OK"},
      {DialogHost::kCancel, DialogControl::kButton, "Отмена"},
  };
  return dialog;
}

// The calendar of file times as the pickers offer it.
constexpr base::TimeFields kFirstStartDate{1601, 1, 1, 0, 0, 0, 0, 0};
constexpr base::TimeFields kLastStartDate{9999, 12, 31, 0, 0, 0, 0, 0};

}  // namespace

StartTimeDialog::StartTimeDialog(base::FileTime time)
    : DialogHost(228, StartTimeTemplate()), time_(time) {}

void StartTimeDialog::OnInit() {
  const base::TimeFields local = base::FileTimeToLocalTimeFields(time_);
  SetDateRange(kDate, kFirstStartDate, kLastStartDate);
  SetItemTime(kDate, local);
  SetItemTime(kTime, local);
}

void StartTimeDialog::OnOK() {
  base::TimeFields date{}, time{};
  if (!GetItemTime(kDate, &date) || !GetItemTime(kTime, &time)) return;
  const base::TimeFields local{date.year, date.month, date.day, 0,
                               time.hour, time.minute, time.second, time.millisecond};
  const base::FileTime utc = base::LocalTimeFieldsToFileTime(local);
  // A local time the zone skips gives no moment; the dialog stays open.
  if (utc == 0) return;
  time_ = utc;
  EndModal(kOk);
}

void InstallPeriodDialogs() {
  app::SetStartTimeAsker([](base::FileTime* from) {
    StartTimeDialog dialog(*from);
    if (dialog.RunModal(GetMainWindowHandle()) != DialogHost::kOk) return false;
    *from = dialog.time();
    return true;
  });
  // The graph's period is asked by the interval dialog the operator
  // prompts install.
}

}  // namespace ui

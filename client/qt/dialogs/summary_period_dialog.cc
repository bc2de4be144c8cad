/*
 * Asks for the bounds and step of a summary and hands them back only when they form a period.
 * OnInit fills the pickers from the period passed in, OnOK turns the pickers back into period_,
 * and a failed conversion keeps the dialog open. The installed asker runs the dialog modally and
 * copies period_ out after OK.
 */
#include "client/qt/dialogs/summary_period_dialog.h"

#include <QComboBox>

#include "client/qt/message_box.h"

namespace ui {
namespace {

DialogTemplate SummaryPeriodTemplate() {
  DialogTemplate dialog;
  dialog.title = SummaryPeriodDialog::kTitle;
  // The step entries stand in the order of the choices 0 to 4 that OnInit tries with
  // app::SummaryStepOfChoice; OnOK passes the selected position on, so the two orders must agree.
  dialog.controls = {
      {DialogControl::kStaticId, DialogControl::kLabel, "&Период:"},
      {SummaryPeriodDialog::kStep, DialogControl::kComboBox,
       "1 мин.\n5 мин.\n30 мин.\n1 час\n2 часа"},
      {DialogControl::kStaticId, DialogControl::kLabel, "&Начало:"},
      {SummaryPeriodDialog::kStartDate, DialogControl::kDate, ""},
      {SummaryPeriodDialog::kStartTime, DialogControl::kTime, ""},
      {DialogControl::kStaticId, DialogControl::kLabel, "&Окончание:"},
      {SummaryPeriodDialog::kEndDate, DialogControl::kDate, ""},
      {SummaryPeriodDialog::kEndTime, DialogControl::kTime, ""},
      {DialogHost::kOk, DialogControl::kButton, "OK"},
      {DialogHost::kCancel, DialogControl::kButton, "Отмена"},
  };
  return dialog;
}

// The pickers offer no date before the summary's epoch, nor one so late
// that the rows could not be counted.
constexpr base::TimeFields kFirstSummaryDate{2001, 1, 1, 0, 0, 0, 0, 0};
constexpr base::TimeFields kLastSummaryDate{2099, 12, 31, 0, 0, 0, 0, 0};

}  // namespace

SummaryPeriodDialog::SummaryPeriodDialog(const app::SummaryPeriod& current)
    : DialogHost(207, SummaryPeriodTemplate()), current_(current) {}

void SummaryPeriodDialog::OnInit() {
  base::FileTime end_time = base::FileTimeNow();
  base::FileTime start_time = end_time - 60 * app::kFileTimePerMinute;
  // A period whose end is not after its start counts as none, and the last hour stays.
  if (current_.end > current_.start) {
    start_time = app::SummaryMinuteToFileTime(current_.start);
    end_time = app::SummaryMinuteToFileTime(current_.end);
    // A step that matches none of the five choices leaves the list's selection alone.
    for (int32_t choice = 0; choice < 5; ++choice)
      if (app::SummaryStepOfChoice(choice) == current_.step)
        qobject_cast<QComboBox*>(GetItem(kStep))->setCurrentIndex(choice);
  }
  // The start's date is its own, so that the hour before a quarter past
  // midnight starts on the day before.
  const base::TimeFields start = base::FileTimeToLocalTimeFields(start_time);
  const base::TimeFields end = base::FileTimeToLocalTimeFields(end_time);
  for (uint16_t id : {kStartDate, kEndDate}) SetDateRange(id, kFirstSummaryDate, kLastSummaryDate);
  SetItemTime(kStartDate, start);
  SetItemTime(kStartTime, start);
  SetItemTime(kEndDate, end);
  SetItemTime(kEndTime, end);
}

void SummaryPeriodDialog::OnOK() {
  base::TimeFields start_date{}, start_time{}, end_date{}, end_time{};
  // The first failed read stops the chain; the fields left at zero are then not used, since the
  // error becomes kBadTime.
  const bool read = GetItemTime(kStartDate, &start_date) && GetItemTime(kStartTime, &start_time) &&
                    GetItemTime(kEndDate, &end_date) && GetItemTime(kEndTime, &end_time);
  const app::SummaryPeriodError error =
      read ? app::MakeSummaryPeriod(start_date, start_time, end_date, end_time,
                                    GetComboSelection(kStep), &period_)
           : app::SummaryPeriodError::kBadTime;
  if (error != app::SummaryPeriodError::kNone) {
    ShowMessageBox(window(), app::SummaryPeriodMessage(error), kTitle, MessageBoxKind::kWarning);
    return;
  }
  // The asker compares RunModal's result with this 1.
  EndModal(1);
}

void InstallSummaryPeriodDialog() {
  app::SetSummaryPeriodAsker([](app::SummaryPeriod* period) {
    // The dialog keeps its own copy of the period, so any result but OK leaves the caller's value
    // as it was.
    SummaryPeriodDialog dialog(*period);
    if (dialog.RunModal(GetMainWindowHandle()) != 1) return false;
    *period = dialog.period();
    return true;
  });
}

}  // namespace ui

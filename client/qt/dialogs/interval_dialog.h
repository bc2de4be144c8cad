// IntervalDialog (253 "Интервал"): the start and the end of a period, each
// a date on a calendar and, when its box "Время" is checked, a time of day.
// SetInterval before the run gives the period (times of 0 are unset: the
// end becomes now, the start one day before the end); GetInterval after OK
// gives the edited one. Each half is shown and read in local time and kept
// in UTC; a half whose box is clear is date-only and keeps the time of day
// it was shown with. Enter presses OK in every field, the calendars
// included; a double click on a day only chooses it.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>

#include "client/app/event_interval.h"
#include "client/qt/dialogs/modal_dialog.h"
#include "common/base/sequence_checker.h"

namespace ui {

class IntervalDialog : public ModalDialog {
 public:
  enum ControlId : uint16_t {
    kEndCalendar = 1001,
    kStartCalendar = 1002,
    kStartHasTime = 1003,
    kEndHasTime = 1004,
    kStartTime = 1005,
    kEndTime = 1006,
  };

  IntervalDialog();

  void SetInterval(const app::EventInterval& interval) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    interval_ = interval;
  }
  const app::EventInterval& GetInterval() const { return interval_; }

 protected:
  void Build(QWidget* content) override;
  void OnInit() override;
  void OnOK() override;

 private:
  struct Half {
    uint16_t calendar;
    uint16_t has_time;
    uint16_t time;
  };
  void ShowHalf(const Half& half, base::FileTime time, bool date_only);
  // The half's time in UTC; 0 when the date and time do not make one.
  base::FileTime ReadHalf(const Half& half, base::FileTime shown, bool* date_only) const;

  app::EventInterval interval_;
  // The times the halves were shown with.
  base::FileTime shown_from_ = 0;
  base::FileTime shown_to_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui

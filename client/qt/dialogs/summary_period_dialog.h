// SummaryPeriodDialog (207 "Сводка"): the period and step of the summary
// view. The step is a choice of "1 мин." ... "2 часа" (1043); the start is
// a date (1003) and a time of day (1045), the end likewise (1004, 1046),
// all in local time. It opens on the view's period, or, while the view has
// none, on the hour that ends now at one row a minute. OK turns the choice into minutes since 2001-01-01 00:00 UTC; a
// start before that, or one not before the end, gets a warning and the
// dialog stays open.
//
// InstallSummaryPeriodDialog makes it the summary view's period asker
// (app::SetSummaryPeriodAsker), shown over the main window.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

#include <cstdint>

#include "client/app/summary_period.h"
#include "client/qt/dialog_host.h"

namespace ui {

class SummaryPeriodDialog : public DialogHost {
 public:
  enum ControlId : uint16_t {
    kStartDate = 1003,
    kEndDate = 1004,
    kStep = 1043,
    kStartTime = 1045,
    kEndTime = 1046,
  };
  static constexpr char kTitle[] = "Сводка";

  explicit SummaryPeriodDialog(const app::SummaryPeriod& current = {});

  // The period after OK.
  const app::SummaryPeriod& period() const { return period_; }

 protected:
  void OnInit() override;
  void OnOK() override;

 private:
  const app::SummaryPeriod current_;
  app::SummaryPeriod period_;
};

void InstallSummaryPeriodDialog();

}  // namespace ui

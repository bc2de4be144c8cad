/*
 * Opens the interval dialog over a visible owner window, works its calendars, boxes and time
 * pickers as a user would, and checks the interval that comes back. Run carries the flow: it puts
 * an interval in, queues the test's callback for when the dialog is up, runs the dialog modally
 * and reads the interval after it has ended. File times are in UTC while the widgets show local
 * time three hours ahead, so the expected values on the two sides differ by that shift.
 */
#include "client/qt/dialogs/interval_dialog.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTime>
#include <QTimeEdit>
#include <QWidget>
#include <functional>
#include <string>

#include "client/qt/dialogs/dialog_test_support.h"
#include "client/qt/hosted_loop.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"
#include "testing/local_zone.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

using IntervalD = IntervalDialog;

// UTC fields to a file time.
base::FileTime Utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                   uint16_t second = 0, uint16_t millisecond = 0) {
  return base::TimeFieldsToFileTime({year, month, day, 0, hour, minute, second, millisecond});
}
constexpr base::FileTime kDay = 24 * 3600 * base::kFileTimePerSecond;

// What one half shows: the calendar's date, the time picker's time, the box.
struct Shown {
  QDate date;
  QTime time;
  // Kept apart from the time, because the picker goes on showing a time while the box is
  // unchecked.
  bool has_time;
};

class IntervalDialogTest : public ::testing::Test {
 protected:
  IntervalDialogTest() {
    owner_.resize(600, 400);
    owner_.show();
  }

  template <class T>
  static T* Item(IntervalD* dialog, uint16_t id) {
    return qobject_cast<T*>(dialog->GetItem(id));
  }
  static Shown Half(IntervalD* dialog, uint16_t calendar, uint16_t box, uint16_t time) {
    // Each reading also checks the rule that the picker is enabled exactly while its box is
    // checked.
    EXPECT_EQ(Item<QTimeEdit>(dialog, time)->isEnabled(),
              Item<QCheckBox>(dialog, box)->isChecked());
    return {Item<QCalendarWidget>(dialog, calendar)->selectedDate(),
            Item<QTimeEdit>(dialog, time)->time(), Item<QCheckBox>(dialog, box)->isChecked()};
  }
  static void ExpectShown(const Shown& shown, const Shown& expected) {
    EXPECT_EQ(shown.date, expected.date);
    EXPECT_EQ(shown.time, expected.time);
    EXPECT_EQ(shown.has_time, expected.has_time);
  }
  // Runs the dialog with the interval; `act` runs once it is shown.
  app::EventInterval Run(const app::EventInterval& interval, const std::function<void(IntervalD*)>& act,
                         int32_t expected_code = 1) {
    IntervalD dialog;
    dialog.SetInterval(interval);
    // Queued before RunModal, which does not return until the dialog ends; the callback must
    // therefore end it. The references it captures stay valid because the run is over before this
    // function returns.
    WhenShown(&loop_, &dialog, [&] { act(&dialog); });
    EXPECT_EQ(dialog.RunModal(&owner_), expected_code);
    return dialog.GetInterval();
  }
  static void Ok(IntervalD* dialog) { Item<QPushButton>(dialog, 1)->click(); }

  // Declared first, so the zone is set before the loop and the widgets are made and outlasts them.
  test_support::LocalZone zone_;  // three hours east of UTC
  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 10000};
  QWidget owner_;
};

TEST_F(IntervalDialogTest, UnsetTimesBecomeNowAndOneDayBeforeTheEnd) {
  test_support::FakeFileTime now(Utc(2026, 3, 10, 22, 30, 15, 250));
  const base::FileTime end = Utc(2026, 1, 1, 0, 0);
  struct Case {
    const char* name;
    app::EventInterval given;
    Shown start;
    Shown finish;
    app::EventInterval result;
  };
  // The last field of Shown is the reverse of the interval's date-only flag. A start of 0 is
  // filled in as one day before the end: 1 January 03:00 local gives 31 December 03:00. An
  // untouched half comes back with its full time even when date only, not cut to midnight.
  const Case kCases[] = {
      // 22:30 UTC is 01:30 local on the next day.
      {"nothing given",
       {},
       {QDate(2026, 3, 10), QTime(1, 30, 15, 250), false},
       {QDate(2026, 3, 11), QTime(1, 30, 15, 250), false},
       {now.Now() - kDay, true, now.Now(), true}},
      {"an end without a start",
       {0, false, end, false},
       {QDate(2025, 12, 31), QTime(3, 0), true},
       {QDate(2026, 1, 1), QTime(3, 0), true},
       {end - kDay, false, end, false}},
      {"both given",
       {end - 7 * kDay, true, end, false},
       {QDate(2025, 12, 25), QTime(3, 0), false},
       {QDate(2026, 1, 1), QTime(3, 0), true},
       {end - 7 * kDay, true, end, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const app::EventInterval result = Run(c.given, [&](IntervalD* dialog) {
      ExpectShown(Half(dialog, IntervalD::kStartCalendar, IntervalD::kStartHasTime, IntervalD::kStartTime), c.start);
      ExpectShown(Half(dialog, IntervalD::kEndCalendar, IntervalD::kEndHasTime, IntervalD::kEndTime), c.finish);
      Ok(dialog);
    });
    EXPECT_EQ(result.from, c.result.from);
    EXPECT_EQ(result.from_date_only, c.result.from_date_only);
    EXPECT_EQ(result.to, c.result.to);
    EXPECT_EQ(result.to_date_only, c.result.to_date_only);
  }
}

TEST_F(IntervalDialogTest, EachHalfTakesItsDateAndItsTimeOnlyWhileTheBoxIsChecked) {
  const base::FileTime from = Utc(2026, 3, 1, 9, 15, 20, 500);  // 12:15:20.500 local
  const base::FileTime to = Utc(2026, 3, 5, 21, 0);              // 00:00 local on the 6th
  // The start opens with its box unchecked and the end with its box checked, so the one click on
  // each turns the start's time on and the end's time off.
  const app::EventInterval result = Run({from, true, to, false}, [](IntervalD* dialog) {
    // Start: a time now, on another day.
    Item<QCheckBox>(dialog, IntervalD::kStartHasTime)->click();
    EXPECT_TRUE(Item<QTimeEdit>(dialog, IntervalD::kStartTime)->isEnabled());
    Item<QCalendarWidget>(dialog, IntervalD::kStartCalendar)->setSelectedDate(QDate(2026, 2, 27));
    Item<QTimeEdit>(dialog, IntervalD::kStartTime)->setTime(QTime(8, 0, 30));
    // End: date only, a day later; the time typed before no longer counts.
    Item<QTimeEdit>(dialog, IntervalD::kEndTime)->setTime(QTime(17, 45));
    Item<QCheckBox>(dialog, IntervalD::kEndHasTime)->click();
    EXPECT_FALSE(Item<QTimeEdit>(dialog, IntervalD::kEndTime)->isEnabled());
    Item<QCalendarWidget>(dialog, IntervalD::kEndCalendar)->setSelectedDate(QDate(2026, 3, 7));
    ExpectNothingCut(dialog->window());
    Ok(dialog);
  });
  // 08:00:30 local is 05:00:30 UTC. The half second of the old start is gone, as the picker's time
  // replaces the whole time of day.
  EXPECT_EQ(result.from, Utc(2026, 2, 27, 5, 0, 30));
  EXPECT_FALSE(result.from_date_only);
  // Local midnight of the 6th plus a day is local midnight of the 7th, so 17:45 left no trace.
  EXPECT_EQ(result.to, to + kDay);
  EXPECT_TRUE(result.to_date_only);
}

// A double click on a day only chooses it; Enter on the calendar presses
// OK (on a real display: the X test of the dialog's keys).
TEST_F(IntervalDialogTest, ADoubleClickOnADayChoosesItWithoutPressingOk) {
  const base::FileTime to = Utc(2026, 3, 5, 21, 0);  // the 6th, local
  QDate clicked;
  const app::EventInterval result = Run({to - 7 * kDay, true, to, true}, [&](IntervalD* dialog) {
    auto* calendar = Item<QCalendarWidget>(dialog, IntervalD::kEndCalendar);
    auto* days = calendar->findChild<QTableView*>();
    ASSERT_NE(days, nullptr);
    // The last day of the grid: in the next month.
    const QModelIndex cell = days->model()->index(days->model()->rowCount() - 1,
                                                  days->model()->columnCount() - 1);
    // A double click as the window system gives it: a click, then the
    // second press.
    const QPoint at = days->visualRect(cell).center();
    // visualRect works in viewport coordinates, so the events go to the viewport and not to the
    // view itself.
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(days->viewport(), Qt::LeftButton, {}, at);
    clicked = calendar->selectedDate();
    // Which day sits in the last cell depends on how the grid is laid out, so the test only
    // requires a move off the 6th and takes the date from the calendar.
    EXPECT_NE(clicked, QDate(2026, 3, 6));
    EXPECT_TRUE(dialog->window()->isVisible());
    QTest::keyClick(days, Qt::Key_Return);
  });
  // Local midnight of the chosen day: 5 April, for instance, would give 4 April 21:00 UTC.
  EXPECT_EQ(result.to, Utc(clicked.year(), clicked.month(), clicked.day(), 0, 0) - 3 * 3600 *
                                                                                    base::kFileTimePerSecond);
}

TEST_F(IntervalDialogTest, CancelKeepsTheInterval) {
  // Both times are unset, so the dialog shows filled-in ones; these must not leak into the result
  // on a cancel.
  const app::EventInterval given{0, true, 0, true};
  const app::EventInterval result = Run(
      given,
      [](IntervalD* dialog) {
        Item<QCheckBox>(dialog, IntervalD::kStartHasTime)->click();
        dialog->window()->close();
      },
      2);
  EXPECT_EQ(result, given);
}

}  // namespace
}  // namespace ui

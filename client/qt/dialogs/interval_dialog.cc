#include "client/qt/dialogs/interval_dialog.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QToolButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {
namespace {

// Enter on a calendar presses OK, as it does in every other field. The
// calendar takes Enter for itself (it ends the typing of a date there) and
// reports it as an activation, which a double click on a day is too: this
// watches the calendar's keys and, when an activation comes from Enter,
// accepts the dialog then, with the date Enter has settled.
class EnterOnCalendar : public QObject {
 public:
  explicit EnterOnCalendar(QCalendarWidget* calendar) : QObject(calendar) {
    // The day grid and the calendar itself both see keys, whichever has
    // the focus.
    calendar->installEventFilter(this);
    for (QWidget* child : calendar->findChildren<QWidget*>()) child->installEventFilter(this);
    QObject::connect(calendar, &QCalendarWidget::activated, this, [this, calendar] {
      if (!enter_) return;
      enter_ = false;
      if (auto* dialog = qobject_cast<QDialog*>(calendar->window())) dialog->accept();
    });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        enter_ = key == Qt::Key_Return || key == Qt::Key_Enter;
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        enter_ = false;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool enter_ = false;
};

QWidget* AddHalf(QWidget* content, const char* title, uint16_t calendar_id, uint16_t box_id,
                 uint16_t time_id) {
  auto* group = new QGroupBox(QString::fromUtf8(title), content);
  auto* layout = new QGridLayout(group);
  auto* calendar = new QCalendarWidget(group);
  calendar->setObjectName(QString::number(calendar_id));
  calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  calendar->setFirstDayOfWeek(Qt::Monday);
  // The month's name on the navigation bar keeps the width it was first
  // laid out with: give it room for the longest name.
  if (auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"))) {
    int width = 0;
    for (int m = 1; m <= 12; ++m) {
      calendar->setCurrentPage(2000, m);
      width = std::max(width, month->sizeHint().width());
    }
    month->setMinimumWidth(width);
  }
  calendar->setGridVisible(true);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  new EnterOnCalendar(calendar);
  layout->addWidget(calendar, 0, 0, 1, 2);
  auto* box = new QCheckBox(QString::fromUtf8("Время"), group);
  box->setObjectName(QString::number(box_id));
  layout->addWidget(box, 1, 0);
  auto* time = new QTimeEdit(group);
  time->setObjectName(QString::number(time_id));
  time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  layout->addWidget(time, 1, 1);
  layout->setColumnStretch(1, 1);
  // The time counts only while its box is checked.
  QObject::connect(box, &QCheckBox::toggled, time, &QWidget::setEnabled);
  return group;
}

}  // namespace

IntervalDialog::IntervalDialog() : ModalDialog(253, "Интервал") {}

void IntervalDialog::Build(QWidget* content) {
  auto* layout = new QHBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(AddHalf(content, "Начало", kStartCalendar, kStartHasTime, kStartTime));
  layout->addWidget(AddHalf(content, "Конец", kEndCalendar, kEndHasTime, kEndTime));
}

void IntervalDialog::OnInit() {
  const app::EventInterval shown = interval_.Filled(base::FileTimeNow());
  shown_to_ = shown.to;
  shown_from_ = shown.from;
  ShowHalf({kStartCalendar, kStartHasTime, kStartTime}, shown_from_, interval_.from_date_only);
  ShowHalf({kEndCalendar, kEndHasTime, kEndTime}, shown_to_, interval_.to_date_only);
}

void IntervalDialog::ShowHalf(const Half& half, base::FileTime time, bool date_only) {
  const base::TimeFields local = base::FileTimeToLocalTimeFields(time);
  if (auto* calendar = qobject_cast<QCalendarWidget*>(GetItem(half.calendar)))
    calendar->setSelectedDate(QDate(local.year, local.month, local.day));
  if (auto* edit = qobject_cast<QTimeEdit*>(GetItem(half.time))) {
    edit->setTime(QTime(local.hour, local.minute, local.second, local.millisecond));
    edit->setEnabled(!date_only);
  }
  if (auto* box = qobject_cast<QCheckBox*>(GetItem(half.has_time))) box->setChecked(!date_only);
}

base::FileTime IntervalDialog::ReadHalf(const Half& half, base::FileTime shown,
                                        bool* date_only) const {
  auto* calendar = qobject_cast<QCalendarWidget*>(GetItem(half.calendar));
  auto* box = qobject_cast<QCheckBox*>(GetItem(half.has_time));
  auto* edit = qobject_cast<QTimeEdit*>(GetItem(half.time));
  // Date-only: the date chosen at the time of day the half was shown with.
  base::TimeFields fields = base::FileTimeToLocalTimeFields(shown);
  *date_only = box == nullptr || !box->isChecked();
  if (calendar != nullptr) {
    const QDate date = calendar->selectedDate();
    fields.year = static_cast<uint16_t>(date.year());
    fields.month = static_cast<uint16_t>(date.month());
    fields.day = static_cast<uint16_t>(date.day());
  }
  if (!*date_only && edit != nullptr) {
    const QTime time = edit->time();
    fields.hour = static_cast<uint16_t>(time.hour());
    fields.minute = static_cast<uint16_t>(time.minute());
    fields.second = static_cast<uint16_t>(time.second());
    fields.millisecond = static_cast<uint16_t>(time.msec());
  }
  return base::LocalTimeFieldsToFileTime(fields);
}

void IntervalDialog::OnOK() {
  app::EventInterval edited;
  edited.from = ReadHalf({kStartCalendar, kStartHasTime, kStartTime}, shown_from_,
                         &edited.from_date_only);
  edited.to = ReadHalf({kEndCalendar, kEndHasTime, kEndTime}, shown_to_, &edited.to_date_only);
  interval_ = edited;
  EndModal(1);
}

}  // namespace ui

/*
 * Builds a Qt dialog from a template of controls and runs it modally in a nested run of the
 * thread's hosted message loop. Signals of the controls arrive in OnCommand, which turns OK and
 * Cancel into OnOK and OnCancel and passes the rest to the handler registered for the control's
 * id. The running dialogs form a per-thread stack, and together with the loop's run depth it
 * decides whose run may be quit when a dialog ends. The window exists only during RunModal, so the
 * item accessors find controls only until it returns, and results have to be read before that.
 */
#include "client/qt/dialog_host.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <set>

#include "client/qt/hosted_loop.h"
#include "client/qt/qt_text.h"
#include "client/ui/key_codes.h"
#include "common/base/logging.h"

namespace ui {
namespace {

// The dialogs running on this thread, the innermost last.
std::vector<DialogHost*>& RunningDialogs() {
  static thread_local std::vector<DialogHost*> dialogs;
  return dialogs;
}

}  // namespace

// QDialog::reject is not called, so Esc and the close box leave the dialog open unless OnCancel
// ends it.
class DialogHost::Window : public QDialog {
 public:
  Window(DialogHost* host, QWidget* parent) : QDialog(parent), host_(host) {}

  // Esc and the close box.
  void reject() override { host_->OnCancel(); }

  // Holds only controls with an id of their own. The widgets belong to their Qt parent, not to
  // this map.
  std::map<uint16_t, QWidget*> items;

 private:
  DialogHost* host_;
};

// Turns Enter into OnOK before the focused control sees it. Returning true swallows the key; false
// lets Qt deliver it as usual.
class DialogHost::KeyFilter : public MessageFilter {
 public:
  explicit KeyFilter(DialogHost* host) : host_(host) {}

  bool PreTranslateMessage(const KeyMessage& message) override {
    Window* window = host_->window_.get();
    if (window == nullptr || message.kind != KeyMessage::kKeyDown) return false;
    auto* target = qobject_cast<QWidget*>(message.target);
    // The filter sees keys for other windows as well; only those aimed at a widget of this very
    // dialog count.
    if (target == nullptr || target->window() != window) return false;
    // Shift does not matter here: Shift+Enter confirms like Enter, while Alt or Ctrl leaves the
    // key to the control.
    if (message.key != kKeyReturn || message.modifiers & (kModifierAlt | kModifierControl)) {
      return false;
    }
    // A dialog without OK has no meaning for Enter; a multi-line edit keeps
    // its Enter; on Cancel, Enter presses Cancel.
    if (window->items.find(kOk) == window->items.end()) return false;
    if (qobject_cast<QPlainTextEdit*>(target) != nullptr ||
        qobject_cast<QTextEdit*>(target) != nullptr) {
      return false;
    }
    auto cancel = window->items.find(kCancel);
    if (cancel != window->items.end() && window->focusWidget() == cancel->second) return false;
    host_->OnOK();
    return true;
  }

 private:
  DialogHost* host_;
};

DialogHost::DialogHost(int32_t dialog_id, DialogTemplate dialog)
    : dialog_id_(dialog_id),
      template_(std::move(dialog)),
      filter_(std::make_unique<KeyFilter>(this)) {}

DialogHost::~DialogHost() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The handlers are forgotten before the window goes, so a signal sent while the controls are
  // destroyed reaches none of them.
  handlers_.clear();
  window_.reset();
}

// Refuses a template that RunModal could not build faithfully: an empty one, one with a kind
// outside kLabel to kTime, or one where two controls share an id. kStaticId may repeat, since such
// controls are never looked up. The range test relies on the order of the kinds, so a new kind has
// to be placed between these two.
bool DialogHost::CanBuild() const {
  if (template_.controls.empty()) return false;
  std::set<uint16_t> ids;
  for (const DialogControl& control : template_.controls) {
    if (control.kind < DialogControl::kLabel || control.kind > DialogControl::kTime) return false;
    if (control.id != DialogControl::kStaticId && !ids.insert(control.id).second) return false;
  }
  return true;
}

// Returns the code given to EndModal, or -1 without showing anything when this dialog already
// runs, the thread has no hosted loop, or the template cannot be built.
int32_t DialogHost::RunModal(QWidget* owner) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  HostedMessageLoop* loop = HostedMessageLoop::Current();
  if (running_ || loop == nullptr) return -1;
  if (!CanBuild()) {
    base::LogMessage(2).Append("Dialog ").AppendInt(dialog_id_).Append(
        " cannot be built");
    return -1;
  }
  QWidget* top = owner != nullptr ? owner->window() : nullptr;

  window_ = std::make_unique<Window>(this, top);
  Window* window = window_.get();
  window->setWindowTitle(ToQt(template_.title));
  // With an owner only the owner's window and those above it are blocked; without one, the whole
  // application is.
  window->setWindowModality(top != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(window);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  QLabel* label = nullptr;  // the label waiting for its control
  for (const DialogControl& control : template_.controls) {
    const uint16_t id = control.id;
    QWidget* item = nullptr;
    switch (control.kind) {
      case DialogControl::kLabel:
        item = label = new QLabel(ToQt(control.text), window);
        layout->addWidget(item);
        break;
      case DialogControl::kEdit:
      case DialogControl::kPassword: {
        auto* edit = new QLineEdit(ToQt(control.text), window);
        if (control.kind == DialogControl::kPassword) edit->setEchoMode(QLineEdit::Password);
        // textEdited fires for the user's typing only, so SetItemText causes no command.
        QObject::connect(edit, &QLineEdit::textEdited, window,
                         [this, id] { OnCommand(id, kEditChanged); });
        item = edit;
        layout->addWidget(item);
        break;
      }
      case DialogControl::kCheckBox: {
        auto* check = new QCheckBox(ToQt(control.text), window);
        // clicked does not fire for setChecked, so SetChecked causes no command either.
        QObject::connect(check, &QCheckBox::clicked, window,
                         [this, id] { OnCommand(id, kButtonClicked); });
        item = check;
        layout->addWidget(item);
        break;
      }
      case DialogControl::kComboBox:
      case DialogControl::kEditComboBox: {
        auto* combo = new QComboBox(window);
        const QString items = ToQt(control.text);
        // One entry per line of the text. The test for empty is needed because splitting an empty
        // string yields one empty entry.
        if (!items.isEmpty()) combo->addItems(items.split('\n'));
        if (control.kind == DialogControl::kEditComboBox) {
          combo->setEditable(true);
          combo->setInsertPolicy(QComboBox::NoInsert);
          combo->model()->sort(0);
          combo->setEditText(QString());
          QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, window,
                           [this, id] { OnCommand(id, kEditChanged); });
        }
        // Connected after the list is filled: the first entry added to a combo box becomes
        // current, and that change must not arrive as a command. Later changes made by the program
        // do arrive, unlike those of an edit.
        QObject::connect(combo, &QComboBox::currentIndexChanged, window,
                         [this, id] { OnCommand(id, kComboSelectionChanged); });
        item = combo;
        layout->addWidget(item);
        break;
      }
      case DialogControl::kListBox: {
        auto* list = new QListWidget(window);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        const QString items = ToQt(control.text);
        if (!items.isEmpty()) list->addItems(items.split('\n'));
        item = list;
        layout->addWidget(item);
        break;
      }
      case DialogControl::kDate: {
        auto* date = new QDateEdit(window);
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // dateChanged also fires when the program changes the date, so SetItemTime can lead back
        // into OnCommand. The same goes for timeChanged below.
        QObject::connect(date, &QDateEdit::dateChanged, window,
                         [this, id] { OnCommand(id, kEditChanged); });
        item = date;
        layout->addWidget(item);
        break;
      }
      case DialogControl::kTime: {
        auto* time = new QTimeEdit(window);
        time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        QObject::connect(time, &QTimeEdit::timeChanged, window,
                         [this, id] { OnCommand(id, kEditChanged); });
        item = time;
        layout->addWidget(item);
        break;
      }
      case DialogControl::kButton: {
        auto* button = new QPushButton(ToQt(control.text), window);
        // Enter is the dialog's (OnOK), drawn on OK as its default button;
        // on Cancel it presses Cancel.
        button->setAutoDefault(id == kCancel);
        button->setDefault(id == kOk);
        QObject::connect(button, &QPushButton::clicked, window,
                         [this, id] { OnCommand(id, kButtonClicked); });
        item = button;
        // Buttons gather in the row at the bottom, in template order, wherever they stand among
        // the other controls.
        buttons->addWidget(item);
        break;
      }
    }
    // A label serves the control right after it: with "&Name" followed by an edit, Alt+N moves the
    // focus to that edit. Of several labels in a row the last one counts, and any other control
    // uses up the waiting label.
    if (control.kind != DialogControl::kLabel) {
      if (label != nullptr && label->text().contains('&')) label->setBuddy(item);
      label = nullptr;
    }
    if (id != DialogControl::kStaticId) {
      window->items[id] = item;
      // Tests find the controls by their ids.
      item->setObjectName(QString::number(id));
    }
  }
  layout->addStretch(1);
  layout->addLayout(buttons);

  // The state is set up before OnInit, because EndModal called from there takes effect only on a
  // running dialog.
  running_ = true;
  ended_ = false;
  // The depth the loop will have inside this dialog's own run: called at depth 1, the dialog runs
  // at depth 2.
  run_depth_ = loop->run_depth() + 1;
  RunningDialogs().push_back(this);
  // An outer dialog's filter is set aside here and put back after the run, so Enter works there
  // again.
  MessageFilter* outer_filter = loop->dialog_filter();
  loop->SetDialogFilter(filter_.get());

  OnInit();
  // A dialog that ended in OnInit is never shown and never enters the loop.
  if (!ended_) {
    window->show();
    if (top != nullptr) {
      // Centred over the owner's window.
      window->adjustSize();
      // With the owner's centre at (500, 400) and a dialog of 300 by 200, rect().center() is (149,
      // 99), so the dialog goes to (351, 301). The size must be final before this, hence
      // adjustSize first.
      window->move(top->geometry().center() - window->rect().center());
    }
    loop->Run();
  }

  // Hidden before the owner is active again, so that the activation stays
  // with this application.
  const bool was_active = window->isActiveWindow();
  window->hide();
  // The owner is activated only if the dialog was active itself, so that a user working in another
  // window is not interrupted.
  if (top != nullptr && was_active && top->isVisible()) top->activateWindow();
  loop->SetDialogFilter(outer_filter);
  RunningDialogs().pop_back();
  running_ = false;
  // From here on GetItem returns null and the accessors give their empty answers.
  window_.reset();

  // A dialog that ended while this one ran: its run is the innermost now.
  if (!RunningDialogs().empty()) {
    DialogHost* outer = RunningDialogs().back();
    // Say the outer dialog runs at depth 2 and this one ran at 3. An EndModal on the outer one
    // meanwhile only marked it; now that the depth is back at 2, its run can be quit. If this
    // dialog was opened from the outer one's OnInit, the depth is still 1: nothing is quit, and
    // the outer RunModal skips its run by itself.
    if (outer->ended_ && loop->run_depth() == outer->run_depth_) loop->Quit();
  }
  return end_code_;
}

// The code is stored before the state is looked at, so a further call before RunModal returns
// replaces the result, though the end is marked only once.
void DialogHost::EndModal(int32_t code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  end_code_ = code;
  if (!running_ || ended_) return;
  ended_ = true;
  HostedMessageLoop* loop = HostedMessageLoop::Current();
  // Not yet running (from OnInit), or an inner dialog runs: RunModal sees
  // the end itself.
  if (loop != nullptr && RunningDialogs().back() == this && loop->run_depth() == run_depth_) {
    loop->Quit();
  }
}

// Clicks on OK and Cancel never reach a registered handler. A command of a control without a
// handler is dropped.
void DialogHost::OnCommand(uint16_t id, uint16_t code) {
  if (id == kOk && code == kButtonClicked) {
    OnOK();
    return;
  }
  if (id == kCancel && code == kButtonClicked) {
    OnCancel();
    return;
  }
  auto it = handlers_.find(id);
  if (it != handlers_.end()) it->second->OnNotify(code);
}

// Only the pointer is kept, so the handler must stay alive as long as commands can arrive. A
// second handler for the same id replaces the first; registering works before the window exists.
void DialogHost::AddControlHandler(uint16_t id, ControlHandler* handler) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  handlers_[id] = handler;
}

// Null outside RunModal, for an unknown id, and for controls with kStaticId.
QWidget* DialogHost::GetItem(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!window_) return nullptr;
  auto it = window_->items.find(id);
  return it == window_->items.end() ? nullptr : it->second;
}

QWidget* DialogHost::window() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return window_.get();
}

// Labels, buttons and check boxes give their text with any '&' shortcut mark still in it. A
// missing control, or one of a kind not listed here, gives an empty string.
std::string DialogHost::GetItemText(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* item = GetItem(id);
  QString text;
  if (auto* edit = qobject_cast<QLineEdit*>(item)) {
    text = edit->text();
  } else if (auto* label = qobject_cast<QLabel*>(item)) {
    text = label->text();
  } else if (auto* button = qobject_cast<QPushButton*>(item)) {
    text = button->text();
  } else if (auto* check = qobject_cast<QCheckBox*>(item)) {
    text = check->text();
  } else if (auto* combo = qobject_cast<QComboBox*>(item)) {
    text = combo->currentText();
  }
  return text.toStdString();
}

QComboBox* DialogHost::GetCombo(uint16_t id) const {
  return qobject_cast<QComboBox*>(GetItem(id));
}

QLineEdit* DialogHost::GetEdit(uint16_t id) const {
  QWidget* item = GetItem(id);
  // A combo box that is not editable has no line edit, so the result is null for it.
  if (auto* combo = qobject_cast<QComboBox*>(item)) return combo->lineEdit();
  return qobject_cast<QLineEdit*>(item);
}

void DialogHost::SetItemText(uint16_t id, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* item = GetItem(id);
  // A combo box with a fixed list falls through every branch and stays unchanged: GetEdit gives
  // null for it, and it is neither a label nor a button.
  if (auto* combo = qobject_cast<QComboBox*>(item); combo != nullptr && combo->isEditable()) {
    combo->setEditText(ToQt(text));
  } else if (QLineEdit* edit = GetEdit(id)) {
    edit->setText(ToQt(text));
  } else if (auto* label = qobject_cast<QLabel*>(item)) {
    label->setText(ToQt(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(item)) {
    button->setText(ToQt(text));
  }
}

void DialogHost::AddComboItem(uint16_t id, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QComboBox* combo = GetCombo(id);
  if (combo == nullptr) return;
  // Adding keeps what is typed in an editable one.
  const QString typed = combo->currentText();
  combo->addItem(ToQt(text));
  // Editable lists are kept sorted, so the position of an entry can shift with each addition. A
  // fixed list keeps the order of adding, and positions found earlier stay valid.
  if (combo->isEditable()) {
    combo->model()->sort(0);
    combo->setEditText(typed);
  }
}

std::vector<std::string> DialogHost::GetComboItems(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> items;
  if (QComboBox* combo = GetCombo(id)) {
    for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
  }
  return items;
}

// A missing control, or one that is not a check box, counts as not checked.
bool DialogHost::IsChecked(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* check = qobject_cast<QCheckBox*>(GetItem(id));
  return check != nullptr && check->isChecked();
}

void DialogHost::SetChecked(uint16_t id, bool checked) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (auto* check = qobject_cast<QCheckBox*>(GetItem(id))) check->setChecked(checked);
}

void DialogHost::EnableItem(uint16_t id, bool enabled) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (QWidget* item = GetItem(id)) item->setEnabled(enabled);
}

void DialogHost::FocusItem(uint16_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* item = GetItem(id);
  if (item == nullptr) return;
  item->setFocus(Qt::OtherFocusReason);
  // The whole text is selected, so that typing replaces it; this also covers the edit inside an
  // editable combo box.
  if (QLineEdit* edit = GetEdit(id)) edit->selectAll();
}

// Rows count from 0 and come in ascending order: with the first and third selected the result is
// {0, 2}.
std::vector<int32_t> DialogHost::GetListSelection(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<int32_t> selected;
  if (auto* list = qobject_cast<QListWidget*>(GetItem(id))) {
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->isSelected()) selected.push_back(row);
  }
  return selected;
}

void DialogHost::SetListItems(uint16_t id, const std::vector<std::string>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* list = qobject_cast<QListWidget*>(GetItem(id));
  if (list == nullptr) return;
  // Clearing drops the selection too, so rows read before this call no longer apply.
  list->clear();
  for (const std::string& text : items) list->addItem(QString::fromStdString(text));
}

// A date control fills only year, month and day, a time control only hour, minute and second; the
// other fields are reset to their defaults. For any other control the result is false and the
// fields stay untouched.
bool DialogHost::GetItemTime(uint16_t id, base::TimeFields* fields) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* item = GetItem(id);
  if (auto* date = qobject_cast<QDateEdit*>(item)) {
    const QDate value = date->date();
    *fields = base::TimeFields{};
    fields->year = static_cast<uint16_t>(value.year());
    fields->month = static_cast<uint16_t>(value.month());
    fields->day = static_cast<uint16_t>(value.day());
    return true;
  }
  if (auto* time = qobject_cast<QTimeEdit*>(item)) {
    const QTime value = time->time();
    *fields = base::TimeFields{};
    fields->hour = static_cast<uint16_t>(value.hour());
    fields->minute = static_cast<uint16_t>(value.minute());
    fields->second = static_cast<uint16_t>(value.second());
    return true;
  }
  return false;
}

// Qt ignores an invalid date or time, such as month 13, and the control keeps its value.
void DialogHost::SetItemTime(uint16_t id, const base::TimeFields& fields) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* item = GetItem(id);
  if (auto* date = qobject_cast<QDateEdit*>(item)) {
    date->setDate(QDate(fields.year, fields.month, fields.day));
  } else if (auto* time = qobject_cast<QTimeEdit*>(item)) {
    time->setTime(QTime(fields.hour, fields.minute, fields.second));
  }
}

void DialogHost::SetDateRange(uint16_t id, const base::TimeFields& first,
                              const base::TimeFields& last) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A current date outside the new range is moved to the nearer end by Qt.
  if (auto* date = qobject_cast<QDateEdit*>(GetItem(id)))
    date->setDateRange(QDate(first.year, first.month, first.day),
                       QDate(last.year, last.month, last.day));
}

// Counts from 0; -1 when nothing is selected or the control is not a combo box.
int32_t DialogHost::GetComboSelection(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* combo = qobject_cast<QComboBox*>(GetItem(id));
  return combo != nullptr ? combo->currentIndex() : -1;
}

void ComboSelectionHandler::OnNotify(uint16_t code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != kComboSelectionChanged) return;
  // The signal comes after the change, so the selection read here is already the new one.
  listener_->OnSelection(this, -1, dialog_->GetComboSelection(id_));
}

}  // namespace ui

/*
 * Builds a property page's controls as Qt widgets from the page's template and carries values and
 * events between the two. The form creates widgets row by row, keeps them by control id, and lets
 * the page read and write them through that id. User actions go back to the page as an id and a
 * code, while values set by the page are kept silent with signal blockers. PropertyPageElement
 * ties this to a window: it obtains a page from its delegate, builds the form in a scroll area,
 * and takes both down in a fixed order. InstallPropertyPages registers the scroll area and the
 * element factory this relies on.
 */
#include "client/qt/config/property_page_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "client/app/named_color.h"
#include "client/qt/dialogs/transport_dialog.h"
#include "client/qt/message_box.h"
#include "client/qt/window_int.h"
#include "client/views/config/property_page.h"
#include "common/base/net/transport_address.h"
#include "common/base/status.h"

namespace ui {
namespace {

QString ToQt(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }
std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

using views::PageControl;

constexpr int kControlWidth = 260;
constexpr char kDefaultColor[] = "<Стандартный>";

// A square of the named colour, outlined in black, as high as a line.
QIcon ColorIcon(ui::Color color) {
  // The one-pixel outline of a 13 x 13 rectangle reaches the last row and column of the 14 x 14
  // pixmap.
  QPixmap pixmap(14, 14);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  // Red is in the low byte of the toolkit's colour: 0xFF0000FF gives QColor(255, 0, 0).
  painter.setBrush(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
  painter.drawRect(0, 0, 13, 13);
  return QIcon(pixmap);
}

// The wheel over a combo box without the focus goes on to the page, which
// scrolls, instead of changing the value under the pointer; with the focus
// the combo box takes it. The combo box takes no focus from the wheel.
class PageComboBox : public QComboBox {
 public:
  // StrongFocus takes focus from Tab and clicks but, unlike WheelFocus, not from the wheel.
  explicit PageComboBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    if (!hasFocus()) {
      // An ignored wheel event is passed on to the parent widget, which lets the scroll area have
      // it.
      event->ignore();
      return;
    }
    QComboBox::wheelEvent(event);
  }
};

}  // namespace

// The page is borrowed, not owned. Its template is read here, but handing this form to the page is
// left to the caller, after construction.
PropertyPageForm::PropertyPageForm(QScrollArea* scroll, views::PropertyPage* page)
    : scroll_(scroll), page_(page) {
  Build(page->GetTemplate());
}

PropertyPageForm::~PropertyPageForm() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Deletion waits for the event loop, so a form dropped from inside a signal of one of its own
  // widgets does not destroy that widget during the call.
  if (form_) form_->deleteLater();
}

// Returns the widget that holds the value and sets *holder to the one placed in the layout. They
// differ for a digits field with arrows, where the holder is a box around both. *holder must be
// null on entry; a group leaves both null.
QWidget* PropertyPageForm::MakeControl(const PageControl& control, QWidget** holder) {
  QWidget* widget = nullptr;
  const uint16_t id = control.id;
  switch (control.kind) {
    case PageControl::kEdit:
    case PageControl::kReadOnly:
    case PageControl::kDigits: {
      auto* edit = new QLineEdit(form_);
      edit->setReadOnly(control.kind == PageControl::kReadOnly);
      // textEdited reports typing but not setText. The page receives 0x300 for a change of text
      // here, in the multi-line field and from the arrows.
      QObject::connect(edit, &QLineEdit::textEdited, edit, [this, id] { Notify(id, 0x300); });
      widget = edit;
      if (control.kind != PageControl::kDigits) break;
      // Digits only; empty is allowed (the page says whether it may be).
      edit->setValidator(
          new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
      // An empty range, lo >= hi, means a plain digits field without arrows.
      if (control.lo >= control.hi) break;
      auto* box = new QWidget(form_);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(1);
      // The field was created as a child of the form and moves into the box, so that it is enabled
      // and shown along with the arrows.
      edit->setParent(box);
      row->addWidget(edit);
      // Copied so that the click handlers keep their own values and do not refer to the template's
      // control.
      const int32_t lo = control.lo;
      const int32_t hi = control.hi;
      for (const int32_t delta : {1, -1}) {
        auto* button = new QToolButton(box);
        button->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        // Holding an arrow down repeats the click, and with it the step.
        button->setAutoRepeat(true);
        // Clicking an arrow leaves the focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedWidth(18);
        QObject::connect(button, &QToolButton::clicked, button,
                         [this, id, delta, lo, hi] { Step(id, delta, lo, hi); });
        row->addWidget(button);
      }
      *holder = box;
      break;
    }
    case PageControl::kMultiLine: {
      auto* edit = new QPlainTextEdit(form_);
      edit->setFixedHeight(64);
      // Tab moves to the next control instead of entering a tab character.
      edit->setTabChangesFocus(true);
      // Unlike textEdited, textChanged also fires when the program sets the text, so SetText has
      // to block signals.
      QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, id] { Notify(id, 0x300); });
      widget = edit;
      break;
    }
    case PageControl::kCheckBox:
    case PageControl::kRadio:
    case PageControl::kButton: {
      QAbstractButton* button = nullptr;
      if (control.kind == PageControl::kCheckBox) {
        button = new QCheckBox(ToQt(control.caption), form_);
      } else if (control.kind == PageControl::kRadio) {
        button = new QRadioButton(ToQt(control.caption), form_);
        // Qt would otherwise treat all radio buttons under the form as one exclusive set; Build
        // puts them into separate groups.
        button->setAutoExclusive(false);
      } else {
        button = new QPushButton(ToQt(control.caption), form_);
      }
      // clicked comes from the user or from click(), not from setChecked.
      QObject::connect(button, &QAbstractButton::clicked, button, [this, id] { Notify(id, 0); });
      widget = button;
      break;
    }
    case PageControl::kList:
    case PageControl::kEditList:
    case PageControl::kColorList: {
      auto* combo = new PageComboBox(form_);
      combo->setEditable(control.kind == PageControl::kEditList);
      // Pressing Enter on typed text must not add it to the list.
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setMaxVisibleItems(20);
      if (control.kind == PageControl::kColorList) {
        combo->addItem(QString::fromUtf8(kDefaultColor));
        // The default entry takes index 0, so a named colour's list index equals its number, 1 to
        // 8. Each of these numbers must have a colour, since the result is used unchecked.
        for (int32_t i = 1; i <= 8; ++i) {
          const app::NamedColor* color = app::NamedColor::Get(i);
          combo->addItem(ColorIcon(color->color), QString::fromUtf8(color->name));
        }
        // Nothing is selected until the page sets a value; adding the first entry had selected it.
        combo->setCurrentIndex(-1);
      }
      // activated reports a choice by the user and not setCurrentIndex. The page receives code 1
      // for a choice and 5 for changed text in an editable list.
      QObject::connect(combo, &QComboBox::activated, combo, [this, id] { Notify(id, 1); });
      if (combo->isEditable()) {
        QObject::connect(combo, &QComboBox::editTextChanged, combo, [this, id] { Notify(id, 5); });
      }
      widget = combo;
      break;
    }
    case PageControl::kGroup:
      break;
  }
  if (widget != nullptr) {
    // Naming the widget after its control id makes it possible to find it in the widget tree.
    widget->setObjectName(QString::number(id));
    if (*holder == nullptr) *holder = widget;
  }
  return widget;
}

// Lays the controls out in template order, captions in column 0 and controls in column 1, with the
// Apply and Cancel buttons in a row of their own below.
void PropertyPageForm::Build(const views::PageTemplate& page) {
  form_ = new QWidget;
  form_->setObjectName(QStringLiteral("page%1").arg(page.dialog_id));
  auto* outer = new QVBoxLayout(form_);
  outer->setContentsMargins(10, 10, 10, 10);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(5);
  grid->setColumnMinimumWidth(1, kControlWidth);
  outer->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  int row = 0;
  QButtonGroup* radios = nullptr;
  for (const PageControl& control : page.controls) {
    // Consecutive radio controls form one exclusive group, and any other kind ends it. Two
    // separate sets therefore need another control between them, such as a group heading.
    if (control.kind != PageControl::kRadio) radios = nullptr;
    if (control.kind == PageControl::kGroup) {
      auto* caption = new QLabel(ToQt(control.caption), form_);
      QFont bold = caption->font();
      bold.setBold(true);
      caption->setFont(bold);
      // A heading without text becomes a thin gap between rows.
      if (control.caption.empty()) caption->setFixedHeight(4);
      grid->addWidget(caption, row++, 0, 1, 2);
      continue;
    }
    QWidget* holder = nullptr;
    QWidget* widget = MakeControl(control, &holder);
    // Headings never get this far, so they have no entry and cannot be looked up by id. Ids must
    // be unique within a template, as a repeated one would take over the earlier entry.
    Control& entry = controls_[control.id];
    entry.widget = widget;
    entry.holder = holder;
    if (control.kind == PageControl::kRadio) {
      if (radios == nullptr) {
        radios = new QButtonGroup(form_);
        radios->setExclusive(true);
      }
      radios->addButton(static_cast<QAbstractButton*>(widget));
    }
    if (control.id == views::PropertyPage::kApply || control.id == views::PropertyPage::kCancel) {
      buttons->addWidget(holder);
      continue;
    }
    // Check boxes, radio buttons and push buttons show their caption themselves and need no label.
    const bool captioned = control.kind != PageControl::kCheckBox &&
                           control.kind != PageControl::kRadio &&
                           control.kind != PageControl::kButton;
    if (captioned && !control.caption.empty()) {
      auto* label = new QLabel(ToQt(control.caption), form_);
      // The buddy link lets a mnemonic in the caption move the focus to the control.
      label->setBuddy(widget);
      entry.label = label;
      grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Left alignment keeps a button at its natural width instead of filling the column.
    if (control.kind == PageControl::kButton) {
      grid->addWidget(holder, row++, 1, Qt::AlignLeft);
    } else {
      grid->addWidget(holder, row++, 1);
    }
  }
  grid->setColumnStretch(1, 1);
  buttons->addStretch(1);
  outer->addSpacing(8);
  outer->addLayout(buttons);
  // Spare height goes below the buttons, so the rows stay together at the top.
  outer->addStretch(1);
  // A form, not a page of stretched boxes: wider panes leave room on the right.
  form_->setMaximumWidth(640);
  if (scroll_) {
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The scroll area becomes the owner of the form widget.
    scroll_->setWidget(form_);
  }
}

void PropertyPageForm::Notify(uint16_t id, uint16_t code) {
  if (page_ != nullptr) page_->OnCommand(id, code);
}

// Moves the value by one and keeps it in range: with lo 1 and hi 10, stepping up from 10 stays at
// 10, and a typed 50 becomes 10 on either arrow.
void PropertyPageForm::Step(uint16_t id, int32_t delta, int32_t lo, int32_t hi) {
  int32_t value = lo;
  try {
    value = GetInt(id) + delta;
  } catch (base::StatusCode) {
    // A value that cannot be read, which GetInt reports by throwing, restarts at the lower bound
    // without adding delta.
    value = lo;
  }
  value = std::clamp(value, lo, hi);
  SetInt(id, value);
  // SetInt is silent, so the page is told here, with the same code as for typing.
  Notify(id, 0x300);
}

// Null for an id without an entry; the accessors below build on this and mostly treat such an id
// as empty or ignore it.
QWidget* PropertyPageForm::GetItem(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.widget.data();
}

std::string PropertyPageForm::GetText(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = GetItem(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return FromQt(edit->text());
  if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return FromQt(text->toPlainText());
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    if (combo->isEditable()) return FromQt(combo->currentText());
    return combo->currentIndex() < 0 ? std::string() : FromQt(combo->currentText());
  }
  return {};
}

void PropertyPageForm::SetText(uint16_t id, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = GetItem(id);
  if (widget == nullptr) return;
  // Keeps a value filled in by the page from returning to it as a user's edit; the other setters
  // block signals for the same reason.
  const QSignalBlocker blocker(widget);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(ToQt(text));
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    plain->setPlainText(ToQt(text));
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    if (combo->isEditable()) {
      combo->setEditText(ToQt(text));
    } else {
      // findText gives -1 for text that is not in the list, which clears the selection.
      combo->setCurrentIndex(combo->findText(ToQt(text)));
    }
  }
}

int32_t PropertyPageForm::GetInt(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = GetItem(id);
  // A missing control throws here, whereas SetInt ignores it: a made-up number could be mistaken
  // for a real value.
  if (widget == nullptr) throw base::kResultInvalidArg;
  return GetWindowInt(widget);
}

void PropertyPageForm::SetInt(uint16_t id, int32_t value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = GetItem(id);
  if (widget == nullptr) return;
  const QSignalBlocker blocker(widget);
  SetWindowInt(widget, value);
}

bool PropertyPageForm::IsChecked(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* button = qobject_cast<QAbstractButton*>(GetItem(id));
  return button != nullptr && button->isChecked();
}

void PropertyPageForm::SetChecked(uint16_t id, bool checked) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* button = qobject_cast<QAbstractButton*>(GetItem(id));
  if (button == nullptr) return;
  const QSignalBlocker blocker(button);
  // Qt does not uncheck the checked button of an exclusive group, so a radio button is cleared by
  // checking another one of its group.
  button->setChecked(checked);
}

void PropertyPageForm::Enable(uint16_t id, bool enabled) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto it = controls_.find(id);
  if (it == controls_.end()) return;
  // Disabling the holder also disables the arrows of a digits field. The widget is set as well, so
  // its own state follows and IsEnabled, which reads the widget, agrees.
  if (it->second.holder) it->second.holder->setEnabled(enabled);
  if (it->second.widget) it->second.widget->setEnabled(enabled);
}

bool PropertyPageForm::IsEnabled(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = GetItem(id);
  return widget != nullptr && widget->isEnabled();
}

void PropertyPageForm::Show(uint16_t id, bool shown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (it->second.holder) it->second.holder->setVisible(shown);
  // The caption goes with its control; a control without one has a null label.
  if (it->second.label) it->second.label->setVisible(shown);
}

void PropertyPageForm::SetItems(uint16_t id, const std::vector<std::string>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* combo = qobject_cast<QComboBox*>(GetItem(id));
  if (combo == nullptr) return;
  const QSignalBlocker blocker(combo);
  combo->clear();
  for (const std::string& item : items) combo->addItem(ToQt(item));
  // Qt selects the first entry added to an empty list, so the selection is cleared again and the
  // page must set one.
  combo->setCurrentIndex(-1);
  if (combo->isEditable()) combo->setEditText(QString());
}

int32_t PropertyPageForm::GetSelection(uint16_t id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* combo = qobject_cast<QComboBox*>(GetItem(id));
  // -1 stands both for no selection and for an id that is not a list.
  return combo == nullptr ? -1 : combo->currentIndex();
}

void PropertyPageForm::SetSelection(uint16_t id, int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* combo = qobject_cast<QComboBox*>(GetItem(id));
  if (combo == nullptr) return;
  const QSignalBlocker blocker(combo);
  // An index outside the list clears the selection: with 3 entries, 3 and -1 both end up as -1.
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// Moves the focus, scrolls the control into view and selects its text, so that typing replaces the
// old value.
void PropertyPageForm::Focus(uint16_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QWidget* widget = GetItem(id);
  if (widget == nullptr) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (scroll_) scroll_->ensureWidgetVisible(widget);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
  // A combo box has a line edit only when it is editable.
  if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit())
    combo->lineEdit()->selectAll();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) plain->selectAll();
}

void PropertyPageForm::ReportInvalid(uint16_t id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The field is shown before the modal box opens, so the user sees which value is meant, and gets
  // the focus again once the box has closed.
  Focus(id);
  ShowMessageBox(form_, views::PropertyPage::kInvalidValueText, "Параметры",
                 MessageBoxKind::kWarning);
  Focus(id);
}

bool PropertyPageForm::EditTransport(std::string* address) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  TransportDialog dialog(base::TransportAddress::Parse(*address));
  // On any other result than kOk the caller's address stays as it was.
  if (dialog.RunModal(form_) != DialogHost::kOk) return false;
  *address = dialog.address().ToString();
  return true;
}

// PropertyPageElement

PropertyPageElement::PropertyPageElement(views::PropertyPageHostDelegate* delegate)
    : delegate_(delegate) {}

// DropPage may call the delegate, so the delegate must still be alive when the element is
// destroyed.
PropertyPageElement::~PropertyPageElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DropPage();
}

// The base class takes the window first, and a page left from an earlier window is dropped before
// a new one is made. Any failure on the way returns with no page, and OnPageCreated is then not
// called.
void PropertyPageElement::AttachWindow(std::unique_ptr<NativeWindow> window) {
  ActiveXElement::AttachWindow(std::move(window));
  DropPage();
  if (!CreateControl(kComponent)) return;
  auto* scroll = qobject_cast<QScrollArea*>(QueryControl());
  if (scroll == nullptr || delegate_ == nullptr) return;
  page_ = delegate_->CreatePage();
  if (page_ == nullptr) return;
  form_ = std::make_unique<PropertyPageForm>(scroll, page_);
  // The page needs the finished form before Revert fills the controls, and the delegate is told
  // last, when the page is ready.
  page_->Create(form_.get());
  page_->Revert();
  delegate_->OnPageCreated();
}

void PropertyPageElement::DetachWindow() {
  // The page lets go of its form before the base class gives up the window.
  DropPage();
  ActiveXElement::DetachWindow();
}

// The page is told to forget the form before the form is destroyed, so it never holds a dangling
// pointer. The page itself is not deleted here, as the delegate supplied it. Clearing page_ early
// makes a repeated call, such as detach followed by destruction, do nothing.
void PropertyPageElement::DropPage() {
  if (page_ == nullptr) return;
  page_->Create(nullptr);
  page_ = nullptr;
  form_.reset();
  if (delegate_ != nullptr) delegate_->OnPageWindowGone();
}

// Must run before an element is attached to a window, because AttachWindow creates its scroll area
// through the component registered here.
void InstallPropertyPages() {
  RegisterComponent(PropertyPageElement::kComponent, [](QWidget* parent) -> QWidget* {
    auto* scroll = new QScrollArea(parent);
    // The form follows the width of the pane, up to the maximum set in Build.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setBackgroundRole(QPalette::Window);
    return scroll;
  });
  views::SetPropertyPageHostFactory([](views::PropertyPageHostDelegate* delegate) {
    return std::make_unique<PropertyPageElement>(delegate);
  });
}

}  // namespace ui

#include "client/qt/edit_element.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "client/qt/key_message.h"
#include "client/qt/shared_blocks.h"
#include "client/qt/widget_window.h"
#include "client/ui/focus_tracker.h"

namespace ui {

// The widget of an EditElement. It counts its own handlers, so that an
// element deleted from one of them lets it go by deleteLater.
class EditElement::LineEdit : public QLineEdit {
 public:
  LineEdit(EditElement* element, QWidget* parent) : QLineEdit(parent), element_(element) {}
  void Disown() { element_ = nullptr; }

  // The classic bordered text box: the style's frame (rounded, with a focus
  // ring) is replaced by a flat one-pixel line of the window-frame colour.
  void SetBorder(bool border) {
    border_ = border;
    setFrame(false);
    const int inset = border ? 1 : 0;
    setContentsMargins(inset, inset, inset, inset);
    setTextMargins(1, 0, 1, 0);
  }

 protected:
  bool event(QEvent* event) override {
    WidgetWindow::HandlerScope scope(this);
    return QLineEdit::event(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    if (!element_) return;
    if (HostWindow* host = element_->GetHost()) host->GetFocusTracker()->SetFocus(element_);
  }
  // The box keeps the keys it is given, but system keys (Alt+letter, F10)
  // go on to the frame's menus.
  void keyPressEvent(QKeyEvent* event) override {
    if (KeyMessageFromEvent(*event, this).system) {
      event->ignore();
      return;
    }
    QLineEdit::keyPressEvent(event);
    event->accept();
  }
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (!border_) return;
    QPainter painter(this);
    const Color color = SystemColor(kColorWindowFrame);
    painter.setPen(QColor(static_cast<int>(ColorRed(color)), static_cast<int>(ColorGreen(color)),
                          static_cast<int>(ColorBlue(color))));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  EditElement* element_;
  bool border_ = true;
};

EditElement::EditElement() = default;

EditElement::~EditElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The widget goes while the text it reports to still exists.
  DestroyWindow();
}

QLineEdit* EditElement::line_edit() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return static_cast<QLineEdit*>(WidgetWindow::WidgetOf(window()));
}

std::string EditElement::GetText() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (QLineEdit* edit = line_edit()) return edit->text().toStdString();
  return text_;
}

void EditElement::SetText(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text == text_) return;
  text_ = text;
  if (QLineEdit* edit = line_edit()) edit->setText(QString::fromStdString(text));
}

void EditElement::SetFont(const FontRef& font) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (font.block() == font_.block()) return;
  font_ = font;
  if (QLineEdit* edit = line_edit()) {
    edit->setFont(FontOf(font_));
    edit->update();
  }
}

void EditElement::SelectAll() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (QLineEdit* edit = line_edit()) edit->selectAll();
}

QLineEdit* EditElement::MakeEditWidget(QWidget* parent) { return new LineEdit(this, parent); }

void EditElement::CreateWindow(NativeWindow* parent) {
  QLineEdit* edit = MakeEditWidget(WidgetWindow::WidgetOf(parent));
  if (auto* own = dynamic_cast<LineEdit*>(edit))
    own->SetBorder(border_);
  else
    edit->setFrame(border_);
  // Focus comes when asked for (a click, the element's SetFocus), never by
  // itself when the window opens.
  edit->setFocusPolicy(Qt::ClickFocus);
  edit->setText(QString::fromStdString(text_));
  edit->setFont(FontOf(font_));
  AttachLineEdit(edit);
  auto window = std::make_unique<WidgetWindow>(edit, true);
  window->SetParentWindow(parent);
  // Someone else destroyed the widget (its parent went): the element
  // forgets it and keeps what was typed.
  window->set_gone_callback([this] { WindowElement::DetachWindow(); });
  AttachWindow(std::move(window));
}

void EditElement::AttachLineEdit(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textChanged, edit,
                   [this](const QString& text) { text_ = text.toStdString(); });
}

void EditElement::DetachWindow() {
  if (QLineEdit* edit = line_edit()) {
    text_ = edit->text().toStdString();
    QObject::disconnect(edit, &QLineEdit::textChanged, nullptr, nullptr);
    if (auto* own = dynamic_cast<LineEdit*>(edit)) own->Disown();
  }
  WindowElement::DetachWindow();
}

}  // namespace ui

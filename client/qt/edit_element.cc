#include "client/qt/edit_element.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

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
  void keyPressEvent(QKeyEvent* event) override {
    QLineEdit::keyPressEvent(event);
    event->accept();
  }

 private:
  EditElement* element_;
};

EditElement::EditElement() = default;

EditElement::~EditElement() {
  // The widget goes while the text it reports to still exists.
  DestroyWindow();
}

QLineEdit* EditElement::line_edit() const {
  return static_cast<QLineEdit*>(WidgetWindow::WidgetOf(window()));
}

std::string EditElement::GetText() const {
  if (QLineEdit* edit = line_edit()) return edit->text().toStdString();
  return text_;
}

void EditElement::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  if (QLineEdit* edit = line_edit()) edit->setText(QString::fromStdString(text));
}

void EditElement::SetFont(const FontRef& font) {
  if (font.block() == font_.block()) return;
  font_ = font;
  if (QLineEdit* edit = line_edit()) {
    edit->setFont(FontOf(font_));
    edit->update();
  }
}

void EditElement::SelectAll() {
  if (QLineEdit* edit = line_edit()) edit->selectAll();
}

QLineEdit* EditElement::MakeEditWidget(QWidget* parent) { return new LineEdit(this, parent); }

void EditElement::CreateWindow(NativeWindow* parent) {
  QLineEdit* edit = MakeEditWidget(WidgetWindow::WidgetOf(parent));
  edit->setFrame(border_);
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

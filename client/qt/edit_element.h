// A single-line text box in the element tree (a QLineEdit owned by the
// element). The element keeps its text (UTF-8) also while no widget exists,
// so a text set before the box is shown appears when it is made, and what
// was typed survives the widget: it is kept at every change.
//
// It looks like the classic bordered text box: a flat one-pixel frame, no
// focus ring. It takes the keyboard focus when clicked or asked, never by
// itself when its window opens; then it takes the tree's focus, and keeps
// the keys it is given (they do not travel on to the tree) but for system
// keys (Alt+letter, F10), which go on to the frame's menus.
//
// Thread contract: the user-interface thread.
#pragma once

#include <string>

#include "client/ui/canvas.h"
#include "client/ui/window_element.h"
#include "common/base/sequence_checker.h"

class QLineEdit;
class QWidget;

namespace ui {

class EditElement : public WindowElement {
 public:
  EditElement();
  ~EditElement() override;

  bool CanFocus() override { return true; }

  // The widget's text while it exists, else the kept one.
  std::string GetText() const;
  // Keeps the text and shows it in the widget, when it differs.
  void SetText(const std::string& text);
  void SetFont(const FontRef& font);
  void SelectAll();
  // A frame around the box (default); takes effect when the widget is made.
  void set_border(bool border) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    border_ = border;
  }

  // The widget, while it exists.
  QLineEdit* line_edit() const;

 protected:
  void CreateWindow(NativeWindow* parent) override;
  void DetachWindow() override;
  // Makes the widget; subclasses make their own kind.
  virtual QLineEdit* MakeEditWidget(QWidget* parent);

 private:
  class LineEdit;
  void AttachLineEdit(QLineEdit* edit);

  bool border_ = true;
  FontRef font_;  // null: the message font
  std::string text_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui

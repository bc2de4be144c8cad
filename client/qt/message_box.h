// The program's message boxes: a text, a caption, an icon and the buttons,
// shown window-modal over the owner's window (the main window when no owner
// is given; application-modal before there is one) while the hosted loop
// goes on serving timers, sockets and tasks. Tests put an answerer in the
// boxes' place, which sees each box and answers it without showing
// anything.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace ui {

// The main frame's window, which owns the boxes and pop-up menus of the
// shell and the views; null before it exists. Not owned.
QWidget* GetMainWindowHandle();
void SetMainWindowHandle(QWidget* window);

enum class MessageBoxKind {
  kInformation,
  kWarning,
  kError,
  kQuestion,  // Yes and No
};

// The buttons of a box that asks no question.
enum class MessageButtons { kOk, kOkCancel };

// The answers, as the buttons' ids.
enum MessageBoxAnswer : int32_t { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

struct MessageBoxRequest {
  QWidget* owner;  // may be null
  std::string text;
  std::string caption;
  MessageBoxKind kind;
  MessageButtons buttons;
};

using MessageBoxAnswerer = std::function<int32_t(const MessageBoxRequest&)>;

// Shows the box and returns the button pressed; a box closed without one
// gives No for a question, Cancel when it has Cancel, else OK. With
// `default_cancel` Enter answers Cancel (or No).
int32_t ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageBoxKind kind, MessageButtons buttons = MessageButtons::kOk,
                       bool default_cancel = false);

// Replaces the boxes by `answerer` (null: real boxes again) while it lives;
// the previous answerer comes back when it goes.
class ScopedMessageBoxAnswerer {
 public:
  explicit ScopedMessageBoxAnswerer(MessageBoxAnswerer answerer);
  ~ScopedMessageBoxAnswerer();
  ScopedMessageBoxAnswerer(const ScopedMessageBoxAnswerer&) = delete;
  ScopedMessageBoxAnswerer& operator=(const ScopedMessageBoxAnswerer&) = delete;

 private:
  MessageBoxAnswerer previous_;
};

}  // namespace ui

// The program's message boxes: a text, a caption, an icon and the buttons,
// shown window-modal over the owner's window (application-modal without
// one) while the hosted loop goes on serving timers, sockets and tasks.
// Tests put an answerer in the boxes' place, which sees each box and
// answers it without showing anything.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace ui {

enum class MessageBoxKind {
  kInformation,  // OK
  kError,        // OK
  kQuestion,     // Yes and No
};

// The answers, as the buttons' ids.
enum MessageBoxAnswer : int32_t { kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };

struct MessageBoxRequest {
  QWidget* owner;  // may be null
  std::string text;
  std::string caption;
  MessageBoxKind kind;
};

using MessageBoxAnswerer = std::function<int32_t(const MessageBoxRequest&)>;

// Shows the box and returns the button pressed (a box closed without one
// gives No for a question, else OK).
int32_t ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageBoxKind kind);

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

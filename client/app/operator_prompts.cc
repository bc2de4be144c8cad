/*
 * Holds one replaceable callback each for the text, interval and message dialogs and passes
 * requests on to it. Setters and callers share function-local statics, built on first use, so a
 * setter can run even during static initialisation. Without a callback a question answers false
 * and a message is only logged.
 */
#include "client/app/operator_prompts.h"

#include <utility>

#include "client/app/client_log.h"

namespace app {
namespace {

TextAsker& Text() {
  static TextAsker asker;
  return asker;
}

IntervalAsker& Interval() {
  static IntervalAsker asker;
  return asker;
}

MessageShower& Shower() {
  static MessageShower shower;
  return shower;
}

}  // namespace

void SetTextAsker(TextAsker asker) { Text() = std::move(asker); }
void SetIntervalAsker(IntervalAsker asker) { Interval() = std::move(asker); }
void SetMessageShower(MessageShower shower) { Shower() = std::move(shower); }

bool AskText(std::string* text, const std::string& prompt, const std::string& caption) {
  if (!Text()) return false;
  // A copy: the asker is free to be replaced while its dialog runs.
  const TextAsker asker = Text();
  // The dialog edits a local copy, so a cancel cannot leave a half-edited text with the caller.
  std::string edited = *text;
  if (!asker(&edited, prompt, caption)) return false;
  *text = std::move(edited);
  return true;
}

bool AskInterval(EventInterval* interval) {
  if (!Interval()) return false;
  const IntervalAsker asker = Interval();
  EventInterval edited = *interval;
  if (!asker(&edited)) return false;
  *interval = edited;
  return true;
}

void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  // Logged first, so the line is there while the box is still open.
  LogPrintf("%s: %s", caption.c_str(), text.c_str());
  if (Shower()) {
    const MessageShower shower = Shower();
    shower(text, caption, icon);
  }
}

// An empty name adds no second space: "объект был удален."
std::string ObjectGoneText(const std::string& action, const std::string& name) {
  std::string text = "Невозможно выполнить «" + action + "»: объект ";
  if (!name.empty()) text += name + " ";
  return text + "был удален.";
}

void TellObjectGone(const std::string& action, const std::string& name) {
  ShowMessage(ObjectGoneText(action, name), kObjectGoneCaption, MessageIcon::kError);
}

}  // namespace app

// What a view asks of the operator in a small modal window, without the
// windows that ask it: one line of text under a prompt (the input text
// dialog), a period (the interval dialog), and a message box with an icon.
// The program puts the Qt dialogs in place (client/qt,
// InstallOperatorPrompts); tests put answers of their own.
//
// Each runs a nested loop in the program: a caller that may go away during
// it (a view on a page that closes) holds a weak reference across it.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <string>

#include "client/app/event_interval.h"

namespace app {

// Shows `*text` under the prompt; on OK stores the edited text back and
// answers true, on cancel false with `*text` unchanged.
using TextAsker =
    std::function<bool(std::string* text, const std::string& prompt, const std::string& caption)>;
// Shows `*interval`; on OK stores the edited one back and answers true.
using IntervalAsker = std::function<bool(EventInterval* interval)>;

enum class MessageIcon { kInformation, kWarning, kError };
using MessageShower =
    std::function<void(const std::string& text, const std::string& caption, MessageIcon icon)>;

// Null removes it.
void SetTextAsker(TextAsker asker);
void SetIntervalAsker(IntervalAsker asker);
void SetMessageShower(MessageShower shower);

// False, with the argument untouched, on cancel or without an asker.
bool AskText(std::string* text, const std::string& prompt, const std::string& caption);
bool AskInterval(EventInterval* interval);
// Writes "<caption>: <text>" to the client log, then shows the box.
void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon);

// What a command or dialog says when the object it was chosen for has gone
// meanwhile (deleted, maybe from another workstation); nothing is done.
inline constexpr char kObjectGoneCaption[] = "Объект удален";
// "Невозможно выполнить «<action>»: объект [<name> ]был удален."
std::string ObjectGoneText(const std::string& action, const std::string& name);
// ShowMessage of that text under kObjectGoneCaption.
void TellObjectGone(const std::string& action, const std::string& name);

}  // namespace app

// What the editing views ask of the operator and the system, without the
// windows that do it: a question answered OK or Cancel (before a deletion)
// and the clipboard's bytes under the client's formats. The program puts
// the Qt box and clipboard in place (client/qt, InstallEditPrompts); tests
// put their own.
//
// Without a box in place nothing is confirmed; without a clipboard nothing
// is written or read.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// True when the operator answered OK.
using ConfirmBox = std::function<bool(const std::string& text, const std::string& caption)>;
// False when the clipboard refused the bytes.
using ClipboardWriter = std::function<bool(std::string_view format, const std::vector<uint8_t>& bytes)>;
// False when there are no bytes of the format, or more than `limit`.
using ClipboardReader =
    std::function<bool(std::string_view format, std::vector<uint8_t>* bytes, size_t limit)>;

// Null removes it.
void SetConfirmBox(ConfirmBox box);
void SetClipboardAccess(ClipboardWriter writer, ClipboardReader reader);

// A warning box with OK and Cancel; false without a box.
bool AskConfirmation(const std::string& text, const std::string& caption);
bool WriteClipboard(std::string_view format, const std::vector<uint8_t>& bytes);
// Empties *bytes first.
bool ReadClipboard(std::string_view format, std::vector<uint8_t>* bytes, size_t limit);

}  // namespace app

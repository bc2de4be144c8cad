/*
 * Keeps one process-wide set of replaceable callbacks and forwards each question or clipboard
 * request to the matching one, answering false when that slot is empty.
 */
#include "client/app/edit_prompts.h"

#include <utility>

namespace app {
namespace {

struct Prompts {
  ConfirmBox confirm;
  ClipboardWriter writer;
  ClipboardReader reader;
};

Prompts& Installed() {
  static Prompts prompts;
  return prompts;
}

}  // namespace

void SetConfirmBox(ConfirmBox box) { Installed().confirm = std::move(box); }

void SetClipboardAccess(ClipboardWriter writer, ClipboardReader reader) {
  Installed().writer = std::move(writer);
  Installed().reader = std::move(reader);
}

bool AskConfirmation(const std::string& text, const std::string& caption) {
  return Installed().confirm && Installed().confirm(text, caption);
}

bool WriteClipboard(std::string_view format, const std::vector<uint8_t>& bytes) {
  return Installed().writer && Installed().writer(format, bytes);
}

bool ReadClipboard(std::string_view format, std::vector<uint8_t>* bytes, size_t limit) {
  // Emptied before the reader is looked up, so the caller finds no stale bytes even when no reader
  // is in place.
  bytes->clear();
  return Installed().reader && Installed().reader(format, bytes, limit);
}

}  // namespace app

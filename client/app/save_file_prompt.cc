/*
 * Keeps the one save dialog and the one warning box put in place for the program, and runs them
 * for the views that ask.
 */
#include "client/app/save_file_prompt.h"

#include <utility>

#include "client/app/client_log.h"

namespace app {
namespace {

// Made on first use, so a setter may run even during static initialisation.
SaveFileDialog& Dialog() {
  static SaveFileDialog dialog;
  return dialog;
}

WarningBox& Box() {
  static WarningBox box;
  return box;
}

}  // namespace

void SetSaveFileDialog(SaveFileDialog dialog) { Dialog() = std::move(dialog); }

void SetWarningBox(WarningBox box) { Box() = std::move(box); }

bool RunSaveFileDialog(const SaveFileRequest& request, std::string* path) {
  if (!Dialog()) return false;
  std::string chosen;
  // An empty name counts as cancelled, even when the dialog answered true.
  if (!Dialog()(request, &chosen) || chosen.empty()) return false;
  *path = std::move(chosen);
  return true;
}

void ShowWarningBox(const std::string& text, const std::string& caption) {
  LogPrintf("%s: %s", caption.c_str(), text.c_str());
  if (Box()) Box()(text, caption);
}

}  // namespace app

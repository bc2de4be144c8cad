// What a view asks of the operator around saving a file, without the
// windows that ask it: the save-file dialog (a name, filters, a default
// extension) and the warning box that reports a failure. The program puts
// the Qt dialog and box in place (client/qt, InstallSaveFilePrompts); tests
// put answers of their own.
//
// Without a dialog in place nothing is chosen (the save is cancelled);
// without a warning box the warning only goes to the client log, where it
// goes in any case.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app {

struct FileFilter {
  std::string title;    // "Файлы Log"
  std::string pattern;  // "*.log"
};

struct SaveFileRequest {
  std::string default_name;       // a bare file name, no folder
  std::vector<FileFilter> filters;
  std::string default_extension;  // added to a name typed without one; no '.'
};

// Fills *path with the chosen file and answers true; false when the operator
// cancelled. An existing file has been confirmed for overwriting by then.
using SaveFileDialog = std::function<bool(const SaveFileRequest& request, std::string* path)>;
using WarningBox = std::function<void(const std::string& text, const std::string& caption)>;

// Null removes it.
void SetSaveFileDialog(SaveFileDialog dialog);
void SetWarningBox(WarningBox box);

// False, with *path untouched, when the operator cancelled or there is no
// dialog.
bool RunSaveFileDialog(const SaveFileRequest& request, std::string* path);
// Writes "<caption>: <text>" to the client log, then shows the box.
void ShowWarningBox(const std::string& text, const std::string& caption);

}  // namespace app

// The Qt side of the prompts the views use around saving a file
// (client/app/save_file_prompt.h): Qt's own save-file dialog, never the
// desktop's, over the active window, and the shell's warning box.
//
// The dialog asks before it overwrites a file and only offers folders that
// exist; a name typed without an extension gets the request's default one.
// A filter of every file ("*.*" on the system the names come from) becomes
// "*", which on this system also matches names without a point.
//
// Thread contract: the user-interface thread; the dialog runs Qt's nested
// loop, in which the hosted loop goes on.
#pragma once

#include <string>

#include "client/app/save_file_prompt.h"

namespace ui {

// Puts the dialog and the warning box in place of the shell's seams.
void InstallSaveFilePrompts();

// The dialog itself: true with the chosen file, false when cancelled.
bool RunSaveFileDialog(const app::SaveFileRequest& request, std::string* path);

}  // namespace ui

// Opening a file with the program the desktop has for its type (an
// exported workbook in the spreadsheet program). That needs the toolkit
// layer, which installs the opener; code free of it asks through
// OpenFileOnDesktop.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <string>

namespace app {

// Returns whether the desktop took the file. Null removes the opener.
using DesktopFileOpener = std::function<bool(const std::string& path)>;
void SetDesktopFileOpener(DesktopFileOpener opener);

// False when no opener is installed or the desktop refused the file.
bool OpenFileOnDesktop(const std::string& path);

}  // namespace app

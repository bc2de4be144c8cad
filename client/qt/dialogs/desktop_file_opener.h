// The desktop's opener of files (app::OpenFileOnDesktop) on Qt: the
// program the desktop has for the file's type. The program calls this once
// at start.
#pragma once

namespace ui {

void InstallDesktopFileOpener();

}  // namespace ui

// The Qt windows behind app's operator prompts: InputTextDialog (225) for
// a line of text, IntervalDialog (253) for a period and the program's
// message boxes, each over the active window (the main window when none
// is active). The program calls InstallOperatorPrompts once at start.
//
// Thread contract: the user-interface thread, with a HostedMessageLoop.
#pragma once

namespace ui {

void InstallOperatorPrompts();

}  // namespace ui

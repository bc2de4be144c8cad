// The Qt side of the editing views' prompts (client/app/edit_prompts.h):
// the OK/Cancel warning box owned by the main window and the system
// clipboard. The program calls this once at start.
#pragma once

namespace ui {

void InstallEditPrompts();

}  // namespace ui

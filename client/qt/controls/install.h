// Plugs the Qt pieces of the controls into them: the grid's default cell
// editor, the keyboard and mouse state the grid and the dock panes read,
// the popup menus of the toolbar buttons and the dock preview window. Called once at start-up
// (the program, the demos, the tests), before any control is used.
#pragma once

namespace ui {

void InstallQtControls();

}  // namespace ui

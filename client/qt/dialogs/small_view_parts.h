// The Qt parts of the shell's small views: the summary view's period
// dialog and the documentation view's browser. The program calls this
// once at start, beside views::RegisterSmallViews.
#pragma once

namespace ui {

void InstallSmallViewParts();

}  // namespace ui

// The small views of the shell: status (127), summary (113) and
// documentation (128). The program calls RegisterSmallViews once at start,
// before the pages are restored, so that the view factory makes them.
#pragma once

namespace views {

void RegisterSmallViews();

}  // namespace views

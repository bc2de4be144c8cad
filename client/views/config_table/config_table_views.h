// Registers the configuration table views (105, 107, 109, 2017, 153), the
// transmission table (149) and the data view (40700) with the view
// factory. The program calls it once at start.
#pragma once

namespace views {

void RegisterConfigTableViews();

}  // namespace views

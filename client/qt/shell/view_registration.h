// The one place where the program registers the views it shows: every
// window type first gets a placeholder, then each view of the program
// replaces it with its own creator. A new view adds its registration call
// to RegisterViews, one line.
//
// Thread contract: the user-interface thread, before the first page loads.
#pragma once

namespace client {

// Idempotent: a second call registers the same creators again.
void RegisterViews();

}  // namespace client

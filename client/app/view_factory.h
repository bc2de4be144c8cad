// Turns a window type id into a new view, made with the context the caller
// (the page container) holds. The shell knows no view: the
// `client` program registers a creator per window type as the views come
// (views include the shell, never the reverse), and ViewFactory answers
// null for a type without one — "Print" (162) and ids of no window type
// among them; the page container then reports "View type not found".
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client/app/view_context.h"
#include "client/app/view_window.h"

namespace app {

using ViewCreator = std::function<std::unique_ptr<ViewWindow>(const ViewContext& context)>;

// Sets the creator of a window type's views (null removes it). False, and
// nothing registered, for an id that is no window type.
bool RegisterViewCreator(int32_t type_id, ViewCreator creator);

// A new, unattached view of the type, or null when the type has no creator.
std::unique_ptr<ViewWindow> ViewFactory(int32_t type_id, const ViewContext& context);

}  // namespace app

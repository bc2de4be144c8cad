#include "client/qt/shell/view_registration.h"

#include "client/qt/shell/placeholder_view.h"

namespace client {

void RegisterViews() {
  RegisterPlaceholderViews();
  // The program's views, one line each; each replaces its type's
  // placeholder (or gives a type without one its view).
}

}  // namespace client

#include "client/qt/shell/view_registration.h"

#include "client/qt/shell/placeholder_view.h"

namespace client {

void RegisterViews() {
  RegisterPlaceholderViews();
  // The program's views, one registration call each (the view's library
  // joins client_qt_shell's DEPS); each replaces its type's placeholder or
  // gives a type without one its view.
}

}  // namespace client

// The seam between the scheme view and the toolkit layer that hosts the
// scheme component: the program installs a factory (client/qt/scheme) that
// makes the view's content element, a window element in which the
// component lives. The element tells its client when the component has
// been made (its window was attached) and when it is about to go (its
// window was detached); the component is made again with the next window.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <memory>

#include "client/scheme/scheme_component.h"

namespace app {
class BlinkTimer;
}
namespace ui {
class Element;
}

namespace views {

class SchemeHostClient {
 public:
  // The component exists now; it lives until OnSchemeComponentReleased.
  virtual void OnSchemeComponentCreated(scheme::SchemeComponent* component) = 0;
  virtual void OnSchemeComponentReleased() = 0;

 protected:
  ~SchemeHostClient() = default;
};

// Makes a host element for a client (not owned; it outlives the element's
// calls: the view drops its element first thing in its destructor) whose
// component blinks with the timer (not owned, outlives the element; null:
// nothing blinks).
using SchemeHostFactory =
    std::function<std::unique_ptr<ui::Element>(SchemeHostClient* client, app::BlinkTimer* blink)>;

// Null removes it.
void SetSchemeHostFactory(SchemeHostFactory factory);
// Null without an installed factory: the view then stays empty.
std::unique_ptr<ui::Element> MakeSchemeHost(SchemeHostClient* client, app::BlinkTimer* blink);

}  // namespace views

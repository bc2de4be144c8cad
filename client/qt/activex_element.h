// An element that hosts an embedded component: a container widget owned by
// the element, in which CreateControl makes a component by name from the
// table of component factories (the scheme display, the document viewer and
// the like register theirs). The container follows the element as every
// window element's widget does.
//
// Focus and keys: a click into the component makes the element the focused
// element of its tree (so focus observers mark the right pane), and keys
// meant for the component reach it before the loop's other message filters
// (accelerators) see them. Both filters are added once, when the container
// is made, and removed once, when the element goes.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/ui/window_element.h"
#include "common/base/sequence_checker.h"

class QWidget;

namespace ui {

// Makes a component as a child of parent; null when it cannot.
using ComponentFactory = std::function<QWidget*(QWidget* parent)>;

// The table of component factories, by name. A name registered again
// replaces the factory; Unregister is for tests.
void RegisterComponent(const std::string& name, ComponentFactory factory);
void UnregisterComponent(const std::string& name);

class ActiveXElement : public WindowElement {
 public:
  ActiveXElement();
  ~ActiveXElement() override;

  bool CanFocus() override { return true; }

  // Makes the named component in the container, replacing any former one.
  // False when the container does not exist yet, the name is not in the
  // table or its factory made nothing.
  bool CreateControl(const std::string& name);
  // The container (null before it is made) and the component (null before
  // CreateControl).
  QWidget* QueryHost() const;
  QWidget* QueryControl() const;

 protected:
  void CreateWindow(NativeWindow* parent) override;

 private:
  class Filters;
  std::unique_ptr<Filters> filters_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui

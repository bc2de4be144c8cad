// The choice of page per record type, and the seam through which the
// toolkit layer hosts a page in a view: the record editor asks the
// installed factory for its content element, and the element, when its
// window is made, asks the editor for the page (PropertyPageHostDelegate)
// and makes the page's controls.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <memory>

#include "client/views/config/property_page.h"

namespace model {
class ConfigTable;
}
namespace ui {
class Element;
}

namespace views {

// The page for the rows of the table whose first row (by id) is
// `first_row`; null for a type without one (IEC_TRANSMIT, an IEC link whose
// PROTOCOL is neither 0, 1 nor 255).
std::unique_ptr<PropertyPage> CreatePropertyPage(const model::ConfigTable& table,
                                                 const void* first_row);

class PropertyPageHostDelegate {
 public:
  virtual ~PropertyPageHostDelegate() = default;
  // The page, made and given its rows, not yet loaded; null for none.
  virtual PropertyPage* CreatePage() = 0;
  // The page's controls are made and loaded.
  virtual void OnPageCreated() {}
  // The page's window is gone: the page is forgotten.
  virtual void OnPageWindowGone() = 0;
};

using PropertyPageHostFactory =
    std::function<std::unique_ptr<ui::Element>(PropertyPageHostDelegate* delegate)>;

// Null removes the factory.
void SetPropertyPageHostFactory(PropertyPageHostFactory factory);
// A new host element, or null when no factory is installed.
std::unique_ptr<ui::Element> MakePropertyPageHost(PropertyPageHostDelegate* delegate);

}  // namespace views

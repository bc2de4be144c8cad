// What a view tells its object commands about its current object: the row
// under the cursor of a table, the selected node of a tree, the element
// under the mouse of a scheme. The commands that act on that object (open
// a graph or the journal for it, acknowledge, control, enable or disable a
// device, create child objects...) answer through CommandTarget; the view
// falls back to them for every command it does not handle itself.
//
// Each of the setters ends by telling the view (SelectionSource::
// OnSelectionChanged), so its command bar follows.
//
// Hold keeps the object the commands act on from the moment it is chosen
// (a context menu opening) until Release, whatever the view sets meanwhile
// (its selection moving to a neighbour when the object goes); Release then
// takes the view's latest. A command run while held acts on the object held,
// or on nothing when it is gone.
//
// Thread contract: the user-interface thread.
#pragma once

#include "client/app/command_target.h"
#include "common/model/row_ref.h"

namespace model {
class ItemLink;
}

namespace app {

class ObjectCommands : public CommandTarget {
 public:
  // No current object.
  virtual void Clear() = 0;
  // Several objects selected; the commands ask the view for them.
  virtual void SetMultiple() = 0;
  // One configuration object; a null reference acts as Clear.
  virtual void SetObject(model::RowRef object) = 0;
  // The item a link is bound to (also one that is no configuration object,
  // such as a formula); an unbound link acts as Clear.
  virtual void SetFromRef(const model::ItemLink& link) = 0;
  // The view's hold begins and ends (ViewWindow::MenuHold, which counts
  // nested holds and tells only the first and the last); a Release
  // without a Hold does nothing.
  virtual void Hold() {}
  virtual void Release() {}
};

}  // namespace app

// The model of the objects view: the tree of all objects ("Все объекты"),
// each group's objects in the natural order of their names, with the
// objects that the page's current objects view shows checked. It
// is the page's one objects listener (of the CurrentObjects given, when
// one is) from its construction to its destruction; a model made later
// takes the place over, and one going away leaves the place only while it
// still holds it.
//
// Nodes made later (new objects) start unchecked until the next report
// names them.
//
// Thread contract: the user-interface thread.
#pragma once

#include <set>

#include "client/app/current_objects.h"
#include "client/views/tree/view_nodes.h"
#include "common/base/sequence_checker.h"

namespace views {

class ObjectsTreeModel : public ObjectTreeModel, public app::ObjectsListener {
 public:
  // `current` (may be null) outlives the model.
  ObjectsTreeModel(model::ConfigStore* store, app::CurrentObjects* current);
  ~ObjectsTreeModel() override;

  // app::ObjectsListener
  void ObjectsReplaced(const std::set<model::RowRef>& objects) override;
  void ObjectChanged(model::RowRef object, bool added) override;

 private:
  app::CurrentObjects* const current_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views

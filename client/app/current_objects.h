// The objects of the page's current objects view (the view activated last
// whose type is not single-instance) and the one listener that hears them
// (the objects tree). The page container publishes its current objects
// view here and tells the registered listener of its objects; the views
// reach both through their context, without the container. The program
// owns one and puts it in the views' context.
//
// Thread contract: the user-interface thread.
#pragma once

#include <set>

#include "common/base/sequence_checker.h"
#include "common/model/row_ref.h"

namespace app {

class ViewWindow;

// Hears the objects of the view whose objects are the current ones.
class ObjectsListener {
 public:
  virtual ~ObjectsListener() = default;
  virtual void ObjectsReplaced(const std::set<model::RowRef>& objects) = 0;
  virtual void ObjectChanged(model::RowRef object, bool added) = 0;
};

class CurrentObjects {
 public:
  // Not owned; null clears it.
  void SetObjectsListener(ObjectsListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  // Clears the listener only while it is this one: a listener going away
  // after another took its place leaves that one registered.
  void RemoveObjectsListener(ObjectsListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    if (listener_ == listener) listener_ = nullptr;
  }
  ObjectsListener* GetObjectsListener() const { return listener_; }

  // Set by the page container; null when there is none.
  void SetCurrentObjectsView(ViewWindow* view) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    view_ = view;
  }
  ViewWindow* GetCurrentObjectsView() const { return view_; }

 private:
  ObjectsListener* listener_ = nullptr;
  ViewWindow* view_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace app

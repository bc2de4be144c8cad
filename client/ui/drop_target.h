// Dropping onto the element tree. The host window takes the platform's drag
// events and hands them here: the element under the pointer, or its nearest
// ancestor, whose drop-target delegate accepts the data becomes the target;
// it hears DragEnter when the pointer reaches it, DragOver at every move,
// DragLeave when the pointer leaves it or the drag ends elsewhere, and Drop.
//
// A target or remembered hit that leaves the tree, or is deleted, while the
// drag goes on is forgotten: it hears nothing more.
//
// Thread contract: the user-interface thread; the root outlives this.
#pragma once

#include <cstdint>

#include "client/ui/data_object.h"
#include "client/ui/element.h"
#include "common/base/sequence_checker.h"

namespace ui {

// Effect bits of a drop.
enum DropEffect : uint32_t { kDropNone = 0, kDropMove = 1, kDropCopy = 2, kDropLink = 4 };

struct DropEvent {
  int32_t kind = 10;
  DataObject* data = nullptr;
  int32_t x = 0;  // in the receiving element's coordinates
  int32_t y = 0;
};

class DropTargetDelegate {
 public:
  virtual ~DropTargetDelegate() = default;
  virtual bool CanAccept(DataObject* data) = 0;
  virtual void DragEnter(const DropEvent& event) = 0;
  virtual uint32_t DragOver(const DropEvent& event) = 0;
  virtual void DragLeave() = 0;
  virtual uint32_t Drop(const DropEvent& event) = 0;
};

class ElementDropTarget {
 public:
  explicit ElementDropTarget(Element* root) : root_(root) {}
  ElementDropTarget(const ElementDropTarget&) = delete;
  ElementDropTarget& operator=(const ElementDropTarget&) = delete;

  // The drag reached the window; the elements hear of it with the first
  // DragOver.
  void DragEnter(base::RefPtr<DataObject> data);
  // Points in root coordinates. Answer effect bits.
  uint32_t DragOver(Point point);
  void DragLeave();
  uint32_t Drop(Point point);
  // The window goes: nothing is offered any more.
  void Revoke();

  Element* current_target() {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    return Live(target_);
  }
  DataObject* data() const { return data_.get(); }

 private:
  Element* Live(const Element::WeakRef& element) const;
  Element* FindDropElement(Point point);
  void LeaveTarget();

  Element* root_;
  bool revoked_ = false;
  base::RefPtr<DataObject> data_;
  Element::WeakRef target_;
  Element::WeakRef last_hit_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui

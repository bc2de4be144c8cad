/*
 * Passes a drag over the tree under root_ on to the element that accepts its data. DragEnter
 * stores the data, DragOver finds the element and tells its delegate, and DragLeave or Drop ends
 * the drag and lets the data go. Delegates may change the tree, so elements are held weakly and
 * looked up again through Live after a delegate's DragEnter or DragLeave.
 */
#include "client/ui/drop_target.h"

namespace ui {

Element* ElementDropTarget::Live(const Element::WeakRef& element) const {
  Element* e = element.get();
  return e && root_->HasDescendant(e) ? e : nullptr;
}

void ElementDropTarget::DragEnter(base::RefPtr<DataObject> data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (revoked_) return;
  data_ = std::move(data);
}

Element* ElementDropTarget::FindDropElement(Point point) {
  Element* hit = root_->ChildAt(point.x, point.y);
  // While the same element is hit, the earlier answer stands and CanAccept is not asked again; if
  // that target has left the tree, the answer is null.
  if (hit && hit == Live(last_hit_)) return Live(target_);
  last_hit_ = Element::WeakRef(hit);
  // The nearest accepting ancestor wins; root_ itself is never a target.
  for (Element* e = hit; e && e != root_; e = e->parent()) {
    DropTargetDelegate* delegate = e->drop_target();
    if (delegate && data_ && delegate->CanAccept(data_.get())) return e;
  }
  return nullptr;
}

void ElementDropTarget::LeaveTarget() {
  Element* target = Live(target_);
  // Cleared before the call out, so that a nested call from the delegate does not leave the same
  // target twice.
  target_ = Element::WeakRef();
  if (target && target->drop_target()) target->drop_target()->DragLeave();
}

uint32_t ElementDropTarget::DragOver(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (revoked_ || !data_) return kDropNone;
  Element* element = FindDropElement(point);
  if (element != Live(target_)) {
    Element::WeakRef found(element);
    LeaveTarget();
    // The old target's DragLeave may have taken the new one away.
    element = Live(found);
    if (element) {
      target_ = Element::WeakRef(element);
      if (DropTargetDelegate* delegate = element->drop_target()) {
        Point p = point;
        Element::MapToAncestor(root_, &p, element);
        delegate->DragEnter(DropEvent{10, data_.get(), p.x, p.y});
      }
    }
  }
  // DragEnter may have changed the tree.
  Element* target = Live(target_);
  DropTargetDelegate* delegate = target ? target->drop_target() : nullptr;
  if (!delegate) return kDropNone;
  Point p = point;
  Element::MapToAncestor(root_, &p, target);
  return delegate->DragOver(DropEvent{10, data_.get(), p.x, p.y});
}

void ElementDropTarget::DragLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!revoked_) LeaveTarget();
  last_hit_ = Element::WeakRef();
  data_.reset();
}

uint32_t ElementDropTarget::Drop(Point point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (revoked_ || !data_) return kDropNone;
  // This reference keeps the data alive for the delegate's Drop, because the drag's state is
  // cleared before that call.
  base::RefPtr<DataObject> data = data_;
  Element::WeakRef found(FindDropElement(point));
  if (found.get() != Live(target_)) LeaveTarget();
  Element* element = Live(found);
  target_ = Element::WeakRef();
  last_hit_ = Element::WeakRef();
  data_.reset();
  if (!element || !element->drop_target()) return kDropNone;
  Point p = point;
  Element::MapToAncestor(root_, &p, element);
  return element->drop_target()->Drop(DropEvent{10, data.get(), p.x, p.y});
}

void ElementDropTarget::Revoke() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The target hears no DragLeave; from here on DragEnter stores nothing, and DragOver and Drop
  // return kDropNone.
  revoked_ = true;
  target_ = Element::WeakRef();
  last_hit_ = Element::WeakRef();
  data_.reset();
}

}  // namespace ui

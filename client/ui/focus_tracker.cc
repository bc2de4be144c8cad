#include "client/ui/focus_tracker.h"

#include "client/ui/element.h"

namespace ui {

void FocusTracker::SetFocus(Element* element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (element == focused_) return;
  Element* old_focus = focused_;
  if (old_focus) old_focus->OnBlur();
  // OnBlur may have moved the focus already (to this element or another).
  if (focused_ != old_focus) return;
  focused_ = element;
  if (element) element->OnFocus();
  if (focused_ != element) return;
  observers_.ForEach(
      [&](FocusObserver* observer) { observer->OnFocusChanged(old_focus, element); });
}

}  // namespace ui

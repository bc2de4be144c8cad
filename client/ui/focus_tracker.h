// The keyboard focus of one element tree: which element has it, and who
// wants to hear when it moves. The focused element keeps the focus while
// the host window itself has none.
//
// Thread contract: the user-interface thread; observers are not owned and
// may add or remove themselves or others while they are told.
#pragma once

#include "common/base/observer_list.h"
#include "common/base/sequence_checker.h"

namespace ui {

class Element;

class FocusObserver {
 public:
  virtual ~FocusObserver() = default;
  virtual void OnFocusChanged(Element* old_focus, Element* new_focus) = 0;
};

class FocusTracker {
 public:
  FocusTracker() = default;
  FocusTracker(const FocusTracker&) = delete;
  FocusTracker& operator=(const FocusTracker&) = delete;

  Element* focused() const { return focused_; }

  // When the element differs from the focused one: OnBlur on the old one,
  // OnFocus on the new one, then every observer hears of the change.
  void SetFocus(Element* element);

  void AddObserver(FocusObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.AddObserver(observer);
  }
  void RemoveObserver(FocusObserver* observer) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    observers_.RemoveObserver(observer);
  }

 private:
  Element* focused_ = nullptr;
  base::ObserverList<FocusObserver> observers_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui

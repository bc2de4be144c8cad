// Toolbars: a row (or column) of buttons laid out from plain item records.
// A button draws itself with the theme's toolbar-button part, shows an
// image or its text, and may carry a drop-down list of commands that it
// shows as a popup menu under itself (beside itself on a vertical
// toolbar). A click or a command chosen from a popup goes to the
// toolbar's listener.
//
// Items that do not fit the toolbar's length are hidden from its end on, and
// a drop-down button at the end (the overflow button) lists them: a hidden
// button as its command, a hidden drop-down as its commands between
// separators, each with its current state.
//
// The popup menu itself is the toolkit layer's (SetPopupMenuRunner); the
// anchor it is given has been pulled inside the screens already.
//
// Thread contract: the user-interface thread. The listener may delete the
// toolbar from OnCommand; nothing touches the toolbar or the button
// afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/element.h"
#include "common/base/sequence_checker.h"
#include "common/base/weak_ptr.h"

namespace ui {

struct ToolbarMenuItem {
  enum Kind : int32_t { kCommand = 0, kSeparator = 1 };
  enum Flags : int32_t { kDisabled = 2, kChecked = 8 };
  int32_t kind = kCommand;
  int32_t command_id = 0;
  int32_t flags = 0;
  std::string text;
};

struct ToolbarItem {
  enum Kind : int32_t { kButton = 0, kSeparator = 1, kDropDown = 3 };
  enum Flags : int32_t { kDisabled = 2 };
  int32_t kind = kButton;
  int32_t command_id = 0;
  int32_t flags = 0;
  std::string text;  // the caption, also the tooltip
  int32_t image_index = -1;  // -1: no image, the text is shown
  std::vector<ToolbarMenuItem> menu;
};

class ToolbarElement;

class ToolbarListener {
 public:
  virtual ~ToolbarListener() = default;
  virtual void OnCommand(ToolbarElement* toolbar, int32_t command_id) = 0;
  // A popup of the toolbar (a drop-down list, the overflow) opens: what
  // this returns is kept until the command chosen in it has run, or until
  // it closed without one (a hold on what its commands act on); it may be
  // dropped after the toolbar has gone. Null by default.
  virtual std::shared_ptr<void> HoldForPopup(ToolbarElement*) { return nullptr; }
};

// Shows a popup menu of the items at a screen point (its top left corner)
// and returns the chosen command id, or 0. Runs a nested loop.
using PopupMenuRunner = int32_t (*)(const std::vector<ToolbarMenuItem>& items, Point screen,
                                    bool right_button);
PopupMenuRunner SetPopupMenuRunner(PopupMenuRunner runner);
// Shows the items through the runner (a view's context menu); 0 when there
// is none.
int32_t RunPopupMenu(const std::vector<ToolbarMenuItem>& items, Point screen, bool right_button);

// A point that lies on no screen is pulled back, in x only, to the edges
// of the nearest one. No screens: the point as it is.
Point ClampToScreens(Point point, const std::vector<Rect>& screens);

class ButtonElement : public Element {
 public:
  enum State : int32_t { kNormal = 0, kHot = 1, kPressed = 2, kDisabled = 3 };
  // The drop-down arrow zone at the right of a drop-down button.
  static constexpr int32_t kArrowZone = 15;

  explicit ButtonElement(ToolbarElement* toolbar);
  ~ButtonElement() override;

  int32_t state() const { return state_; }
  void SetState(int32_t state);
  int32_t command_id() const { return command_id_; }
  bool has_drop_down() const { return has_drop_down_; }
  const std::string& text() const { return text_; }
  const ImageRef& image() const { return image_; }
  bool popup_open() const { return popup_depth_ != 0; }

  // Tells the toolbar's listener of the command (not for id 0).
  virtual void Click();
  // Shows the drop-down menu and sends the chosen command.
  void ShowPopup(bool right_button);

  // Element
  std::u16string GetTooltip(Point point) override;
  void PaintContent(Canvas& canvas) override;
  bool OnMouseDown(const MouseEvent& event) override;
  bool OnMouseDrag(const MouseEvent& event) override;
  void OnMouseUp(const MouseEvent& event) override;
  void OnMouseMove(const MouseEvent& event) override;
  void OnMouseLeave() override;

 private:
  friend class ToolbarElement;

  ToolbarElement* toolbar_;
  int32_t state_ = kNormal;
  int32_t command_id_ = 0;
  bool has_drop_down_ = false;
  bool vertical_ = false;
  std::string text_;
  ImageRef image_;
  std::vector<ToolbarMenuItem> menu_;
  int popup_depth_ = 0;  // popups in progress (a press runs one)
  SEQUENCE_CHECKER(sequence_checker_);
  // A popup's loop may delete the button: its caller checks a reference.
  base::WeakPtrFactory<ButtonElement> weak_factory_{this};
};

class ToolbarElement : public Element {
 public:
  ToolbarElement();
  ~ToolbarElement() override;

  void set_listener(ToolbarListener* listener) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    listener_ = listener;
  }
  ToolbarListener* listener() const { return listener_; }
  void set_vertical(bool vertical) {
    DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
    vertical_ = vertical;
  }
  bool vertical() const { return vertical_; }

  void SetItems(std::vector<ToolbarItem> items);
  const std::vector<ToolbarItem>& items() const { return items_; }
  // New flags = (old | set) & ~clear, 16-bit masks. Out of range: nothing.
  void SetItemState(int32_t index, int32_t set, int32_t clear);
  // Grows the image table as needed; a negative index does nothing.
  void SetImage(int32_t index, const ImageRef& image);
  // The button of an item; null for separators and outside the items.
  ButtonElement* button(int32_t index) const;
  // The button at the end that lists the items that do not fit; hidden
  // while everything fits.
  ButtonElement* overflow_button() const { return overflow_; }
  // How many items, from the first, fit (all of them while nothing is
  // hidden).
  int32_t shown_count() const { return shown_count_; }
  // The overflow button's menu: the hidden items' commands.
  std::vector<ToolbarMenuItem> OverflowMenu() const;

  // Element
  void Layout() override;

 private:
  void RefreshButton(int32_t index);

  std::vector<ToolbarItem> items_;
  bool vertical_ = false;
  std::vector<ImageRef> images_;
  std::vector<ButtonElement*> buttons_;  // owned; null for separators
  ButtonElement* overflow_ = nullptr;    // owned
  int32_t shown_count_ = 0;
  ToolbarListener* listener_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace ui

/*
 * Shows a row or column of command buttons, and moves items that do not fit into the menu of an
 * overflow button. SetItems keeps items_ and buttons_ the same length, with a null slot for each
 * separator, and RefreshButton copies an item into its button. Layout then finds how many items
 * fit, stores that in shown_count_ and builds the overflow menu from the rest. A plain button
 * sends its command on release; a drop-down button opens its menu on the press, through the
 * installed runner. Popups and commands can destroy the button, so code that continues after a
 * popup checks a weak pointer.
 */
#include "client/controls/toolbar.h"

#include <algorithm>
#include <climits>

#include "client/ui/theme_painter.h"
#include "client/ui/ui_resources.h"
#include "common/base/string_util.h"

namespace ui {

namespace {

PopupMenuRunner g_popup_runner = nullptr;

}  // namespace

PopupMenuRunner SetPopupMenuRunner(PopupMenuRunner runner) {
  PopupMenuRunner old = g_popup_runner;
  g_popup_runner = runner;
  return old;
}

int32_t RunPopupMenu(const std::vector<ToolbarMenuItem>& items, Point screen, bool right_button) {
  // Without a runner the result is 0, which ShowPopup takes as no choice.
  return g_popup_runner != nullptr ? g_popup_runner(items, screen, right_button) : 0;
}

Point ClampToScreens(Point point, const std::vector<Rect>& screens) {
  // With no screens known, or with the point on one of them, the point comes back unchanged.
  if (screens.empty()) return point;
  for (const Rect& s : screens) {
    if (s.Contains(point.x, point.y)) return point;
  }
  // The nearest screen by the distance to its rectangle.
  const Rect* nearest = &screens.front();
  int64_t best = INT64_MAX;
  for (const Rect& s : screens) {
    // right() is the first column outside, hence the + 1: for a screen from 0 to 1920, a point at
    // 1920 is 1 away and one at -5 is 5 away. A point within the screen's columns counts 0.
    const int64_t dx = point.x < s.x ? s.x - point.x : point.x >= s.right() ? point.x - s.right() + 1 : 0;
    const int64_t dy = point.y < s.y ? s.y - point.y : point.y >= s.bottom() ? point.y - s.bottom() + 1 : 0;
    const int64_t d = dx * dx + dy * dy;
    // Only a smaller distance replaces the choice, so of two equally near screens the earlier one
    // wins.
    if (d < best) best = d, nearest = &s;
  }
  if (point.x < nearest->x) point.x = nearest->x;
  else if (point.x > nearest->right()) point.x = nearest->right();
  return point;
}

// --- ButtonElement ------------------------------------------------------------

ButtonElement::ButtonElement(ToolbarElement* toolbar) : toolbar_(toolbar) {}

ButtonElement::~ButtonElement() = default;

void ButtonElement::SetState(int32_t state) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The mouse handlers set states freely; an unchanged state costs no repaint.
  if (state == state_) return;
  state_ = state;
  Invalidate();
}

void ButtonElement::Click() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A command id of 0 means that the button has nothing to send.
  if (toolbar_ && toolbar_->listener() && command_id_ != 0)
    toolbar_->listener()->OnCommand(toolbar_, command_id_);
}

std::u16string ButtonElement::GetTooltip(Point) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The tooltip repeats the item's text, which matters for a button with an image, since painting
  // then leaves the text out.
  return base::NarrowToWide(text_.data(), text_.size());
}

void ButtonElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  static constexpr int32_t kThemeStates[] = {ThemePainter::kNormal, ThemePainter::kHot,
                                             ThemePainter::kPressed, ThemePainter::kDisabled};
  Rect rect{0, 0, width(), height()};
  // The mask keeps the index within the four entries, whose order must match the numbers of the
  // button's states.
  ThemePainter::Get()->DrawPart(canvas, ThemePainter::kToolbarButton, kThemeStates[state_ & 3],
                                rect, 0);
  // Image, text and arrow are all placed from this rectangle, so shifting it makes the whole face
  // look pushed in.
  if (state_ == kPressed) rect.x += 1, rect.y += 1;
  if (has_drop_down_) {
    // The right edge is saved before the width shrinks, so the arrow lands in the strip cut off
    // while image and text centre in the rest. A right edge of 60 gives x = (120 - 17) / 2 = 51.
    const int32_t right = rect.right();
    rect.width = std::max(rect.width - kArrowZone, 0);
    const int32_t x = (right * 2 - 17) / 2;
    const int32_t y = (rect.y + rect.bottom()) / 2;
    // The arrow points to where ShowPopup anchors the menu: to the right on a vertical bar, below
    // on a horizontal one.
    if (vertical_)
      canvas.DrawPolygon({{x - 1, y - 3}, {x + 2, y}, {x - 1, y + 3}}, kBlack, nullptr);
    else
      canvas.DrawPolygon({{x - 3, y - 1}, {x, y + 2}, {x + 3, y - 1}}, kBlack, nullptr);
  }
  const FontRef& font = UiResources::Get().GetFont(0);
  // An image replaces the text; the text is drawn only when there is no image to show.
  if (!image_.IsNull() && image_.width() > 0) {
    const int32_t left = (rect.x + rect.right() - image_.width()) / 2;
    const int32_t top = (rect.y + rect.bottom() - image_.height()) / 2;
    if (state_ == kDisabled) canvas.DrawImageFaded(image_, left, top);
    else canvas.DrawImage(image_, left, top);
    return;
  }
  Rect text_rect{rect.x + 5, rect.y + 3, std::max(rect.width - 10, 0),
                 std::max(rect.height - 6, 0)};
  if (state_ == kDisabled) {
    canvas.DrawText(text_, font, SystemColor(kColorGrayText), text_rect,
                    kTextCenter | kTextVCenter | kTextSingleLine);
  } else {
    canvas.DrawText(text_, font, SystemColor(kColorWindowText), text_rect,
                    kTextCenter | kTextVCenter | kTextSingleLine | kTextEndEllipsis);
  }
}

bool ButtonElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (has_drop_down_) {
    // A nonzero depth means this button's popup is still open, so a press arriving meanwhile does
    // not open a second one.
    if (state_ == kDisabled || popup_depth_ != 0) return false;
    SetState(kPressed);
    base::WeakPtr<ButtonElement> alive = weak_factory_.GetWeakPtr();
    ++popup_depth_;
    // Blocks until the menu closes and its command has run, so the button may be gone when it
    // returns.
    ShowPopup((event.flags & kRightButton) != 0);
    if (!alive) return false;  // the button went during the popup
    --popup_depth_;
    // The button may have been disabled while the menu was open, and that state must stay.
    if (state_ != kNormal && state_ != kDisabled) SetState(kNormal);
    // The press was fully dealt with by the popup, so a drop-down returns false where a plain
    // button returns true.
    return false;
  }
  // A plain button wants the left button alone; with the right one also held the press is ignored.
  if ((event.flags & kLeftButton) == 0 || (event.flags & kRightButton) || state_ == kDisabled)
    return false;
  SetState(kPressed);
  return true;
}

bool ButtonElement::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (state_ != kDisabled) {
    const bool inside = event.x >= 0 && event.x < width() && event.y >= 0 && event.y < height();
    // The pressed state follows the pointer, so dragging off the button and releasing there sends
    // no command.
    SetState(inside ? kPressed : kNormal);
  }
  return true;
}

void ButtonElement::OnMouseUp(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Read before SetState below replaces the pressed state.
  const bool was_pressed = state_ == kPressed;
  if (state_ != kDisabled) {
    const bool inside = event.x >= 0 && event.x < width() && event.y >= 0 && event.y < height();
    SetState(inside ? kHot : kNormal);
  }
  // Comes last because the command may destroy the button; no member is used after it.
  if (was_pressed) Click();
}

void ButtonElement::OnMouseMove(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only a normal button turns hot, so a pressed or disabled one keeps its look.
  if (state_ == kNormal) SetState(kHot);
}

void ButtonElement::OnMouseLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // While the menu is open the pointer naturally leaves the button, which should go on looking
  // pressed.
  if (popup_depth_ != 0) return;
  if (state_ != kDisabled && state_ != kNormal) SetState(kNormal);
}

void ButtonElement::ShowPopup(bool right_button) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (menu_.empty() || !g_popup_runner) return;
  // The menu opens at the button's top right corner on a vertical bar, and at its bottom left
  // corner on a horizontal one.
  const Point anchor = ClientToScreen(vertical_ ? Point{width(), 0} : Point{0, height()});
  base::WeakPtr<ButtonElement> alive = weak_factory_.GetWeakPtr();
  // Dropped at the end, after the command; the button may have gone by then.
  const std::shared_ptr<void> hold =
      toolbar_ && toolbar_->listener() ? toolbar_->listener()->HoldForPopup(toolbar_) : nullptr;
  // Counted on top of the caller's own count, so when OnMouseDown opened the menu the depth is
  // still 1 while the command runs, and a new press is refused.
  ++popup_depth_;
  const int32_t id = g_popup_runner(menu_, anchor, right_button);
  if (!alive) return;  // the button went during the popup
  --popup_depth_;
  if (state_ != kNormal && state_ != kDisabled) SetState(kNormal);
  // Toolbar and listener are looked up again, as they may have changed while the menu was open.
  // The state is reset first because the command may destroy the button.
  if (id != 0 && toolbar_ && toolbar_->listener()) toolbar_->listener()->OnCommand(toolbar_, id);
}

// --- ToolbarElement -----------------------------------------------------------

ToolbarElement::ToolbarElement() {
  // Made once and kept for the toolbar's life; Layout shows or hides it and fills its menu. Being
  // a drop-down, it opens that menu on a press.
  overflow_ = new ButtonElement(this);
  overflow_->has_drop_down_ = true;
  overflow_->SetVisible(false);
  AddChild(overflow_);
}

ToolbarElement::~ToolbarElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (ButtonElement*& b : buttons_) {
    // Each slot is cleared before its button is deleted, so nothing that runs during the deletion
    // can reach a dying button through the toolbar.
    ButtonElement* button = b;
    b = nullptr;
    delete button;
  }
  ButtonElement* overflow = overflow_;
  overflow_ = nullptr;
  delete overflow;
}

std::vector<ToolbarMenuItem> ToolbarElement::OverflowMenu() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<ToolbarMenuItem> menu;
  // Adds a separator only after a real entry, so none comes first and these calls never put two in
  // a row. Hidden items separator, A, separator, separator, B, separator end up as A, separator, B
  // once the tail is trimmed.
  const auto separate = [&menu] {
    if (!menu.empty() && menu.back().kind != ToolbarMenuItem::kSeparator)
      menu.push_back(ToolbarMenuItem{ToolbarMenuItem::kSeparator, 0, 0, ""});
  };
  // Starts at the first hidden item, so shown_count_ must be up to date before this is called.
  for (size_t i = static_cast<size_t>(shown_count_); i < items_.size(); ++i) {
    const ToolbarItem& item = items_[i];
    if (item.kind == ToolbarItem::kSeparator) {
      separate();
    } else if (item.kind == ToolbarItem::kDropDown) {
      separate();
      // A hidden drop-down is not nested: its entries are copied into this menu, set off by
      // separators.
      for (const ToolbarMenuItem& entry : item.menu) menu.push_back(entry);
      separate();
    } else if (item.command_id != 0) {
      menu.push_back(ToolbarMenuItem{ToolbarMenuItem::kCommand, item.command_id,
                                     item.flags & ToolbarItem::kDisabled, item.text});
    }
  }
  while (!menu.empty() && menu.back().kind == ToolbarMenuItem::kSeparator) menu.pop_back();
  return menu;
}

ButtonElement* ToolbarElement::button(int32_t index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Null for an index out of range, and also for a separator, which has no button.
  return index >= 0 && index < static_cast<int32_t>(buttons_.size()) ? buttons_[index] : nullptr;
}

void ToolbarElement::SetItems(std::vector<ToolbarItem> items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  items_ = std::move(items);
  // Buttons are reused by position, and only the surplus at the end is deleted. Both vectors must
  // have the same length before RefreshButton indexes them.
  while (buttons_.size() > items_.size()) {
    ButtonElement* button = buttons_.back();
    buttons_.pop_back();
    delete button;
  }
  buttons_.resize(items_.size(), nullptr);
  for (size_t i = 0; i < items_.size(); ++i) RefreshButton(static_cast<int32_t>(i));
  Invalidate();
  Layout();
}

void ToolbarElement::SetItemState(int32_t index, int32_t set, int32_t clear) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  int32_t& flags = items_[index].flags;
  // Only the low 16 bits can change, and clear wins over set. Flags 1 with set 2 and clear 1 give
  // 2; a bit in both set and clear ends up off.
  const int32_t updated = (flags | (set & 0xFFFF)) & ~(clear & 0xFFFF);
  if (updated == flags) return;
  flags = updated;
  RefreshButton(index);
  // The overflow menu holds copies of the flags, so a hidden item's change needs a rebuild. The
  // lengths do not depend on flags, so no layout is needed.
  if (index >= shown_count_) overflow_->menu_ = OverflowMenu();
}

void ToolbarElement::SetImage(int32_t index, const ImageRef& image) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index < 0) return;
  // Indexes skipped over get empty images. The image is only stored here; buttons pick it up in
  // RefreshButton, so images belong before SetItems.
  if (index >= static_cast<int32_t>(images_.size())) images_.resize(index + 1);
  images_[index] = image;
}

void ToolbarElement::RefreshButton(int32_t index) {
  const ToolbarItem& item = items_[index];
  ButtonElement*& slot = buttons_[index];
  // An item that became a separator loses the button it had; its empty slot tells Layout to place
  // nothing.
  if (item.kind == ToolbarItem::kSeparator) {
    ButtonElement* button = slot;
    slot = nullptr;
    delete button;
    return;
  }
  if (!slot) {
    slot = new ButtonElement(this);
    slot->vertical_ = vertical_;
    AddChild(slot);
  }
  ButtonElement* b = slot;
  b->text_ = item.text;
  // An index outside the stored images gives an empty image, and the button then paints its text.
  b->image_ = item.image_index >= 0 && item.image_index < static_cast<int32_t>(images_.size())
                  ? images_[item.image_index]
                  : ImageRef();
  b->command_id_ = item.command_id;
  b->has_drop_down_ = item.kind == ToolbarItem::kDropDown;
  b->menu_ = item.menu;
  // Only the disabled state follows the flag. A hot or pressed button keeps its state through a
  // refresh, and one no longer disabled goes back to normal.
  if (item.flags & ToolbarItem::kDisabled) b->SetState(ButtonElement::kDisabled);
  else if (b->state_ == ButtonElement::kDisabled) b->SetState(ButtonElement::kNormal);
  b->Invalidate();
}

void ToolbarElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const FontRef& font = UiResources::Get().GetFont(0);
  // The items' lengths along the bar, and whether they all fit.
  std::vector<int32_t> lengths(items_.size());
  // Starts at the leading margin of 2; the trailing 2 is taken off the length in the comparison
  // below.
  int32_t total = 2;
  for (size_t i = 0; i < items_.size(); ++i) {
    const ToolbarItem& item = items_[i];
    int32_t b;
    if (item.kind == ToolbarItem::kSeparator) {
      // A separator directly after another takes no room, so a run of them looks like one.
      b = i > 0 && items_[i - 1].kind == ToolbarItem::kSeparator ? 0 : 6;
    } else {
      const bool has_image = item.image_index >= 0 &&
                             item.image_index < static_cast<int32_t>(images_.size()) &&
                             !images_[item.image_index].IsNull();
      if (vertical_) b = 23;
      else if (has_image) b = 25;
      else b = MeasureText(item.text, font).width + 16;
      if (item.kind == ToolbarItem::kDropDown && !vertical_) b += ButtonElement::kArrowZone;
    }
    lengths[i] = std::max(b, 0);
    total += lengths[i];
  }
  const int32_t length = vertical_ ? height() : width();
  // An empty toolbar never overflows, not even when it is too short for its own margins.
  const bool overflows = !items_.empty() && total > length - 2;
  // Without room for everything, the overflow button takes the end.
  const int32_t overflow_length = vertical_ ? 16 : ButtonElement::kArrowZone + 6;
  // On a vertical bar 100 high the limit is 100 - 2 - 16 = 82. Five buttons of 23 need 117, more
  // than 98, and end at 25, 48, 71, 94 and 117, so three are shown.
  const int32_t limit = overflows ? length - 2 - overflow_length : length - 2;
  const auto place = [this](Element* button, int32_t p, int32_t b) {
    if (vertical_)
      button->SetBounds(Rect{2, p, std::max(width() - 4, 0), b});
    else
      button->SetBounds(Rect{p, 2, b, std::max(height() - 4, 0)});
  };
  int32_t p = 2;
  shown_count_ = static_cast<int32_t>(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    // The first item past the limit hides it and all after it.
    if (overflows && index < shown_count_ && p + lengths[i] > limit) shown_count_ = index;
    if (ButtonElement* button = buttons_[i]) {
      button->SetVisible(index < shown_count_);
      place(button, p, lengths[i]);
    }
    p += lengths[i];
  }
  overflow_->vertical_ = vertical_;
  // Must follow the loop, because the menu starts at the shown_count_ it settled.
  overflow_->menu_ = OverflowMenu();
  overflow_->SetVisible(overflows);
  // On a bar too short even for this button, it still starts after the leading margin.
  if (overflows) place(overflow_, std::max(limit, 2), overflow_length);
}

}  // namespace ui

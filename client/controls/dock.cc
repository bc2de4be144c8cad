/*
 * Arranges contents in a tree of cells: a split cell divides its rectangle between two children by
 * a percentage, and a leaf holds a pane with a tab strip above the shown content. A press on a tab
 * goes from the tab to the caption and through the listener to the pane, which switches the
 * content. The caption's tabs and the pane's entries are parallel lists, so an index must mean the
 * same in both. Dragged tabs are named by tokens in a list shared by the whole process. Removing a
 * content relies on the tree-change notification to drop its entry and tab.
 */
#include "client/controls/dock.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "client/controls/key_state.h"
#include "client/ui/key_codes.h"
#include "client/ui/theme_painter.h"
#include "client/ui/ui_resources.h"
#include "common/base/message_loop.h"

namespace ui {

namespace {

constexpr int32_t kCloseNormalImage = 103;
constexpr int32_t kCloseHotImage = 102;
constexpr Color kGreyText = 0xFF808080;
constexpr Color kPreviewOutline = 0xFFFF0000;  // blue

DockPreviewFactory g_preview_factory = nullptr;

// The tab drags in progress in this process.
struct LiveDrag {
  // Identifies the drag inside the data object; ResolveRecord looks the elements up by it.
  uint32_t token;
  // Weak, because the caption or the tab may be deleted while the drag is still running.
  Element::WeakRef caption;
  Element::WeakRef tab;
};
// The list is built on first use, which spares it from the order of static initialization.
std::vector<LiveDrag>& LiveDrags() {
  static std::vector<LiveDrag> drags;
  return drags;
}
// Token for the next drag. OnMouseDrag also reads it beforehand to know which records its own drag
// added.
uint32_t g_next_token = 1;

// Drops every record made since the given token was next. With first_token 5, records 5 and 6 go
// and record 4, from an outer drag, stays.
void ForgetDragsFrom(uint32_t first_token) {
  auto& drags = LiveDrags();
  drags.erase(std::remove_if(drags.begin(), drags.end(),
                             [&](const LiveDrag& d) { return d.token >= first_token; }),
              drags.end());
}

// Written into each drag record, because a token means something only in the process that issued
// it.
int32_t CurrentProcessId() { return static_cast<int32_t>(::getpid()); }

// Moves an element; one that keeps its rectangle, when force is set, is
// laid out all the same.
void PlaceElement(Element* element, const Rect& rect, bool force) {
  if (element->bounds() == rect) {
    if (force) element->Layout();
  } else {
    element->SetBounds(rect);
  }
}

// Unless both pointers are equal the first one is dereferenced, so it must not be null.
bool IsAncestorOrSelf(const Element* ancestor, const Element* element) {
  return ancestor == element || ancestor->HasDescendant(element);
}

}  // namespace

// Returns the former factory so that a caller can put it back. With a null factory SetPreview
// makes no window and the outline painted by the layout is the whole preview.
DockPreviewFactory SetDockPreviewFactory(DockPreviewFactory factory) {
  DockPreviewFactory old = g_preview_factory;
  g_preview_factory = factory;
  return old;
}

// Takes the distance to each edge as a percentage of the cell and picks the nearest edge below 20,
// else the centre. In a 200 by 100 cell at the origin the point (30, 10) gives left 15, top 10,
// right 85 and bottom 90, so the answer is the top with a distance of 10 pixels. The distance
// returned is in pixels, not percent.
DockDropSide ComputeDropSide(Point p, const Rect& cell) {
  // Guards the divisions below; a cell without area has no side to drop on.
  if (cell.width <= 0 || cell.height <= 0) return DockDropSide{};
  // 64 bits wide so that a pixel distance times 100 cannot overflow.
  const int64_t w = cell.width, h = cell.height;
  const int64_t left = (static_cast<int64_t>(p.x) - cell.x) * 100 / w;
  const int64_t top = (static_cast<int64_t>(p.y) - cell.y) * 100 / h;
  const int64_t right = (static_cast<int64_t>(cell.x) + w - p.x) * 100 / w;
  const int64_t bottom = (static_cast<int64_t>(cell.y) + h - p.y) * 100 / h;
  DockDropSide result{kDockCenter, 0};
  // The smallest percentage so far. Later edges must be strictly below it, so on a tie the order
  // left, top, right, bottom decides.
  int64_t value = 20;
  if (left < 20) {
    result = DockDropSide{kDockLeft, p.x - cell.x};
    value = left;
  }
  if (top < value) {
    result = DockDropSide{kDockTop, p.y - cell.y};
    value = top;
  }
  if (right < value) {
    result = DockDropSide{kDockRight, cell.right() - p.x};
    value = right;
  }
  if (bottom < value) result = DockDropSide{kDockBottom, cell.bottom() - p.y};
  return result;
}

// The bar is two pixels thick and straddles the dividing line. For a cell at x 0, 200 wide and
// split at 50 percent, the line is at 100 and the bar covers 99 and 100. At 0 percent the bar
// starts one pixel before the cell, which is why LayoutCell clamps the first child's size to 0.
Rect SplitterRect(const DockCell& cell) {
  const Rect& r = cell.rect;
  const int32_t b =
      static_cast<int32_t>(static_cast<int64_t>(cell.vertical ? r.height : r.width) * cell.percent / 100);
  return cell.vertical ? Rect{r.x, r.y + b - 1, r.width, std::min(r.height, 2)}
                       : Rect{r.x + b - 1, r.y, std::min(r.width, 2), r.height};
}

// Cuts only the tabs wider than the average, all to one limit. Widths 50, 100 and 200 in a space
// of 240 have the average 80; the narrow one keeps 50, the other two share 190 and get 95 each.
// When the limit falls under the least width, the least width wins and the sum may exceed the
// space; the caption then scrolls.
std::vector<int32_t> SqueezeTabWidths(const std::vector<int32_t>& preferred, int32_t width,
                                      int32_t least) {
  std::vector<int32_t> widths = preferred;
  if (preferred.empty()) return widths;
  int64_t sum = 0;
  for (int32_t w : preferred) sum += w;
  if (sum < width) return widths;
  const int32_t average = width / static_cast<int32_t>(preferred.size());
  int64_t narrow_sum = 0;
  int32_t wide = 0;
  for (int32_t w : preferred) {
    if (w > average) ++wide;
    else narrow_sum += w;
  }
  // No tab above the average: they all fit as they are.
  if (wide == 0) return widths;
  // Narrow tabs take at most the average each, so the share left for the wide ones is at least the
  // average and the cut below leaves narrow tabs alone.
  const auto limit =
      static_cast<int32_t>(std::max<int64_t>((width - narrow_sum) / wide, least));
  for (int32_t& w : widths) w = std::min(w, limit);
  return widths;
}

// --- DockImageButton ----------------------------------------------------------

DockImageButton::DockImageButton(Listener* listener, ImageRef normal, ImageRef hot, ImageRef pressed)
    : ButtonElement(nullptr), listener_(listener) {
  images_[kNormal] = std::move(normal);
  images_[kHot] = std::move(hot);
  images_[kPressed] = std::move(pressed);
}

// The low two bits of the state choose the picture; a state without a picture of its own shows the
// normal one.
const ImageRef& DockImageButton::ImageFor(int32_t state) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ImageRef& image = images_[state & 3];
  return image.IsNull() ? images_[kNormal] : image;
}

void DockImageButton::Click() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_) listener_->OnClick(this);
}

// Measured from the normal picture alone, so the button keeps its size when the state changes;
// PaintContent centres whichever picture is shown.
Size DockImageButton::GetPreferredSize() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return Size{images_[kNormal].width(), images_[kNormal].height()};
}

void DockImageButton::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const ImageRef& image = ImageFor(state());
  canvas.DrawImage(image, (width() - image.width()) / 2, (height() - image.height()) / 2);
}

void DockImageButton::OnMouseMove(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ButtonElement::OnMouseMove(event);
  // Hovering the close button marks its tab too.
  if (auto* tab = dynamic_cast<DockTabElement*>(parent())) tab->SetHot(true);
}

// --- DockTabElement -----------------------------------------------------------

DockTabElement::DockTabElement(DockCaptionElement* caption, const std::string& text,
                               const ImageRef& image)
    : caption_(caption),
      text_(text),
      image_(image),
      close_(this, UiResources::Get().GetImage(kCloseNormalImage),
             UiResources::Get().GetImage(kCloseHotImage),
             UiResources::Get().GetImage(kCloseHotImage)) {
  // The button is a member of the tab, not a heap object, so the parent must not delete it.
  close_.set_owned_by_parent(false);
  AddChild(&close_);
  // A drag that starts on the tab asks the caption for its data, which arrives in FillDataObject.
  set_drag_source(caption);
}

DockTabElement::~DockTabElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The animation holds a pointer to this tab and must go before the tab does.
  animation_.reset();
  RemoveChild(&close_);
}

// Repaints but does not resize: the new text gets its room at the caption's next LayoutTabs, which
// DockLayout::SetTitle calls itself.
void DockTabElement::SetText(const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (text == text_) return;
  text_ = text;
  Invalidate();
}

void DockTabElement::SetSelected(bool selected) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (selected == selected_) return;
  selected_ = selected;
  Invalidate();
}

void DockTabElement::SetHot(bool hot) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (hot == hot_) return;
  hot_ = hot;
  Invalidate();
}

int32_t DockTabElement::PreferredWidth() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A theme that reports no size for the tab part still leaves some padding, by way of the 20 by
  // 20 default.
  Size part = ThemePainter::Get()->GetPartSize(ThemePainter::kTab, ThemePainter::kNormal, 0);
  if (part.width <= 0) part = Size{20, 20};
  return part.width + image_.width() + MeasureText(text_, UiResources::Get().GetFont(0)).width + 6 +
         close_.GetPreferredSize().width;
}

int32_t DockTabElement::LeastWidth() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The text's room as Layout leaves it: the image, the margins and the
  // close button around three letters and the ellipsis.
  const int32_t text_x = image_.width() > 0 ? image_.width() + 7 : 4;
  // The 7 is the gap of 3 before the close button plus the margin of 4 after it, as in Layout. The
  // two methods must change together, or the shortest tab loses its letters.
  return text_x + MeasureText("Ааа\u2026", UiResources::Get().GetFont(0)).width + 7 +
         close_.GetPreferredSize().width;
}

// The close button sets the height of the tab, and through the pane's Layout that of the whole
// caption.
int32_t DockTabElement::PreferredHeight() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return close_.GetPreferredSize().height;
}

// Records the place the tab belongs at, then jumps or slides there. Code that needs the final
// position reads target(), since bounds() may be halfway through a slide.
void DockTabElement::PlaceAt(const Rect& target, bool animate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A repeated layout with the same result must not restart a running slide, so the tab is left
  // alone if it is on its way or already there.
  if (target == target_ && (animation_ || bounds() == target)) return;
  target_ = target;
  // Sliding needs the thread's loop; without one the tab goes at once.
  if (!animate || base::IoMessageLoop::Current() == nullptr) {
    animation_.reset();
    SetBounds(target);
    return;
  }
  // Starting from the present bounds lets a tab that is redirected in mid-slide go on from where
  // it is.
  start_ = bounds();
  // A tab not placed before grows up from the bottom edge: for the target at (100, 0), 80 by 20,
  // it starts at (100, 20), 80 by 0.
  if (start_.IsEmpty()) {
    start_ = Rect{target.x, target.y + target.height, target.width, 0};
    SetBounds(start_);
  }
  animation_ = std::make_unique<FadeAnimation>(this);
}

// Interpolates the four edges rather than the position and size. An edge going from 100 to 140 is
// at 120 at 50 percent. Sizes are clamped so that they cannot turn negative.
void DockTabElement::OnProgress(int32_t percent) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto mix = [percent](int32_t a, int32_t b) { return a + percent * (b - a) / 100; };
  const int32_t x = mix(start_.x, target_.x);
  const int32_t y = mix(start_.y, target_.y);
  const int32_t right = mix(start_.right(), target_.right());
  const int32_t bottom = mix(start_.bottom(), target_.bottom());
  SetBounds(Rect{x, y, std::max(right - x, 0), std::max(bottom - y, 0)});
}

void DockTabElement::OnFinished() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Lands exactly on the target whatever the last progress step was.
  SetBounds(target_);
  animation_.reset();  // the animation is done with its target by now
}

// Works inward from the right edge. In a tab 120 wide with a 16-wide button, the button starts at
// 100 and the text ends at 97; without an image the text starts at 4 and gets 93. A tab too narrow
// gives the text a width of 0.
void DockTabElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const Size close = close_.GetPreferredSize();
  close_.SetBounds(Rect{width() - close.width - 4, (height() - close.height) / 2, close.width,
                        close.height});
  image_rect_ = Rect{4, (height() - image_.height()) / 2, image_.width(), image_.height()};
  const int32_t text_x = image_.width() > 0 ? image_.width() + 7 : 4;
  text_rect_ = Rect{text_x, 0, std::max(close_.x() - 3 - text_x, 0), height()};
}

void DockTabElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Selection outranks hovering: a selected tab is drawn pressed even under the pointer.
  const int32_t state = selected_ ? ThemePainter::kPressed
                                  : hot_ ? ThemePainter::kHot : ThemePainter::kNormal;
  ThemePainter::Get()->DrawTab(canvas, state, Rect{0, 0, width(), height()});
  if (!image_.IsNull()) canvas.DrawImage(image_, image_rect_.x, image_rect_.y);
  canvas.DrawText(text_, UiResources::Get().GetFont(0), selected_ ? kBlack : kGreyText, text_rect_,
                  kTextSingleLine | kTextVCenter | kTextEndEllipsis | kTextNoPrefix);
}

// Any button first selects the tab and has the listener show its content, so the menu or the close
// request that follows concerns the visible one. Returns true only for a press that is neither
// right nor middle and that the tab has survived.
bool DockTabElement::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const int32_t index = caption_->IndexOf(this);
  if (index < 0) return false;
  // The listener's code may delete this tab, so after each call out the weak reference is asked
  // before members are touched again.
  WeakRef alive(this);
  caption_->SetActiveTab(index);
  caption_->listener()->TabActivated(index);
  if (!alive) return false;
  if (event.flags & kRightButton) {
    const Point screen = ClientToScreen(Point{event.x, event.y});
    caption_->listener()->ContextMenu(index, screen.x, screen.y);
    return false;
  }
  if (event.flags & kMiddleButton) {
    caption_->listener()->CloseRequest(index);
    return false;
  }
  // The pane, not the tab, takes the focus and hands it to the element that last had it.
  if (caption_->parent()) caption_->parent()->SetFocus();
  return alive.get() != nullptr;
}

bool DockTabElement::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Taken before the base class runs the drag, since FillDataObject draws tokens during that call.
  // It is a local because this object may be deleted by the time it is needed.
  const uint32_t first = g_next_token;
  const bool result = Element::OnMouseDrag(event);
  // The drag (if one ran) is over: its record names nothing any more. This
  // tab may be gone by now.
  ForgetDragsFrom(first);
  return result;
}

void DockTabElement::OnMouseUp(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetBounds(target_);
}
void DockTabElement::OnMouseMove(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetHot(true);
}
void DockTabElement::OnMouseLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetHot(false);
}

void DockTabElement::OnClick(DockImageButton*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Looked up at the time of the click, as tabs change places and keep no index of their own.
  const int32_t index = caption_->IndexOf(this);
  if (index >= 0) caption_->listener()->CloseRequest(index);
}

// --- DockCaptionElement -------------------------------------------------------

DockCaptionElement::DockCaptionElement(DockCaptionListener* listener) : listener_(listener) {
  // The caption takes drops itself to reorder its tabs; CanAccept turns away tabs of other
  // captions.
  set_drop_target(this);
}

DockCaptionElement::~DockCaptionElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The list is emptied before the tabs are deleted, so a call that comes back into the caption
  // meanwhile finds no dying tabs in it.
  std::vector<DockTabElement*> tabs;
  tabs.swap(tabs_);
  for (DockTabElement* tab : tabs) delete tab;
}

// Null for any index outside the list, which lets callers pass -1 for "no active tab".
DockTabElement* DockCaptionElement::tab(int32_t index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return index >= 0 && index < tab_count() ? tabs_[index] : nullptr;
}

int32_t DockCaptionElement::IndexOf(const DockTabElement* tab) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  return it == tabs_.end() ? -1 : static_cast<int32_t>(it - tabs_.begin());
}

// The index is clamped, so a too large one appends. The new tab is not selected; the caller does
// that through SetActiveTab.
void DockCaptionElement::AddTab(int32_t index, const std::string& text, const ImageRef& image) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  index = std::clamp(index, 0, tab_count());
  auto* tab = new DockTabElement(this, text, image);
  // The caption deletes its tabs itself, in RemoveTab and in the destructor; ownership by the
  // parent as well would delete them twice.
  tab->set_owned_by_parent(false);
  AddChild(tab);
  tabs_.insert(tabs_.begin() + index, tab);
  // Keeps the same tab active. With tab 2 active, an insertion at 1 makes it 3 and one at 3
  // changes nothing; -1 stays -1.
  if (active_ >= index) ++active_;
  LayoutTabs(true);
}

// Leaves no tab active when the active one goes; the pane picks the successor, as it must switch
// the content too.
void DockCaptionElement::RemoveTab(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockTabElement* tab = this->tab(index);
  if (!tab) return;
  // Out of the list before it is deleted, so that lookups made during the deletion no longer find
  // it.
  tabs_.erase(tabs_.begin() + index);
  if (active_ == index) active_ = -1;
  else if (active_ > index) --active_;
  delete tab;
  LayoutTabs(false);
}

// An index outside the tabs deselects all. The listener is not told, so the caller must show the
// matching content itself.
void DockCaptionElement::SetActiveTab(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (DockTabElement* old = tab(active_)) old->SetSelected(false);
  active_ = tab(index) ? index : -1;
  if (DockTabElement* now = tab(active_)) now->SetSelected(true);
  ScrollToActive();
}

// The target index counts after the removal: moving 0 to 2 in A, B, C, D gives B, C, A, D. If B
// was active its index goes from 1 to 0, and the two range tests below do that shift.
void DockCaptionElement::MoveTab(int32_t from, int32_t to) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!tab(from) || !tab(to) || from == to) return;
  DockTabElement* moved = tabs_[from];
  tabs_.erase(tabs_.begin() + from);
  tabs_.insert(tabs_.begin() + to, moved);
  if (active_ == from) active_ = to;
  else if (from < active_ && active_ <= to) --active_;
  else if (to <= active_ && active_ < from) ++active_;
  LayoutTabs(true);
  // Told after the tabs are in their new order; the pane makes the same move in its entries,
  // without which tabs would open the wrong contents.
  listener_->TabMoved(from, to);
}

void DockCaptionElement::LayoutTabs(bool animate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<int32_t> preferred;
  int32_t least = 0;
  for (DockTabElement* tab : tabs_) {
    preferred.push_back(tab->PreferredWidth());
    // One common minimum, the largest of the tabs' own, so that the limit suits even the tab with
    // the widest image.
    least = std::max(least, tab->LeastWidth());
  }
  const std::vector<int32_t> widths = SqueezeTabWidths(preferred, width(), least);
  int64_t total = 0;
  for (int32_t w : widths) total += w;
  // Keeps the strip from scrolling past its end: with 500 pixels of tabs in a caption of 300 the
  // scroll ranges from 0 to 200, and it is 0 when everything fits.
  scroll_ = static_cast<int32_t>(std::clamp<int64_t>(scroll_, 0, std::max<int64_t>(total - width(), 0)));
  int32_t x = -scroll_;
  for (size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i]->PlaceAt(Rect{x, 0, widths[i], height()}, animate);
    x += widths[i];
  }
}

void DockCaptionElement::ScrollToActive() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockTabElement* active = tab(active_);
  if (active == nullptr) return;
  // The target, not the bounds, because the tab may still be sliding.
  const Rect& at = active->target();
  int32_t scroll = scroll_;
  if (at.x < 0) {
    scroll += at.x;
  } else if (at.right() > width()) {
    // Scrolls just far enough to show the right end: in a width of 300 a tab from 280 to 360 needs
    // 60. The second bound stops once the tab's left edge reaches 0, so a tab wider than the
    // caption shows its beginning.
    scroll += std::min(at.right() - width(), at.x);
  }
  if (scroll == scroll_) return;
  scroll_ = scroll;
  LayoutTabs(false);
}

void DockCaptionElement::set_active(bool active) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (active == active_flag_) return;
  active_flag_ = active;
  Invalidate();
}

void DockCaptionElement::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parent()) parent()->SetFocus();
}

void DockCaptionElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without animation, so that tabs follow a resize at once; the active tab is then brought back
  // into view.
  LayoutTabs(false);
  ScrollToActive();
}

void DockCaptionElement::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ThemePainter::Get()->DrawTabFrame(canvas, Rect{0, 0, width(), height()}, ThemePainter::kSideBottom);
  // The pane with the focus has its bottom line in the highlight colour.
  if (active_flag_)
    canvas.FillRectColor(Rect{0, height() - 2, width(), 2}, SystemColor(kColorHighlight));
}

void DockCaptionElement::PaintChildren(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The active tab is painted last so that it lies over its neighbours.
  DockTabElement* active = tab(active_);
  for (Element* child : children()) {
    if (child != active && child->visible()) child->Paint(canvas);
  }
  if (active && active->visible()) active->Paint(canvas);
}

// Puts a plain record into the data object and keeps the elements on the live list. The index
// stored is the one the drag started from, which DragLeave uses to undo the moves.
void DockCaptionElement::FillDataObject(Element* element, DataObject* data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto* tab = dynamic_cast<DockTabElement*>(element);
  const uint32_t token = g_next_token++;
  LiveDrags().push_back(LiveDrag{token, GetWeakRef(), element->GetWeakRef()});
  const DockDragRecord record{CurrentProcessId(), token, IndexOf(tab)};
  data->SetRecord(&record, sizeof record);
}

bool DockCaptionElement::CanAccept(DataObject* data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCaptionElement* caption = nullptr;
  DockTabElement* tab = nullptr;
  DockDragRecord record;
  return DockLayout::ResolveRecord(data, &caption, &tab, &record) && caption == this;
}

void DockCaptionElement::DragEnter(const DropEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCaptionElement* caption = nullptr;
  DockTabElement* tab = nullptr;
  DockDragRecord record;
  if (DockLayout::ResolveRecord(event.data, &caption, &tab, &record) && caption == this)
    record_ = record;
}

// Reorders while the pointer moves, so there is nothing left for Drop to do. A neighbour gives way
// only once the pointer is in its far half: dragging tab 0 over a neighbour from 100 to 200 moves
// it at 150. This keeps a narrow tab from jumping back and forth over a wide one.
uint32_t DockCaptionElement::DragOver(const DropEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCaptionElement* caption = nullptr;
  DockTabElement* dragged = nullptr;
  DockDragRecord record;
  if (!DockLayout::ResolveRecord(event.data, &caption, &dragged, &record) || caption != this)
    return kDropNone;
  if (!record_) record_ = record;
  const int32_t from = IndexOf(dragged);
  for (int32_t i = 0; i < tab_count(); ++i) {
    if (i == from) continue;
    // Neighbours may still be sliding from the last move; their targets are what the next decision
    // must rest on.
    const Rect r = tabs_[i]->target();
    const int32_t middle = r.x + r.width / 2;
    const bool hit = i > from ? event.x >= middle && event.x < r.right()
                              : event.x >= r.x && event.x < middle;
    if (hit && event.y >= 0 && event.y < height()) {
      MoveTab(from, i);
      break;
    }
  }
  return kDropMove;
}

void DockCaptionElement::DragLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!record_) return;
  const DockDragRecord record = *record_;
  record_.reset();
  // The dragged tab goes back where it began (that place kept inside the
  // tabs there are now).
  for (const LiveDrag& drag : LiveDrags()) {
    if (drag.token != record.token) continue;
    auto* tab = dynamic_cast<DockTabElement*>(drag.tab.get());
    const int32_t from = IndexOf(tab);
    if (from < 0 || tab_count() == 0) return;
    // The clamp covers tabs closed during the drag: a start index of 4 with three tabs left
    // becomes 2.
    MoveTab(from, std::clamp(record.tab_index, 0, tab_count() - 1));
    return;
  }
}

uint32_t DockCaptionElement::Drop(const DropEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Forgetting the record makes the new order final, since DragLeave does nothing without one.
  record_.reset();
  return kDropMove;
}

// --- DockPaneElement ----------------------------------------------------------

DockPaneElement::DockPaneElement(DockLayout* layout)
    : layout_(layout), caption_(new DockCaptionElement(this)) {
  AddChild(caption_);
  // Hidden until the first tab is added; an empty pane shows just its background.
  caption_->SetVisible(false);
}

DockPaneElement::~DockPaneElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The tracker keeps a pointer to this pane as observer and would call into a deleted object.
  if (tracker_) tracker_->RemoveObserver(this);
  tracker_ = nullptr;
}

// Null outside the entries, so callers may pass current_ even when it is -1.
Element* DockPaneElement::content(int32_t index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return index >= 0 && index < entry_count() ? entries_[index].content : nullptr;
}

int32_t DockPaneElement::IndexOf(const Element* content) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (int32_t i = 0; i < entry_count(); ++i) {
    if (entries_[i].content == content) return i;
  }
  return -1;
}

// Appends, and shows the content only if it is the first. Any later one stays hidden behind the
// current tab until it is activated.
void DockPaneElement::AddTab(Element* content, const std::string& text, const ImageRef& image) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  caption_->SetVisible(true);
  // The entry precedes the tab and the child so that calls caused by those already find it under
  // its index.
  entries_.push_back(Entry{content, {}});
  caption_->AddTab(caption_->tab_count(), text, image);
  AddChild(content);
  content->SetVisible(false);
  if (entries_.size() == 1) {
    caption_->SetActiveTab(0);
    ShowEntry(0);
  }
  Layout();
}

void DockPaneElement::ActivateTab(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (index < 0 || index >= entry_count()) return;
  caption_->SetActiveTab(index);
  ShowEntry(index);
}

// Switches the visible content without touching the caption. The index -1 hides the current one
// and shows nothing.
void DockPaneElement::ShowEntry(int32_t index) {
  // Visibility is tested too, so a current content that was hidden meanwhile is shown again.
  if (index == current_ && index >= 0 && entries_[index].content->visible()) return;
  if (Element* shown = content(current_)) shown->SetVisible(false);
  current_ = index;
  if (Element* now = content(current_)) now->SetVisible(true);
  Layout();
}

// Tries the element that last had the focus in this tab, then the content, then the pane itself.
void DockPaneElement::SetFocus() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (current_ < 0) {
    Element::SetFocus();
    return;
  }
  if (Element* last = entries_[current_].last_focused.get()) {
    // The remembered element may live on in another part of the tree; the focus must not leave the
    // pane with it.
    if (HasDescendant(last)) {
      last->SetFocus();
      return;
    }
  }
  Element* shown = entries_[current_].content;
  if (shown->CanFocus()) shown->SetFocus();
  else Element::SetFocus();
}

void DockPaneElement::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockTabElement* first = caption_->tab(0);
  const int32_t h = first ? first->PreferredHeight() : 0;
  // The layout is forced so that children are laid out even when the pane's own layout leaves
  // their rectangles unchanged.
  PlaceElement(caption_, Rect{0, 0, width(), h}, true);
  if (Element* shown = content(current_))
    PlaceElement(shown, Rect{0, h, width(), std::max(height() - h, 0)}, true);
  Invalidate();
}

void DockPaneElement::PaintBackground(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (entries_.empty()) canvas.FillRectColor(Rect{0, 0, width(), height()}, SystemColor(kColorAppWorkspace));
}

// Ctrl+Tab goes to the next tab and Ctrl+Shift+Tab to the previous, wrapping at the ends: with
// three tabs, 2 is followed by 0 and 0 preceded by 2. The key counts as handled even with a single
// tab.
bool DockPaneElement::OnKeyDown(uint32_t key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (key != kKeyTab || !IsKeyHeld(kKeyControl) || entries_.empty()) return false;
  const int32_t n = entry_count();
  int32_t next;
  if (IsKeyHeld(kKeyShift)) next = current_ <= 0 ? n - 1 : current_ - 1;
  else next = current_ < 0 || current_ >= n - 1 ? 0 : current_ + 1;
  ActivateTab(next);
  return true;
}

void DockPaneElement::Watch(FocusTracker* tracker) {
  // The same tracker again must not add the pane as an observer twice.
  if (tracker == tracker_) return;
  if (tracker_) tracker_->RemoveObserver(this);
  tracker_ = tracker;
  if (tracker_) tracker_->AddObserver(this);
}

// The one place where entries are dropped: however a content leaves the pane, its entry and tab go
// here. It then follows the pane into or out of a host by changing trackers.
void DockPaneElement::OnTreeChanged(bool added, Element* parent, Element* element) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!added) {
    for (Entry& e : entries_) {
      // A remembered focus within the removed part is forgotten, so SetFocus does not return to
      // it.
      if (Element* last = e.last_focused.get(); last && IsAncestorOrSelf(element, last))
        e.last_focused = WeakRef();
    }
    // Contents are direct children; a removal deeper down yields -1 and changes no entry.
    const int32_t index = parent == this ? IndexOf(element) : -1;
    if (index >= 0) {
      const bool was_current = index == current_;
      entries_.erase(entries_.begin() + index);
      // The current index is right again before the caption's removal tells
      // this pane of the focus (which stores into the current entry).
      if (was_current) {
        current_ = -1;
      } else if (current_ > index) {
        --current_;
      }
      caption_->RemoveTab(index);
      if (was_current) {
        // Prefers the tab that moved into the gap, else the one before. Removing the last of three
        // gives 1; removing the only one gives -1, which clears the pane.
        const int32_t next = index < entry_count() ? index : index - 1;
        caption_->SetActiveTab(next);
        ShowEntry(next);
      }
      caption_->SetVisible(!entries_.empty());
      Layout();
    }
  }
  // Leaving the tree: no tracker any more; else the tracker of the host.
  const bool leaving = !added && IsAncestorOrSelf(element, this);
  HostWindow* host = leaving ? nullptr : GetHost();
  Watch(host ? host->GetFocusTracker() : nullptr);
  // The focus may already be in the new host, so the active state is worked out at once rather
  // than at the next change.
  if (tracker_) OnFocusChanged(nullptr, tracker_->focused());
}

void DockPaneElement::OnFocusChanged(Element*, Element* new_focus) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool inside = new_focus && IsAncestorOrSelf(this, new_focus);
  if (inside != active_) {
    active_ = inside;
    caption_->set_active(inside);
  }
  // The pane itself is not remembered; otherwise SetFocus would stop at the pane and not reach the
  // content.
  if (inside && current_ >= 0 && current_ < entry_count() && new_focus != this)
    entries_[current_].last_focused = new_focus->GetWeakRef();
}

void DockPaneElement::TabActivated(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ShowEntry(index);
}

// Repeats the caption's MoveTab on the entries, with the same meaning of the target index, so that
// both lists and both current indexes stay in step.
void DockPaneElement::TabMoved(int32_t from, int32_t to) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (from < 0 || to < 0 || from >= entry_count() || to >= entry_count()) return;
  const Entry moved = entries_[from];
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, moved);
  if (current_ == from) current_ = to;
  else if (from < current_ && current_ <= to) --current_;
  else if (to <= current_ && current_ < from) ++current_;
}

// Removes nothing by itself: the request goes to the layout's listener, and without one it has no
// effect.
void DockPaneElement::CloseRequest(int32_t index) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Element* c = content(index); c && layout_->listener()) layout_->listener()->OnCloseRequest(c);
}

void DockPaneElement::ContextMenu(int32_t index, int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Element* c = content(index); c && layout_->listener())
    layout_->listener()->OnContextMenu(c, screen_x, screen_y);
}

// --- DockLayout -----------------------------------------------------------------

DockLayout::DockLayout() {
  set_drop_target(this);
  // There is a root cell from the start, and Undock keeps it even when empty, so other methods
  // need no test for a missing tree.
  root_ = NewLeaf();
}

DockLayout::~DockLayout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  preview_window_.reset();
  DeleteCell(root_);
  root_ = nullptr;
}

DockCell* DockLayout::NewLeaf() {
  auto* cell = new DockCell;
  cell->pane = new DockPaneElement(this);
  AddChild(cell->pane);
  return cell;
}

// Deletes a whole subtree; null is accepted, which ends the recursion at the leaves. The dragged
// and active cells are cleared first so that no pointer to a deleted cell remains.
void DockLayout::DeleteCell(DockCell* cell) {
  if (!cell) return;
  if (cell == dragged_) dragged_ = nullptr;
  if (cell == active_) active_ = nullptr;
  DeleteCell(cell->first);
  DeleteCell(cell->second);
  delete cell->pane;  // leaves the layout as it goes
  delete cell;
}

// Puts a new split where the cell was and hangs the cell and a fresh leaf below it. The cell
// object itself survives, one level deeper, and may be a split, as when docking along the edge of
// the root. Returns the new leaf.
DockCell* DockLayout::SplitCell(DockCell* cell, int32_t side, int32_t percent) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!cell || side < kDockLeft || side > kDockBottom) return nullptr;
  percent = std::clamp(percent, 0, 100);
  auto* split = new DockCell;
  split->split = true;
  split->vertical = side == kDockTop || side == kDockBottom;
  // The argument is the new leaf's share, the stored value the first child's. Docking at the right
  // with 30 makes the leaf the second child and stores 70.
  split->percent = side == kDockRight || side == kDockBottom ? 100 - percent : percent;
  split->parent = cell->parent;
  split->rect = cell->rect;
  if (DockCell* p = cell->parent) (p->first == cell ? p->first : p->second) = split;
  else root_ = split;
  DockCell* leaf = NewLeaf();
  leaf->parent = split;
  cell->parent = split;
  if (side == kDockRight || side == kDockBottom) split->first = cell, split->second = leaf;
  else split->first = leaf, split->second = cell;
  // Laid out from the split itself: its rectangle is the old cell's.
  LayoutCell(split);
  return leaf;
}

DockCell* DockLayout::Dock(DockCell* cell, int32_t side, Element* content, const std::string& text,
                           const ImageRef& image, int32_t percent) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!cell || !content) return nullptr;
  // The centre adds a tab and needs a leaf; a split cell has no pane, and the test below refuses
  // it. The percentage counts only for a side.
  DockCell* target = side == kDockCenter ? cell : SplitCell(cell, side, percent);
  if (!target || !target->pane) return nullptr;
  target->pane->AddTab(content, text, image);
  return target;
}

std::vector<DockCell*> DockLayout::Leaves() const {
  std::vector<DockCell*> leaves;
  std::vector<DockCell*> stack{root_};
  while (!stack.empty()) {
    DockCell* cell = stack.back();
    stack.pop_back();
    if (!cell) continue;
    if (cell->split) {
      // Pushed second-first, so the first child is popped first and the leaves come out from left
      // to right and top to bottom.
      stack.push_back(cell->second);
      stack.push_back(cell->first);
    } else {
      leaves.push_back(cell);
    }
  }
  return leaves;
}

// Accepts a content or any element inside one, so a nested element finds its cell as well.
DockCell* DockLayout::FindContent(const Element* content) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!content) return nullptr;
  for (DockCell* cell : Leaves()) {
    for (int32_t i = 0; i < cell->pane->entry_count(); ++i) {
      if (IsAncestorOrSelf(cell->pane->content(i), content)) return cell;
    }
  }
  return nullptr;
}

// Describes where the content sits in terms that survive its undocking, for DockAt to restore it.
// It must be called before Undock, which may remove the cell.
std::optional<DockPlace> DockLayout::PlaceOf(const Element* content) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const DockCell* cell = FindContent(content);
  if (!cell) return std::nullopt;
  DockPlace place;
  // Climbs to the root and puts each step in front, so the path reads from the root down: the
  // second child of the root's first child is false, true.
  for (const DockCell* c = cell; c->parent; c = c->parent)
    place.path.insert(place.path.begin(), c->parent->second == c);
  const DockPaneElement* pane = cell->pane;
  // The same test as Undock's: does the cell outlive the content?
  if (pane->entry_count() > 1 || cell == root_ || cell == active_) {
    place.as_tab = true;
    for (int32_t i = 0; i < pane->entry_count(); ++i) {
      if (IsAncestorOrSelf(pane->content(i), content)) place.tab_index = i;
    }
    return place;
  }
  const DockCell* parent = cell->parent;
  const bool first = parent->first == cell;
  // Undocking moves the sibling into the parent's place, so the shortened path leads to the cell
  // that must be split again.
  place.path.pop_back();
  place.side = parent->vertical ? (first ? kDockTop : kDockBottom)
                                : (first ? kDockLeft : kDockRight);
  // The share of this cell, as SplitCell expects it: as second child of a split at 70 it is 30,
  // which docking at that side turns back into 70.
  place.percent = first ? parent->percent : 100 - parent->percent;
  return place;
}

DockCell* DockLayout::DockAt(const DockPlace& place, Element* content, const std::string& text,
                             const ImageRef& image) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCell* cell = root_;
  for (const bool second : place.path) {
    // The tree has changed since the place was taken and the path leads nowhere; nothing is
    // docked.
    if (!cell || !cell->split) return nullptr;
    cell = second ? cell->second : cell->first;
  }
  if (!cell || !content) return nullptr;
  if (!place.as_tab) return Dock(cell, place.side, content, text, image, place.percent);
  if (cell->split || !Dock(cell, kDockCenter, content, text, image, 0)) return nullptr;
  DockCaptionElement* caption = cell->pane->caption();
  // Dock appends, so the new tab is the last one and is then moved to its old index, clamped to
  // the tabs there are.
  const int32_t last = caption->tab_count() - 1;
  const int32_t index = std::clamp(place.tab_index, 0, last);
  if (index != last) caption->MoveTab(last, index);
  return cell;
}

std::vector<DockPaneElement*> DockLayout::Panes() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<DockPaneElement*> panes;
  for (DockCell* cell : Leaves()) {
    if (cell->pane->entry_count() > 0) panes.push_back(cell->pane);
  }
  return panes;
}

bool DockLayout::FocusNextPane(bool forward) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::vector<DockPaneElement*> panes = Panes();
  if (panes.empty()) return false;
  const auto n = static_cast<int32_t>(panes.size());
  int32_t current = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (panes[static_cast<size_t>(i)]->active()) current = i;
  }
  int32_t next;
  if (current < 0) next = forward ? 0 : n - 1;
  else next = (current + (forward ? 1 : n - 1)) % n;
  panes[static_cast<size_t>(next)]->SetFocus();
  return true;
}

// Takes the content out of its pane and, if the pane is left empty, folds the cell away so that
// its sibling fills the space.
void DockLayout::Undock(Element* content) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCell* cell = FindContent(content);
  if (!cell) return;
  DockPaneElement* pane = cell->pane;
  Element* entry = nullptr;
  for (int32_t i = 0; i < pane->entry_count(); ++i) {
    if (IsAncestorOrSelf(pane->content(i), content)) entry = pane->content(i);
  }
  if (!entry) return;
  // The pane's OnTreeChanged erases the entry and the tab during this call, so the count tested
  // next is already the new one.
  pane->RemoveChild(entry);
  // The root and the active cell stay even when empty. PlaceOf makes the same test beforehand, and
  // the two must agree.
  if (pane->entry_count() > 0 || cell == root_ || cell == active_) return;
  DockCell* parent = cell->parent;
  DockCell* sibling = parent->first == cell ? parent->second : parent->first;
  DockCell* grand = parent->parent;
  sibling->parent = grand;
  if (grand) (grand->first == parent ? grand->first : grand->second) = sibling;
  else root_ = sibling;
  parent->first = parent->second = nullptr;
  // The split is deleted directly and not through DeleteCell, so the pointers to it are cleared
  // here.
  if (dragged_ == parent) dragged_ = nullptr;
  if (active_ == parent) active_ = nullptr;
  DeleteCell(cell);
  delete parent;
  if (grand) LayoutCell(grand);
  else {
    root_->rect = Rect{};
    Layout();
  }
}

void DockLayout::SetTitle(Element* content, const std::string& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCell* cell = FindContent(content);
  if (!cell) return;
  for (int32_t i = 0; i < cell->pane->entry_count(); ++i) {
    if (!IsAncestorOrSelf(cell->pane->content(i), content)) continue;
    DockTabElement* tab = cell->pane->caption()->tab(i);
    if (!tab || tab->text() == text) return;
    tab->SetText(text);
    // The new text changes the preferred width and thereby the places of the other tabs.
    cell->pane->caption()->LayoutTabs(false);
    return;
  }
}

DockPaneElement* DockLayout::ActivateTab(Element* content) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCell* cell = FindContent(content);
  if (!cell) return nullptr;
  for (int32_t i = 0; i < cell->pane->entry_count(); ++i) {
    if (IsAncestorOrSelf(cell->pane->content(i), content)) cell->pane->ActivateTab(i);
  }
  return cell->pane;
}

// Gives each child its side of the splitter and descends. Without force, subtrees that keep their
// rectangle are skipped, which keeps a splitter drag cheap.
void DockLayout::LayoutCell(DockCell* cell, bool force) {
  if (!cell->split) {
    PlaceElement(cell->pane, cell->rect, force);
    return;
  }
  const Rect& r = cell->rect;
  const Rect s = SplitterRect(*cell);
  Rect a, b;
  if (cell->vertical) {
    a = Rect{r.x, r.y, r.width, std::max(s.y - r.y, 0)};
    b = Rect{r.x, s.bottom(), r.width, std::max(r.bottom() - s.bottom(), 0)};
  } else {
    a = Rect{r.x, r.y, std::max(s.x - r.x, 0), r.height};
    b = Rect{s.right(), r.y, std::max(r.right() - s.right(), 0), r.height};
  }
  for (auto [child, rect] : {std::pair{cell->first, a}, std::pair{cell->second, b}}) {
    // A leaf is placed all the same when its pane's bounds disagree with the cell, although the
    // cell's rectangle has not changed.
    if (!force && child->rect == rect && !(!child->split && child->pane->bounds() != rect)) continue;
    child->rect = rect;
    LayoutCell(child, force);
  }
  Invalidate();
}

void DockLayout::Layout() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Everything, also what keeps its place: a layout may come because the
  // tree was just shown in a host, and window elements make their windows
  // then.
  root_->rect = Rect{0, 0, width(), height()};
  LayoutCell(root_, true);
}

DockCell* DockLayout::SplitterAt(Point p) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<DockCell*> stack{root_};
  while (!stack.empty()) {
    DockCell* cell = stack.back();
    stack.pop_back();
    // A child lies inside its parent's rectangle, so a miss here rules out the whole subtree.
    if (!cell || !cell->split || !cell->rect.Contains(p.x, p.y)) continue;
    const Rect s = SplitterRect(*cell);
    // One pixel is added all round, so the two-pixel bar can be caught over four.
    if (Rect{s.x - 1, s.y - 1, s.width + 2, s.height + 2}.Contains(p.x, p.y)) return cell;
    stack.push_back(cell->second);
    stack.push_back(cell->first);
  }
  return nullptr;
}

Element* DockLayout::ChildAt(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The enlarged catch area overlaps the panes, so the layout claims the point before they do.
  // During a splitter drag it claims every point, as the pointer may run off the bar.
  if (dragged_ || SplitterAt(Point{x, y})) return this;
  return Element::ChildAt(x, y);
}

Cursor DockLayout::GetCursor(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The dragged splitter comes first, so the cursor keeps its shape when the pointer leaves the
  // bar.
  DockCell* cell = dragged_ ? dragged_ : SplitterAt(Point{x, y});
  if (!cell) return Element::GetCursor(x, y);
  return cell->vertical ? Cursor::kSizeNorthSouth : Cursor::kSizeWestEast;
}

void DockLayout::Paint(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Element::Paint(canvas);
  // The preview is drawn after the children, else the panes would cover it. It is kept in the
  // layout's own coordinates, hence the translation.
  if (preview_.IsEmpty()) return;
  SavedCanvasState saved(canvas);
  canvas.Translate(x(), y());
  canvas.IntersectClip(Rect{0, 0, width(), height()});
  canvas.FrameRect(preview_, kPreviewOutline);
}

void DockLayout::PaintContent(Canvas& canvas) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<DockCell*> stack{root_};
  while (!stack.empty()) {
    DockCell* cell = stack.back();
    stack.pop_back();
    if (!cell || !cell->split) continue;
    ThemePainter::Get()->DrawPart(canvas,
                                  cell->vertical ? ThemePainter::kSplitterVertical
                                                 : ThemePainter::kSplitterHorizontal,
                                  ThemePainter::kNormal, SplitterRect(*cell), 0);
    stack.push_back(cell->second);
    stack.push_back(cell->first);
  }
}

bool DockLayout::OnMouseDown(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if ((event.flags & kLeftButton) == 0) return false;
  // Null when the press misses the splitters; the press then counts as not handled.
  dragged_ = SplitterAt(Point{event.x, event.y});
  return dragged_ != nullptr;
}

bool DockLayout::OnMouseDrag(const MouseEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCell* cell = dragged_;
  if (!cell) return true;
  const Rect& r = cell->rect;
  const int64_t extent = cell->vertical ? r.height : r.width;
  if (extent <= 0) return true;  // a cell without size: nothing moves
  const int64_t along = cell->vertical ? event.y - r.y : event.x - r.x;
  // The pointer's position along the cell as a whole percentage: at x 200 in a cell from 100 to
  // 500 it is 25. The clamp holds it when the pointer leaves the cell.
  const auto percent = static_cast<int32_t>(std::clamp<int64_t>(along * 100 / extent, 0, 100));
  if (percent != cell->percent) {
    cell->percent = percent;
    LayoutCell(cell);
  }
  return true;
}

void DockLayout::OnMouseUp(const MouseEvent&) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  dragged_ = nullptr;
}

// Turns dragged data back into live elements. It requires the exact size, this process, a token on
// the live list, and a tab that still belongs to its caption. The outputs are written only on
// success.
bool DockLayout::ResolveRecord(DataObject* data, DockCaptionElement** caption, DockTabElement** tab,
                               DockDragRecord* record) {
  std::vector<uint8_t> blob;
  if (!data || !data->GetBlob(&blob) || blob.size() != sizeof(DockDragRecord)) return false;
  DockDragRecord r;
  // Copied rather than cast, because the byte vector is no DockDragRecord object.
  std::memcpy(&r, blob.data(), sizeof r);
  if (r.process_id != CurrentProcessId()) return false;
  for (const LiveDrag& drag : LiveDrags()) {
    if (drag.token != r.token) continue;
    auto* c = dynamic_cast<DockCaptionElement*>(drag.caption.get());
    auto* t = dynamic_cast<DockTabElement*>(drag.tab.get());
    if (!c || !t || c->IndexOf(t) < 0) return false;  // gone meanwhile
    *caption = c;
    *tab = t;
    *record = r;
    return true;
  }
  return false;
}

bool DockLayout::CanAccept(DataObject* data) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCaptionElement* caption = nullptr;
  DockTabElement* tab = nullptr;
  DockDragRecord record;
  // A tab of another layout resolves as well, since the list serves the whole process; the
  // ancestry test refuses it.
  return ResolveRecord(data, &caption, &tab, &record) && HasDescendant(tab);
}

// Descends to the leaf under the point and picks its side, unless an edge of the whole layout is
// far nearer. Returns null over a splitter or outside the root.
DockCell* DockLayout::FindDropCell(Point point, int32_t* side) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  *side = kDockNone;
  DockCell* cell = root_;
  while (cell && cell->split) {
    if (cell->first->rect.Contains(point.x, point.y)) cell = cell->first;
    else if (cell->second->rect.Contains(point.x, point.y)) cell = cell->second;
    else cell = nullptr;  // on a splitter
  }
  if (!cell || !cell->rect.Contains(point.x, point.y)) return nullptr;
  const DockDropSide at_cell = ComputeDropSide(point, cell->rect);
  if (at_cell.side == kDockNone) return nullptr;
  const DockDropSide at_root = ComputeDropSide(point, root_->rect);
  // The root wins when its edge is less than half as far as the cell's. At (10, 30) in a 60 by 400
  // cell in the corner of a 1000 by 800 root, the cell says top at 30 and the root left at 10, so
  // the root is chosen. A cell's centre has the distance 0 and never yields.
  if (at_root.side != kDockCenter && at_root.side != kDockNone &&
      static_cast<int64_t>(at_root.distance) * 2 < at_cell.distance) {
    *side = at_root.side;
    return root_;
  }
  *side = at_cell.side;
  return cell;
}

bool DockLayout::CheckDrop(DataObject* data, Point point, DockCell** cell, int32_t* side,
                           Element** content) {
  DockCaptionElement* caption = nullptr;
  DockTabElement* tab = nullptr;
  DockDragRecord record;
  if (!ResolveRecord(data, &caption, &tab, &record) || !HasDescendant(tab)) return false;
  auto* pane = dynamic_cast<DockPaneElement*>(caption->parent());
  if (!pane) return false;
  *content = pane->content(caption->IndexOf(tab));
  DockCell* source = FindContent(*content);
  *cell = FindDropCell(point, side);
  if (!*content || !source || !*cell) return false;
  // Dropping a pane's only tab on that same pane would change nothing; with two or more it can
  // split off.
  return *cell != source || source->pane->entry_count() >= 2;
}

uint32_t DockLayout::DragOver(const DropEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DockCell* cell = nullptr;
  int32_t side = kDockNone;
  Element* content = nullptr;
  if (!CheckDrop(event.data, Point{event.x, event.y}, &cell, &side, &content)) {
    SetPreview(Rect{});
    return kDropNone;
  }
  // The preview shows half of the cell, which matches the 50 percent that Drop docks with.
  Rect r = cell->rect;
  switch (side) {
    case kDockLeft:
      r.width /= 2;
      break;
    case kDockTop:
      r.height /= 2;
      break;
    case kDockRight:
      // Moved before the width shrinks, so an odd pixel goes to the preview: 101 wide at x 0
      // becomes 51 wide at x 50.
      r.x += r.width / 2;
      r.width -= r.width / 2;
      break;
    case kDockBottom:
      r.y += r.height / 2;
      r.height -= r.height / 2;
      break;
    default:
      break;
  }
  SetPreview(r);
  return kDropMove;
}

void DockLayout::DragLeave() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetPreview(Rect{});
}

uint32_t DockLayout::Drop(const DropEvent& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SetPreview(Rect{});
  DockCell* cell = nullptr;
  int32_t side = kDockNone;
  Element* content = nullptr;
  const Point point{event.x, event.y};
  if (!CheckDrop(event.data, point, &cell, &side, &content)) return kDropNone;
  DockCell* source = FindContent(content);
  const int32_t index = source->pane->IndexOf(content);
  // The tab is deleted by the undock, so its text and image are copied out first.
  DockTabElement* tab = source->pane->caption()->tab(index);
  const std::string text = tab ? tab->text() : std::string();
  const ImageRef image = tab ? tab->image() : ImageRef();
  Undock(content);
  // The undock may have removed cells: the drop cell is found anew.
  cell = FindDropCell(point, &side);
  if (!cell) cell = root_, side = kDockCenter;
  DockCell* docked = Dock(cell, side, content, text, image, 50);
  // A content added to a pane that has others starts hidden; this brings the dropped one to the
  // front.
  ActivateTab(content);
  (void)docked;
  return kDropMove;
}

void DockLayout::SetPreview(const Rect& rect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (rect == preview_) return;
  Invalidate();
  preview_ = rect;
  if (rect.IsEmpty()) {
    // Every empty rectangle is stored in one form, so that clearing again compares equal and
    // returns early.
    preview_ = Rect{};
    preview_window_.reset();
    return;
  }
  // Made at the first preview and then merely moved until the preview is cleared. It is placed in
  // screen coordinates, unlike the outline.
  if (!preview_window_ && g_preview_factory) preview_window_ = g_preview_factory();
  if (preview_window_) {
    const Point corner = ClientToScreen(Point{rect.x, rect.y});
    preview_window_->Place(Rect{corner.x, corner.y, rect.width, rect.height});
  }
  Invalidate();
}

}  // namespace ui

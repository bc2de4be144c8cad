/*
 * Drives toolbar elements directly and checks what comes out: mouse events are handed to the
 * buttons, and bounds, states and visibility are read back. Commands end up in a recording
 * listener shared by the toolbar tests through their fixture. Where a popup would run its nested
 * loop, a plain function is installed that keeps the items and answers at once. Expected widths
 * are computed from the measured captions, so they follow the font. The last test needs no toolbar
 * and checks the clamping of a point to the screens.
 */
#include "client/controls/toolbar.h"

#include <memory>
#include <string>
#include <vector>

#include "client/ui/ui_resources.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// Records the commands, and in `events` also when a popup's hold is taken
// and dropped.
struct Commands : ToolbarListener {
  void OnCommand(ToolbarElement*, int32_t id) override {
    ids.push_back(id);
    events.push_back("command " + std::to_string(id));
  }
  std::shared_ptr<void> HoldForPopup(ToolbarElement*) override {
    events.push_back("hold");
    // A shared pointer built from null with a deleter still owns something: it compares equal to
    // null, yet runs the deleter when its last copy goes. The deleter writes to this object, which
    // must therefore outlive the holds it gives out.
    return std::shared_ptr<void>(nullptr, [this](void*) { events.push_back("release"); });
  }
  std::vector<int32_t> ids;
  std::vector<std::string> events;
};

ToolbarItem Item(int32_t kind, int32_t id, int32_t image, std::string text = {}) {
  ToolbarItem item;
  item.kind = kind;
  item.command_id = id;
  item.image_index = image;
  item.text = std::move(text);
  return item;
}

// A toolbar 300 x 29 whose image 0 is a 16 x 16 picture.
class ToolbarTest : public testing::Test {
 protected:
  void SetUp() override {
    toolbar_.set_listener(&commands_);
    toolbar_.SetBounds(Rect{0, 0, 300, 29});
    // Items refer to images by index, so index 0 is filled before a test sets items that use it.
    toolbar_.SetImage(0, UiResources::Get().GetImage(kImageId));
  }
  static constexpr int32_t kImageId = 102;
  // Declared before the toolbar, so destroyed after it: the toolbar keeps only a raw pointer to
  // its listener.
  Commands commands_;
  ToolbarElement toolbar_;
};

TEST_F(ToolbarTest, ItemsAreLaidOutInARow) {
  // Without a loaded picture the buttons would fall back to their text, and the fixed sizes
  // expected below would mean nothing.
  ASSERT_GT(UiResources::Get().GetImage(kImageId).width(), 0);
  const FontRef& font = UiResources::Get().GetFont(0);
  const int32_t text = MeasureText("Печать", font).width;
  struct Case {
    const char* what;
    std::vector<ToolbarItem> items;
    std::vector<Rect> want;  // per item; empty for separators
  };
  // A row starts at x = 2. An image button takes 25, and the two adjacent separators take 6
  // together, so the drop-down starts at 2 + 25 + 6 = 33 and is 25 + 15 (the arrow zone) = 40
  // wide. A text button is its caption plus 16, a text drop-down its caption plus 16 + 15 = 31.
  // Index 7 was never given an image, hence the text width.
  const Case cases[] = {
      {"images, separators, drop-down",
       {Item(ToolbarItem::kButton, 1, 0), Item(ToolbarItem::kSeparator, 0, -1),
        Item(ToolbarItem::kSeparator, 0, -1), Item(ToolbarItem::kDropDown, 2, 0)},
       {Rect{2, 2, 25, 25}, Rect{}, Rect{}, Rect{33, 2, 40, 25}}},
      {"texts",
       {Item(ToolbarItem::kButton, 1, -1, "Печать"), Item(ToolbarItem::kDropDown, 2, -1, "Печать")},
       {Rect{2, 2, text + 16, 25}, Rect{2 + text + 16, 2, text + 31, 25}}},
      {"an image index without an image shows the text",
       {Item(ToolbarItem::kButton, 1, 7, "Печать")},
       {Rect{2, 2, text + 16, 25}}},
  };
  for (const Case& c : cases) {
    toolbar_.SetItems(c.items);
    for (size_t i = 0; i < c.want.size(); ++i) {
      ButtonElement* b = toolbar_.button(static_cast<int32_t>(i));
      // An empty rectangle in the table marks a separator, which keeps its index among the items
      // but has no button.
      if (c.want[i].IsEmpty()) {
        EXPECT_EQ(b, nullptr) << c.what << " " << i;
        continue;
      }
      ASSERT_NE(b, nullptr) << c.what << " " << i;
      EXPECT_EQ(b->bounds(), c.want[i]) << c.what << " " << i;
    }
  }
  // Vertical: 23 each, down the side.
  toolbar_.set_vertical(true);
  // Setting the direction only stores a flag, so the bounds and items are set again after it to
  // get a vertical layout.
  toolbar_.SetBounds(Rect{0, 0, 29, 300});
  toolbar_.SetItems({Item(ToolbarItem::kButton, 1, 0), Item(ToolbarItem::kSeparator, 0, -1),
                     Item(ToolbarItem::kDropDown, 2, 0)});
  EXPECT_EQ(toolbar_.button(0)->bounds(), (Rect{2, 2, 25, 23}));
  // 2 + 23 + 6 = 31: the separator takes 6 here too, and the drop-down gets no extra length for
  // its arrow.
  EXPECT_EQ(toolbar_.button(2)->bounds(), (Rect{2, 31, 25, 23}));
}

TEST_F(ToolbarTest, ItemStatesDisableAndEnable) {
  toolbar_.SetItems({Item(ToolbarItem::kButton, 1, 0), Item(ToolbarItem::kButton, 2, 0)});
  toolbar_.SetItemState(0, ToolbarItem::kDisabled, 0);
  EXPECT_EQ(toolbar_.button(0)->state(), ButtonElement::kDisabled);
  EXPECT_EQ(toolbar_.items()[0].flags, 2);
  // A disabled button takes no press.
  EXPECT_FALSE(toolbar_.button(0)->OnMouseDown(MouseEvent{MouseEvent::kDown, 3, 3, kLeftButton}));
  toolbar_.SetItemState(0, 0, ToolbarItem::kDisabled);
  EXPECT_EQ(toolbar_.button(0)->state(), ButtonElement::kNormal);
  // Outside the items: nothing; the masks are 16 bits.
  toolbar_.SetItemState(2, ToolbarItem::kDisabled, 0);
  toolbar_.SetItemState(-1, ToolbarItem::kDisabled, 0);
  // The bit above the low 16 is cut off, which leaves 4. That is not the disabled bit, so only the
  // stored flags are compared.
  toolbar_.SetItemState(1, 0x10000 | 4, 0);
  EXPECT_EQ(toolbar_.items()[1].flags, 4);
  toolbar_.SetImage(-3, ImageRef());
}

TEST_F(ToolbarTest, AClickNeedsTheReleaseInside) {
  toolbar_.SetItems({Item(ToolbarItem::kButton, 7, 0)});
  ButtonElement* b = toolbar_.button(0);
  struct Case {
    const char* what;
    std::vector<Point> drags;
    Point release;
    bool clicked;
    int32_t state_after;
  };
  const Case cases[] = {
      {"press and release", {}, {5, 5}, true, ButtonElement::kHot},
      {"dragged out", {{40, 5}}, {40, 5}, false, ButtonElement::kNormal},
      {"out and back in", {{40, 5}, {5, 5}}, {5, 5}, true, ButtonElement::kHot},
  };
  // The button spans x from 2 to 27, so 5 is inside and 40 outside. A click depends on where the
  // release falls, not on the path: leaving and coming back still counts. After a release inside,
  // the pointer is still over the button, which therefore ends hot rather than normal.
  for (const Case& c : cases) {
    commands_.ids.clear();
    // The cases share one button, and a clicked one is left hot.
    b->SetState(ButtonElement::kNormal);
    ASSERT_TRUE(b->OnMouseDown(MouseEvent{MouseEvent::kDown, 5, 5, kLeftButton})) << c.what;
    EXPECT_EQ(b->state(), ButtonElement::kPressed);
    for (const Point& p : c.drags) b->OnMouseDrag(MouseEvent{MouseEvent::kDrag, p.x, p.y, kLeftButton, 5, 5});
    b->OnMouseUp(MouseEvent{MouseEvent::kUp, c.release.x, c.release.y, kLeftButton});
    EXPECT_EQ(commands_.ids, c.clicked ? std::vector<int32_t>{7} : std::vector<int32_t>{}) << c.what;
    EXPECT_EQ(b->state(), c.state_after) << c.what;
  }
  // Hover and leave.
  b->SetState(ButtonElement::kNormal);
  b->OnMouseMove(MouseEvent{MouseEvent::kMove, 5, 5});
  EXPECT_EQ(b->state(), ButtonElement::kHot);
  b->OnMouseLeave();
  EXPECT_EQ(b->state(), ButtonElement::kNormal);
}

// The popup the overflow button shows: its items kept, the answer given.
struct OverflowPopup {
  // Static because the runner is a plain function pointer and can carry no object. The items are
  // copied, so they can be examined after the popup has returned.
  static inline std::vector<ToolbarMenuItem> shown;
  static inline int32_t answer = 0;
  static int32_t Run(const std::vector<ToolbarMenuItem>& items, Point, bool) {
    shown = items;
    return answer;
  }
};

TEST_F(ToolbarTest, ItemsThatDoNotFitAreListedByTheOverflowButton) {
  const FontRef& font = UiResources::Get().GetFont(0);
  const int32_t print = MeasureText("Печать", font).width + 16;
  ToolbarItem window = Item(ToolbarItem::kDropDown, 0, -1, "Окно");
  window.menu = {ToolbarMenuItem{ToolbarMenuItem::kCommand, 31, 0, "Закрыть"},
                 ToolbarMenuItem{ToolbarMenuItem::kCommand, 32, ToolbarMenuItem::kDisabled,
                                 "Переименовать"}};
  // Same sum as for a text button, plus the arrow zone.
  const int32_t drop_down = MeasureText("Окно", font).width + 16 + ButtonElement::kArrowZone;
  // 2 + 25 + 25 + 6 + drop-down + print + 2: the whole row.
  const int32_t whole = 2 + 25 + 25 + 6 + drop_down + print + 2;
  const ToolbarMenuItem separator{ToolbarMenuItem::kSeparator, 0, 0, ""};
  struct Case {
    const char* what;
    int32_t width;
    int32_t shown;
    std::vector<ToolbarMenuItem> menu;
  };
  // The shown count includes separators: with 3 shown, the two images and the separator stay. In
  // the last case the width is 74 and both images would end at 52, yet the second is hidden
  // because the overflow button needs room at the end as well. Its entry has an empty text, as the
  // item has no caption. The hidden separator and the one that sets off the drop-down's commands
  // appear as one, and a list neither starts nor ends with a separator.
  const Case cases[] = {
      {"everything fits", whole, 5, {}},
      {"the last button is listed", whole - 1, 4, {{ToolbarMenuItem::kCommand, 4, 0, "Печать"}}},
      {"a drop-down gives its commands", 2 + 25 + 25 + 6 + 21 + 2 + 10, 3,
       {{ToolbarMenuItem::kCommand, 31, 0, "Закрыть"},
        {ToolbarMenuItem::kCommand, 32, ToolbarMenuItem::kDisabled, "Переименовать"},
        separator,
        {ToolbarMenuItem::kCommand, 4, 0, "Печать"}}},
      {"only the first image fits", 2 + 25 + 25 + 21 + 1, 1,
       {{ToolbarMenuItem::kCommand, 2, ToolbarItem::kDisabled, ""},
        separator,
        {ToolbarMenuItem::kCommand, 31, 0, "Закрыть"},
        {ToolbarMenuItem::kCommand, 32, ToolbarMenuItem::kDisabled, "Переименовать"},
        separator,
        {ToolbarMenuItem::kCommand, 4, 0, "Печать"}}},
  };
  toolbar_.SetItems({Item(ToolbarItem::kButton, 1, 0), Item(ToolbarItem::kButton, 2, 0),
                     Item(ToolbarItem::kSeparator, 0, -1), window,
                     Item(ToolbarItem::kButton, 4, -1, "Печать")});
  // Both flag enums use 2 for disabled, so the item's flag is expected unchanged in the menu
  // entry.
  toolbar_.SetItemState(1, ToolbarItem::kDisabled, 0);
  const PopupMenuRunner old_runner = SetPopupMenuRunner(&OverflowPopup::Run);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resizing alone must redo the layout; the items are not set again between cases.
    toolbar_.SetBounds(Rect{0, 0, c.width, 29});
    EXPECT_EQ(toolbar_.shown_count(), c.shown);
    ButtonElement* overflow = toolbar_.overflow_button();
    EXPECT_EQ(overflow->visible(), c.shown < 5);
    for (int32_t i = 0; i < 5; ++i) {
      if (ButtonElement* b = toolbar_.button(i)) {
        EXPECT_EQ(b->visible(), i < c.shown) << i;
        // What is shown lies on the bar, before the overflow button.
        if (i < c.shown && overflow->visible()) {
          EXPECT_LE(b->bounds().right(), overflow->bounds().x);
        }
      }
    }
    const std::vector<ToolbarMenuItem> menu = toolbar_.OverflowMenu();
    // Fatal on a mismatch, since the loop below indexes both lists by the same position.
    ASSERT_EQ(menu.size(), c.menu.size());
    for (size_t i = 0; i < menu.size(); ++i) {
      EXPECT_EQ(menu[i].kind, c.menu[i].kind) << i;
      EXPECT_EQ(menu[i].command_id, c.menu[i].command_id) << i;
      EXPECT_EQ(menu[i].flags, c.menu[i].flags) << i;
      EXPECT_EQ(menu[i].text, c.menu[i].text) << i;
    }
    if (!overflow->visible()) continue;
    EXPECT_EQ(overflow->bounds().right(), c.width - 2);
    EXPECT_TRUE(overflow->has_drop_down());
    // A command chosen from the overflow goes to the listener, under the
    // hold the listener took as the list opened.
    commands_.ids.clear();
    commands_.events.clear();
    // Command 4 belongs to the last item, which is hidden in each case that gets this far.
    OverflowPopup::answer = 4;
    // The press itself runs the popup, so the command has been delivered by the time this call
    // returns; no release is sent.
    overflow->OnMouseDown(MouseEvent{MouseEvent::kDown, 3, 3, kLeftButton});
    EXPECT_EQ(OverflowPopup::shown.size(), c.menu.size());
    EXPECT_EQ(commands_.ids, std::vector<int32_t>{4});
    EXPECT_EQ(commands_.events, (std::vector<std::string>{"hold", "command 4", "release"}));
  }
  // A hidden button's new state shows in the list; dismissed, the list
  // drops its hold all the same.
  toolbar_.SetItemState(4, ToolbarItem::kDisabled, 0);
  OverflowPopup::answer = 0;
  commands_.events.clear();
  toolbar_.overflow_button()->OnMouseDown(MouseEvent{MouseEvent::kDown, 3, 3, kLeftButton});
  EXPECT_EQ(commands_.events, (std::vector<std::string>{"hold", "release"}));
  ASSERT_FALSE(OverflowPopup::shown.empty());
  // The previous list ended with flags 0, so this also shows that the list was built anew.
  EXPECT_EQ(OverflowPopup::shown.back().flags, ToolbarMenuItem::kDisabled);
  // Wide again: everything back on the bar.
  toolbar_.SetBounds(Rect{0, 0, 600, 29});
  EXPECT_FALSE(toolbar_.overflow_button()->visible());
  EXPECT_TRUE(toolbar_.button(4)->visible());
  // Nothing to list: no overflow button, however short the bar.
  toolbar_.SetItems({});
  toolbar_.SetBounds(Rect{0, 0, 1, 29});
  EXPECT_FALSE(toolbar_.overflow_button()->visible());
  SetPopupMenuRunner(old_runner);
}

TEST(ClampToScreensTest, OnlyXIsPulledBackToTheNearestScreen) {
  const std::vector<Rect> two{Rect{0, 0, 1920, 1080}, Rect{1920, 0, 1280, 1024}};
  struct Case {
    Point in, want;
  };
  // The screens cover x from 0 to 1920 and from 1920 to 3200, so 3300 comes back to 3200. The
  // fourth point keeps its y of 2000 although no screen reaches that far down. The last lies on no
  // screen, as 1050 is below 1024, but its x needs no change.
  const Case cases[] = {
      {{100, 100}, {100, 100}},      // on a screen
      {{3000, 500}, {3000, 500}},    // on the second
      {{3300, 500}, {3200, 500}},    // beyond the right-most edge
      {{-50, 2000}, {0, 2000}},      // left of and below the first
      {{2500, 1050}, {2500, 1050}},  // under the shorter second screen, x inside it
  };
  for (const Case& c : cases) EXPECT_EQ(ClampToScreens(c.in, two), c.want) << c.in.x << "," << c.in.y;
  EXPECT_EQ(ClampToScreens(Point{-5, -5}, {}), (Point{-5, -5}));
}

}  // namespace
}  // namespace ui

#include "client/controls/dock.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/controls/key_state.h"
#include "client/ui/data_object.h"
#include "client/ui/drop_target.h"
#include "client/ui/key_codes.h"
#include "client/ui/ui_resources.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/fake_ticks.h"

namespace ui {
namespace {

TEST(DockGeometryTest, DropSides) {
  const Rect cell{100, 50, 400, 200};
  struct Case {
    const char* what;
    Point point;
    int32_t side, distance;
  };
  const Case cases[] = {
      {"19 % from the left", {100 + 79, 150}, kDockLeft, 79},
      {"20 % from the left", {100 + 80, 150}, kDockCenter, 0},
      {"the middle", {300, 150}, kDockCenter, 0},
      {"near the top", {300, 60}, kDockTop, 10},
      {"near the right", {495, 150}, kDockRight, 5},
      {"near the bottom", {300, 245}, kDockBottom, 5},
      // 10 % from the left and 10 % from the top: the earlier side stays.
      {"a tie of left and top", {140, 70}, kDockLeft, 40},
      {"nearer the top than the left", {150, 55}, kDockTop, 5},
  };
  for (const Case& c : cases) {
    const DockDropSide got = ComputeDropSide(c.point, cell);
    EXPECT_EQ(got.side, c.side) << c.what;
    EXPECT_EQ(got.distance, c.distance) << c.what;
  }
  // A cell without size offers no side.
  EXPECT_EQ(ComputeDropSide(Point{0, 0}, Rect{0, 0, 0, 100}).side, kDockNone);
  EXPECT_EQ(ComputeDropSide(Point{0, 0}, Rect{0, 0, 100, 0}).side, kDockNone);
}

TEST(DockGeometryTest, TabSqueeze) {
  struct Case {
    std::vector<int32_t> preferred;
    int32_t width;
    std::vector<int32_t> want;
    int32_t least = 0;
  };
  const Case cases[] = {
      {{60, 60, 200, 200, 200}, 500, {60, 60, 126, 126, 126}},
      // Too many to fit: each keeps its least width, or less when it asks
      // for less.
      {{100, 100, 100, 100}, 200, {70, 70, 70, 70}, 70},
      {{30, 100, 100}, 100, {30, 50, 50}, 50},
      {{100, 100, 100, 100, 100}, 500, {100, 100, 100, 100, 100}},  // none above the average
      {{150, 150, 150, 150}, 500, {125, 125, 125, 125}},
      {{60, 70}, 500, {60, 70}},  // room enough
      {{60, 70}, 0, {0, 0}},      // no room at all
      {{}, 100, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SqueezeTabWidths(c.preferred, c.width, c.least), c.want);
}

struct NoCaptionListener : DockCaptionListener {
  void TabActivated(int32_t) override {}
  void TabMoved(int32_t, int32_t) override {}
  void CloseRequest(int32_t) override {}
  void ContextMenu(int32_t, int32_t, int32_t) override {}
};

// Forty windows in a pane: every tab keeps a few letters of its title
// beside its close button, and the strip scrolls so that the active tab
// is whole in view, wherever it is and when the pane narrows.
TEST(DockCaptionTest, FortyTabsKeepTheirLettersAndTheActiveOneIsInView) {
  NoCaptionListener listener;
  DockCaptionElement caption(&listener);
  caption.SetBounds(Rect{0, 0, 800, 20});
  for (int32_t i = 0; i < 40; ++i) caption.AddTab(i, "Таблица значений " + std::to_string(i), {});
  const int32_t letters = MeasureText("Таб\u2026", UiResources::Get().GetFont(0)).width;
  const auto in_view = [&](int32_t index) {
    const Rect& at = caption.tab(index)->target();
    return at.x >= 0 && at.right() <= caption.width();
  };
  for (int32_t i = 0; i < 40; ++i) {
    DockTabElement* tab = caption.tab(i);
    EXPECT_GE(tab->target().width, letters + tab->close_button()->GetPreferredSize().width + 8) << i;
  }
  for (const int32_t index : {39, 0, 20, 38, 1}) {
    SCOPED_TRACE(index);
    caption.SetActiveTab(index);
    EXPECT_TRUE(in_view(index));
    // The tabs run on one after another.
    for (int32_t i = 1; i < 40; ++i)
      EXPECT_EQ(caption.tab(i)->target().x, caption.tab(i - 1)->target().right());
  }
  EXPECT_EQ(caption.tab(0)->target().x, -caption.scroll());
  caption.SetBounds(Rect{0, 0, 300, 20});
  EXPECT_TRUE(in_view(1));
  // Room for all again: no scrolling.
  while (caption.tab_count() > 2) caption.RemoveTab(caption.tab_count() - 1);
  EXPECT_EQ(caption.scroll(), 0);
  EXPECT_EQ(caption.tab(0)->target().x, 0);
}

TEST(DockCaptionTest, NewTabsSlideUpIntoPlace) {
  test_support::FakeTicks ticks;
  base::IoMessageLoop loop;
  NoCaptionListener listener;
  DockCaptionElement caption(&listener);
  caption.SetBounds(Rect{0, 0, 400, 20});
  caption.AddTab(0, "Журнал", {});
  DockTabElement* tab = caption.tab(0);
  const Rect target = tab->target();
  ASSERT_EQ(target.height, 20);
  // It starts as a line at the bottom of its place ...
  EXPECT_EQ(tab->bounds(), (Rect{target.x, 20, target.width, 0}));
  test_support::FakeTicks::Advance(75);
  loop.DoWork();
  loop.DoWork();
  // ... is half way up after half the time (the steps come every 50 ms) ...
  EXPECT_GT(tab->bounds().height, 0);
  EXPECT_LT(tab->bounds().height, 20);
  test_support::FakeTicks::Advance(100);
  loop.DoWork();
  loop.DoWork();
  // ... and in place when the 150 ms are up.
  EXPECT_EQ(tab->bounds(), target);
}

// Which modifier keys the test holds.
struct HeldKeys {
  static inline bool shift = false;
  static inline bool control = false;
  static bool Source(uint32_t key) {
    return (key == kKeyShift && shift) || (key == kKeyControl && control);
  }
};

struct Requests : DockLayoutListener {
  void OnCloseRequest(Element* content) override { closed.push_back(content); }
  void OnContextMenu(Element*, int32_t, int32_t) override {}
  std::vector<Element*> closed;
};

// A layout of 600 x 400 in a root element.
class DockTest : public testing::Test {
 protected:
  void SetUp() override {
    old_source_ = SetKeyStateSource(&HeldKeys::Source);
    HeldKeys::shift = HeldKeys::control = false;
    layout_ = new DockLayout;
    layout_->set_listener(&requests_);
    root_.AddChild(layout_);
    layout_->SetBounds(Rect{0, 0, 600, 400});
  }
  void TearDown() override { SetKeyStateSource(old_source_); }

  Element* View(const std::string& name) {
    auto* view = new Element;
    names_[view] = name;
    return view;
  }
  DockPaneElement* PaneOf(Element* content) {
    DockCell* cell = layout_->FindContent(content);
    return cell ? cell->pane : nullptr;
  }
  // The data of a drag of a content's tab, as its caption fills it.
  base::RefPtr<DataObject> DragData(Element* content) {
    DockPaneElement* pane = PaneOf(content);
    DockCaptionElement* caption = pane->caption();
    auto data = DataObject::Create();
    caption->FillDataObject(caption->tab(pane->IndexOf(content)), data.get());
    return data;
  }
  std::vector<std::string> Tabs(DockPaneElement* pane) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < pane->caption()->tab_count(); ++i)
      texts.push_back(pane->caption()->tab(i)->text());
    return texts;
  }

  KeyStateSource old_source_ = nullptr;
  Requests requests_;
  Element root_;
  DockLayout* layout_ = nullptr;
  std::map<Element*, std::string> names_;
};

TEST_F(DockTest, SplitsGiveTheNewPaneItsShare) {
  DockCell* root = layout_->GetRoot();
  DockCell* right = layout_->SplitCell(root, kDockRight, 30);
  DockCell* split = layout_->GetRoot();
  ASSERT_TRUE(split->split);
  EXPECT_FALSE(split->vertical);
  EXPECT_EQ(split->percent, 70);
  EXPECT_EQ(split->first, root);
  EXPECT_EQ(split->second, right);
  // 600 x 70 % = 420: the splitter at 419, 2 wide.
  EXPECT_EQ(SplitterRect(*split), (Rect{419, 0, 2, 400}));
  EXPECT_EQ(root->rect, (Rect{0, 0, 419, 400}));
  EXPECT_EQ(right->rect, (Rect{421, 0, 179, 400}));
  EXPECT_EQ(right->pane->bounds(), right->rect);

  // A vertical split of a cell 101 pixels high at 50 %.
  DockCell cell;
  cell.split = true;
  cell.vertical = true;
  cell.rect = Rect{10, 20, 50, 101};
  EXPECT_EQ(SplitterRect(cell), (Rect{10, 69, 50, 2}));
  DockCell* top = layout_->SplitCell(right, kDockTop, 40);
  EXPECT_EQ(top->parent->first, top);
  EXPECT_EQ(top->parent->percent, 40);
}

TEST_F(DockTest, UndockingTheLastTabLetsTheSiblingTakeItsPlace) {
  Element* a = View("a");
  Element* b = View("b");
  layout_->Dock(layout_->GetRoot(), kDockCenter, a, "Объекты", {}, 50);
  DockCell* right = layout_->Dock(layout_->GetRoot(), kDockRight, b, "События", {}, 50);
  ASSERT_NE(right, nullptr);
  // A splitter held while its cell goes is forgotten.
  const Rect s = SplitterRect(*layout_->GetRoot());
  ASSERT_TRUE(layout_->OnMouseDown(MouseEvent{MouseEvent::kDown, s.x, 100, kLeftButton}));
  EXPECT_NE(layout_->dragged_splitter(), nullptr);
  layout_->Undock(b);
  EXPECT_EQ(layout_->dragged_splitter(), nullptr);
  EXPECT_FALSE(layout_->GetRoot()->split);
  EXPECT_EQ(layout_->GetRoot()->rect, (Rect{0, 0, 600, 400}));
  EXPECT_EQ(PaneOf(a)->bounds(), (Rect{0, 0, 600, 400}));
  EXPECT_EQ(b->parent(), nullptr);  // not deleted: the caller's
  delete b;
  // The root's last tab leaves an empty pane behind.
  layout_->Undock(a);
  EXPECT_EQ(layout_->GetRoot()->pane->entry_count(), 0);
  delete a;
  // Not docked: nothing.
  Element stray;
  layout_->Undock(&stray);
  layout_->SetTitle(&stray, "x");
  EXPECT_EQ(layout_->ActivateTab(&stray), nullptr);
}

// The split tree as text: "h70(..,..)" a side-by-side split whose first
// child has 70 %, "v.." a stacked one, "[a,b]" a pane's tabs; each leaf
// with its rectangle.
std::string Describe(const DockCell* cell, std::map<Element*, std::string>& names) {
  if (cell->split)
    return (cell->vertical ? "v" : "h") + std::to_string(cell->percent) + "(" +
           Describe(cell->first, names) + "," + Describe(cell->second, names) + ")";
  std::string text = "[";
  for (int32_t i = 0; i < cell->pane->entry_count(); ++i)
    text += (i > 0 ? "," : "") + names[cell->pane->content(i)];
  const Rect& r = cell->rect;
  return text + "]@" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
         std::to_string(r.width) + "x" + std::to_string(r.height);
}

TEST_F(DockTest, AnUndockedContentGoesBackToItsPlace) {
  struct Case {
    const char* what;
    // Docks a, b, c, d (as the case needs) and answers the one that goes.
    Element* (*build)(DockLayout* layout, Element* const* views);
  };
  const Case cases[] = {
      {"a column at the left of the whole layout",
       [](DockLayout* l, Element* const* v) {
         l->Dock(l->GetRoot(), kDockCenter, v[1], "b", {}, 0);
         l->Dock(l->GetRoot(), kDockBottom, v[2], "c", {}, 26);
         return l->Dock(l->GetRoot(), kDockLeft, v[0], "a", {}, 19) ? v[0] : nullptr;
       }},
      {"the right part of a stacked split's top",
       [](DockLayout* l, Element* const* v) {
         l->Dock(l->GetRoot(), kDockCenter, v[1], "b", {}, 0);
         DockCell* bottom = l->Dock(l->GetRoot(), kDockBottom, v[2], "c", {}, 30);
         l->Dock(bottom, kDockRight, v[3], "d", {}, 40);
         return l->Dock(l->FindContent(v[1]), kDockRight, v[0], "a", {}, 35) ? v[0] : nullptr;
       }},
      {"above a split sibling",
       [](DockLayout* l, Element* const* v) {
         l->Dock(l->GetRoot(), kDockCenter, v[1], "b", {}, 0);
         l->Dock(l->GetRoot(), kDockLeft, v[2], "c", {}, 25);
         return l->Dock(l->GetRoot(), kDockTop, v[0], "a", {}, 33) ? v[0] : nullptr;
       }},
      {"the middle tab of three",
       [](DockLayout* l, Element* const* v) {
         l->Dock(l->GetRoot(), kDockCenter, v[1], "b", {}, 0);
         DockCell* right = l->Dock(l->GetRoot(), kDockRight, v[2], "c", {}, 50);
         l->Dock(right, kDockCenter, v[0], "a", {}, 0);
         l->Dock(right, kDockCenter, v[3], "d", {}, 0);
         return v[0];
       }},
      {"the only tab of the root",
       [](DockLayout* l, Element* const* v) {
         l->Dock(l->GetRoot(), kDockCenter, v[0], "a", {}, 0);
         return v[0];
       }},
  };
  // A fresh layout of 600 x 400 for each case.
  const auto fresh = [this] {
    delete layout_;  // with the contents still docked in it
    layout_ = new DockLayout;
    root_.AddChild(layout_);
    layout_->SetBounds(Rect{0, 0, 600, 400});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    Element* views[] = {View("a"), View("b"), View("c"), View("d")};
    Element* moved = c.build(layout_, views);
    ASSERT_NE(moved, nullptr);
    const std::string before = Describe(layout_->GetRoot(), names_);
    const std::optional<DockPlace> place = layout_->PlaceOf(moved);
    ASSERT_TRUE(place.has_value());
    layout_->Undock(moved);
    ASSERT_EQ(layout_->FindContent(moved), nullptr);
    EXPECT_NE(Describe(layout_->GetRoot(), names_), before);
    ASSERT_NE(layout_->DockAt(*place, moved, "a", {}), nullptr);
    EXPECT_EQ(Describe(layout_->GetRoot(), names_), before);
    for (Element* view : views) {
      if (view->parent() == nullptr) delete view;
    }
  }

  // A place the layout no longer has docks nothing: a above c in a column
  // at the left, and then the whole column gone.
  fresh();
  Element* a = View("a");
  Element* b = View("b");
  Element* c = View("c");
  layout_->Dock(layout_->GetRoot(), kDockCenter, b, "b", {}, 0);
  DockCell* column = layout_->Dock(layout_->GetRoot(), kDockLeft, c, "c", {}, 20);
  layout_->Dock(column, kDockTop, a, "a", {}, 40);
  const std::optional<DockPlace> place = layout_->PlaceOf(a);
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->path, (std::vector<bool>{false}));
  EXPECT_FALSE(place->as_tab);
  EXPECT_EQ(place->side, kDockTop);
  EXPECT_EQ(place->percent, 40);
  layout_->Undock(a);
  layout_->Undock(c);
  EXPECT_FALSE(layout_->GetRoot()->split);
  EXPECT_EQ(layout_->DockAt(*place, a, "a", {}), nullptr);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_FALSE(layout_->PlaceOf(a).has_value());
  delete a;
  delete c;
}

TEST_F(DockTest, SplitterDragsStayWithinTheCell) {
  layout_->SplitCell(layout_->GetRoot(), kDockLeft, 50);
  DockCell* split = layout_->GetRoot();
  ASSERT_TRUE(layout_->OnMouseDown(MouseEvent{MouseEvent::kDown, 299, 100, kLeftButton}));
  struct Step {
    int32_t x, want;
  };
  for (const Step& s : {Step{150, 25}, Step{-40, 0}, Step{900, 100}, Step{300, 50}}) {
    layout_->OnMouseDrag(MouseEvent{MouseEvent::kDrag, s.x, 100, kLeftButton, 299, 100});
    EXPECT_EQ(split->percent, s.want) << s.x;
  }
  layout_->OnMouseUp(MouseEvent{MouseEvent::kUp, 300, 100, kLeftButton});
  EXPECT_EQ(layout_->dragged_splitter(), nullptr);
  // The cell shrank to nothing during the drag: nothing moves.
  ASSERT_TRUE(layout_->OnMouseDown(MouseEvent{MouseEvent::kDown, 299, 100, kLeftButton}));
  split->rect = Rect{0, 0, 0, 0};
  layout_->OnMouseDrag(MouseEvent{MouseEvent::kDrag, 10, 0, kLeftButton, 299, 100});
  EXPECT_EQ(split->percent, 50);
  layout_->OnMouseUp(MouseEvent{MouseEvent::kUp, 10, 0, kLeftButton});
}

TEST_F(DockTest, ControlTabWalksTheTabs) {
  Element* views[3] = {View("a"), View("b"), View("c")};
  for (Element* v : views) layout_->Dock(layout_->GetRoot(), kDockCenter, v, names_[v], {}, 50);
  DockPaneElement* pane = PaneOf(views[0]);
  EXPECT_EQ(pane->current(), 0);
  EXPECT_TRUE(views[0]->visible());
  EXPECT_FALSE(views[1]->visible());
  EXPECT_FALSE(pane->OnKeyDown(kKeyTab));  // without Control
  HeldKeys::control = true;
  struct Step {
    bool shift;
    int32_t want;
  };
  for (const Step& s : {Step{true, 2}, Step{false, 0}, Step{false, 1}, Step{true, 0}}) {
    HeldKeys::shift = s.shift;
    EXPECT_TRUE(pane->OnKeyDown(kKeyTab));
    EXPECT_EQ(pane->current(), s.want);
    EXPECT_EQ(pane->caption()->active_index(), s.want);
    EXPECT_TRUE(views[s.want]->visible());
  }
  pane->ActivateTab(3);
  pane->ActivateTab(-1);
  EXPECT_EQ(pane->current(), 0);
  // Closing the current tab shows the next one.
  pane->ActivateTab(1);
  layout_->Undock(views[1]);
  EXPECT_EQ(Tabs(pane), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(pane->current(), 1);
  EXPECT_TRUE(views[2]->visible());
  delete views[1];
  // A click on the close button asks the listener.
  DockImageButton* close = pane->caption()->tab(0)->close_button();
  ASSERT_TRUE(close->OnMouseDown(MouseEvent{MouseEvent::kDown, 2, 2, kLeftButton}));
  close->OnMouseUp(MouseEvent{MouseEvent::kUp, 2, 2, kLeftButton});
  EXPECT_EQ(requests_.closed, (std::vector<Element*>{views[0]}));
}

// Two panes side by side: "a" and "b" on the left (0..299), "c" on the
// right (301..599); drags run through the element tree's drop target.
class DockDragTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    a_ = View("a");
    b_ = View("b");
    c_ = View("c");
    layout_->Dock(layout_->GetRoot(), kDockCenter, a_, "a", {}, 50);
    layout_->Dock(layout_->GetRoot(), kDockCenter, b_, "b", {}, 50);
    layout_->Dock(layout_->GetRoot(), kDockRight, c_, "c", {}, 50);
  }
  Element* a_ = nullptr;
  Element* b_ = nullptr;
  Element* c_ = nullptr;
  ElementDropTarget drop_{&root_};
};

TEST_F(DockDragTest, ReorderingWithinTheCaptionAndRestoringOnLeave) {
  DockPaneElement* left = PaneOf(a_);
  DockCaptionElement* caption = left->caption();
  const Rect b_tab = caption->tab(1)->target();
  drop_.DragEnter(DragData(a_));
  // Past the middle of b's tab: swapped.
  EXPECT_EQ(drop_.DragOver(Point{b_tab.x + b_tab.width / 2 + 2, 5}), kDropMove);
  EXPECT_EQ(Tabs(left), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(left->content(0), b_);
  // Leaving the window: back as before.
  drop_.DragLeave();
  EXPECT_EQ(Tabs(left), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(left->content(0), a_);
}

TEST_F(DockDragTest, EachSideShowsItsPreviewAndDocks) {
  struct Case {
    const char* what;
    Point point;
    Rect preview;
  };
  // The right pane is {301, 0, 299, 400}.
  const Case cases[] = {
      {"left", {320, 200}, Rect{301, 0, 149, 400}},
      {"top", {450, 30}, Rect{301, 0, 299, 200}},
      {"right", {590, 200}, Rect{450, 0, 150, 400}},  // the layout's own edge is nearer
      {"bottom", {450, 370}, Rect{301, 200, 299, 200}},
      {"centre", {450, 200}, Rect{301, 0, 299, 400}},
  };
  for (const Case& c : cases) {
    drop_.DragEnter(DragData(a_));
    EXPECT_EQ(drop_.DragOver(c.point), kDropMove) << c.what;
    EXPECT_EQ(layout_->preview(), c.preview) << c.what;
    drop_.DragLeave();
    EXPECT_TRUE(layout_->preview().IsEmpty()) << c.what;
  }
  // The only tab of a pane onto its own pane: refused.
  drop_.DragEnter(DragData(c_));
  EXPECT_EQ(drop_.DragOver(Point{450, 200}), kDropNone);
  EXPECT_TRUE(layout_->preview().IsEmpty());
  drop_.DragLeave();
  // A drop at the bottom of the right pane docks a below c.
  drop_.DragEnter(DragData(a_));
  ASSERT_EQ(drop_.DragOver(Point{450, 370}), kDropMove);
  EXPECT_EQ(drop_.Drop(Point{450, 370}), kDropMove);
  EXPECT_TRUE(layout_->preview().IsEmpty());
  DockCell* cell = layout_->FindContent(a_);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->rect.y, 201);
  EXPECT_EQ(cell->parent, layout_->FindContent(c_)->parent);
  EXPECT_EQ(Tabs(PaneOf(b_)), (std::vector<std::string>{"b"}));
  // c alone in its pane onto the left pane's centre: its cell goes, the
  // drop finds the left pane anew.
  drop_.DragEnter(DragData(c_));
  ASSERT_EQ(drop_.DragOver(Point{150, 200}), kDropMove);
  EXPECT_EQ(drop_.Drop(Point{150, 200}), kDropMove);
  EXPECT_EQ(PaneOf(c_), PaneOf(b_));
  EXPECT_EQ(Tabs(PaneOf(b_)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(PaneOf(c_)->current(), 1);
}

TEST_F(DockDragTest, ForgedAndStaleRecordsAreRefused) {
  const auto record_data = [](DockDragRecord record, size_t size) {
    auto data = DataObject::Create();
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), &record, std::min(size, sizeof record));
    data->SetRecord(bytes.data(), bytes.size());
    return data;
  };
  // A live drag's record, altered.
  auto live = DragData(a_);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(live->GetBlob(&blob));
  DockDragRecord record;
  std::memcpy(&record, blob.data(), sizeof record);
  DockDragRecord other_process = record;
  other_process.process_id += 1;
  DockDragRecord unknown_token = record;
  unknown_token.token += 1000;
  for (const auto& data : {record_data(other_process, sizeof record),
                           record_data(unknown_token, sizeof record),
                           record_data(record, sizeof record + 4), DataObject::Create()}) {
    EXPECT_FALSE(layout_->CanAccept(data.get()));
    drop_.DragEnter(data);
    EXPECT_EQ(drop_.DragOver(Point{450, 200}), kDropNone);
    EXPECT_TRUE(layout_->preview().IsEmpty());
    drop_.DragLeave();
  }
  // The view closed during the drag: its tab went, the record names nothing.
  drop_.DragEnter(live);
  ASSERT_EQ(drop_.DragOver(Point{450, 200}), kDropMove);
  layout_->Undock(a_);
  delete a_;
  EXPECT_EQ(drop_.DragOver(Point{450, 210}), kDropNone);
  EXPECT_EQ(drop_.Drop(Point{450, 210}), kDropNone);
  EXPECT_EQ(Tabs(PaneOf(c_)), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace ui

/*
 * Checks the element tree and some of its neighbours: the focus tracker, the tree model, the
 * tooltip cutter and the data object. Tree tests build small trees, let Probe elements write
 * notifications into a shared journal, clear what the set-up wrote and compare the rest exactly,
 * so the order of calls is part of what is tested. Observer tests remove observers from inside a
 * notification and check who was still called. Children made with new are deleted by their parent
 * unless a test removes them first.
 */
#include "client/ui/element.h"

#include <string>
#include <utility>
#include <vector>

#include "client/ui/data_object.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/tooltip_text.h"
#include "client/ui/tree_model.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// An element that writes what it hears into a shared journal, named.
class Probe : public Element {
 public:
  // The journal is not owned and must outlive the probe, so tests declare it first.
  Probe(std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {}

  // Writes the hearer, the sign and the element concerned: "a -c" means that a heard of c's
  // removal. An element that is not a Probe is written as "?".
  void OnTreeChanged(bool added, Element*, Element* element) override {
    auto* probe = dynamic_cast<Probe*>(element);
    journal_->push_back(name_ + (added ? " +" : " -") + (probe ? probe->name_ : "?"));
  }
  void InvalidateRect(const Rect& rect) override {
    // Recorded before the base method cuts it, so this is exactly what a child handed up, in this
    // element's coordinates.
    invalidated.push_back(rect);
    Element::InvalidateRect(rect);
  }

  std::vector<Rect> invalidated;

 private:
  std::string name_;
  std::vector<std::string>* journal_;
};

TEST(ElementTest, MovingAChildTellsTheOldTreeBeforeTheNew) {
  std::vector<std::string> journal;
  Probe a("a", &journal), b("b", &journal);
  auto* c = new Probe("c", &journal);
  a.AddChild(c);
  // Drops the "a +c" and "c +c" of the first AddChild.
  journal.clear();
  b.AddChild(c);
  // The removal runs from the moved element up to its old parent; the addition runs from the new
  // parent down to the element.
  EXPECT_EQ(journal, (std::vector<std::string>{"c -c", "a -c", "b +c", "c +c"}));
  EXPECT_EQ(c->parent(), &b);
  EXPECT_TRUE(a.children().empty());

  journal.clear();
  // A plain AddChild would remove and append c again and fill the journal.
  b.EnsureChild(c);
  EXPECT_TRUE(journal.empty());
}

TEST(ElementTest, RemovalNamesEveryElementOfTheSubtreeDeepestFirst) {
  std::vector<std::string> journal;
  Probe root("root", &journal);
  auto* child = new Probe("child", &journal);
  child->AddChild(new Probe("g1", &journal));
  child->AddChild(new Probe("g2", &journal));
  root.AddChild(child);
  journal.clear();
  root.RemoveChild(child);
  // The elements below the root hear the removals too, so only the root's lines are kept; they
  // show one call for each element of the subtree, children in order and their parent last.
  std::vector<std::string> at_root;
  for (const std::string& line : journal) {
    if (line.starts_with("root ")) at_root.push_back(line);
  }
  EXPECT_EQ(at_root, (std::vector<std::string>{"root -g1", "root -g2", "root -child"}));
  EXPECT_EQ(child->parent(), nullptr);
  // Removal only unlinks, so the test owns child now; deleting it deletes g1 and g2 as well.
  delete child;
}

TEST(ElementTest, DestructionDeletesOwnedChildrenOnly) {
  std::vector<std::string> journal;
  Element keep;
  // keep is on the stack, so the parent must not delete it. It is declared outside the block to
  // outlive the parent and be examined afterwards.
  keep.set_owned_by_parent(false);
  Element::WeakRef owned_ref;
  {
    Element parent;
    auto* owned = new Element;
    owned_ref = owned->GetWeakRef();
    parent.AddChild(owned);
    parent.AddChild(&keep);
  }
  EXPECT_FALSE(owned_ref);
  EXPECT_EQ(keep.parent(), nullptr);
}

TEST(ElementTest, HitTestingAndEdges) {
  Element root;
  root.SetBounds(Rect{0, 0, 100, 100});
  auto* under = new Element;
  auto* over = new Element;
  auto* hidden = new Element;
  under->SetBounds(Rect{10, 10, 50, 50});
  over->SetBounds(Rect{30, 30, 50, 50});
  hidden->SetBounds(Rect{0, 0, 100, 100});
  root.AddChild(under);
  root.AddChild(over);
  // Added last and covering the whole root, it would win every case below if hit testing did not
  // skip hidden children.
  root.AddChild(hidden);
  hidden->SetVisible(false);

  struct Case {
    int32_t x, y;
    Element* expected;
  };
  // under covers 10 to 59 on both axes and over covers 30 to 79, since a rectangle's right and
  // bottom edges lie outside it.
  const Case cases[] = {
      {35, 35, over},   // overlap: the later child wins
      {15, 15, under},  // only the first
      {59, 20, under},  // last column inside
      {60, 20, &root},  // right edge is outside
      {79, 79, over},   // bottom-right pixel of over
      {79, 80, &root},  // its bottom edge is outside
      {5, 5, &root},    // only the hidden child is there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(root.ChildAt(c.x, c.y), c.expected);
  }
}

TEST(ElementTest, InvalidationIsCutToTheElementAndMoved) {
  std::vector<std::string> journal;
  Probe parent("p", &journal);
  auto* child = new Element;
  parent.AddChild(child);
  child->SetBounds(Rect{10, 20, 30, 40});
  // SetBounds has already asked for repaints of the old and the new rectangle.
  parent.invalidated.clear();

  // Columns 20 to 39 are cut at the child's width of 30, leaving 10, and the offset (10, 20) moves
  // the result to (30, 20).
  child->InvalidateRect(Rect{20, 0, 20, 5});  // partly outside
  // Starts exactly at the right edge, so the cut leaves no width and the parent hears nothing.
  child->InvalidateRect(Rect{30, 0, 5, 5});   // wholly outside
  EXPECT_EQ(parent.invalidated, std::vector<Rect>{(Rect{30, 20, 10, 5})});
}

TEST(ElementTest, MapsPointsBetweenAncestorsAndDescendants) {
  Element root, unrelated;
  auto* a = new Element;
  auto* b = new Element;
  root.AddChild(a);
  a->AddChild(b);
  a->SetBounds(Rect{10, 20, 100, 100});
  b->SetBounds(Rect{1, 2, 50, 50});

  Point p{100, 100};
  EXPECT_TRUE(Element::MapToAncestor(&root, &p, b));
  // 100 - 1 - 10 = 89 and 100 - 2 - 20 = 78; the way back adds the same offsets.
  EXPECT_EQ(p, (Point{89, 78}));
  EXPECT_TRUE(Element::MapToAncestor(b, &p, &root));
  EXPECT_EQ(p, (Point{100, 100}));
  EXPECT_FALSE(Element::MapToAncestor(b, &p, &unrelated));
  EXPECT_EQ(p, (Point{100, 100}));
  EXPECT_EQ(b->ClientToScreen(Point{0, 0}), (Point{11, 22}));  // no host: the top element
}

TEST(ElementTest, DragDistanceIsMoreThanHalfThePlatformDistance) {
  // The distance is shared by the whole process, so tests that depend on it set it themselves.
  SetDragDistance(4);
  struct Case {
    int32_t dx, dy;
    bool drag;
  };
  // A half of 2 must be exceeded, so 2 is no drag and 3 is one; the sign does not matter, and one
  // axis is enough.
  const Case cases[] = {{2, 0, false}, {3, 0, true}, {0, -2, false}, {0, -3, true}, {-3, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    EXPECT_EQ(IsDragDistance(c.dx, c.dy), c.drag);
  }
}

TEST(ElementTest, ARefusedDragNeverFillsData) {
  class Source : public DragSourceDelegate {
   public:
    bool CanDrag(Element*) override {
      ++asked;
      return false;
    }
    void FillDataObject(Element*, DataObject*) override { ++filled; }
    int asked = 0, filled = 0;
  } source;
  SetDragDistance(4);
  Element element;
  element.set_drag_source(&source);
  // The move from (0, 0) to (10, 10) is well past the threshold, so the refusal comes from
  // CanDrag.
  EXPECT_FALSE(element.OnMouseDrag(MouseEvent{MouseEvent::kDrag, 10, 10, 0, 0, 0}));
  EXPECT_EQ(source.asked, 1);
  EXPECT_EQ(source.filled, 0);
}

// Observers that remove others while they are told.
TEST(FocusTrackerTest, AnObserverRemovedDuringANotificationIsSkipped) {
  FocusTracker tracker;
  struct Observer : FocusObserver {
    void OnFocusChanged(Element*, Element* now) override {
      seen.push_back(now);
      if (victim) tracker->RemoveObserver(victim);
    }
    FocusTracker* tracker = nullptr;
    FocusObserver* victim = nullptr;
    std::vector<Element*> seen;
  } first, second;
  first.tracker = &tracker;
  first.victim = &second;
  // The order matters: first must be told before second to remove it in time.
  tracker.AddObserver(&first);
  tracker.AddObserver(&second);
  Element e;
  tracker.SetFocus(&e);
  EXPECT_EQ(first.seen, std::vector<Element*>{&e});
  EXPECT_TRUE(second.seen.empty());
  tracker.SetFocus(&e);  // unchanged: nobody hears
  EXPECT_EQ(first.seen.size(), 1u);
}

TEST(TreeModelTest, AnObserverRemovedByAnotherIsSkipped) {
  // Whichever observer the set tells first removes and deletes the other
  // ones; they must not be reached afterwards (AddressSanitizer watches).
  struct Observer : TreeModelObserver {
    void OnItemsInserted(TreeItem, int32_t, int32_t) override {
      ++calls;
      // A reference to the slot, so that exchange empties it in place; the vector keeps its size
      // and the loop stays valid.
      for (Observer*& other : *all) {
        if (other && other != this) {
          // Unregistered before it is deleted, so the model no longer holds the pointer.
          model->RemoveObserver(other);
          delete std::exchange(other, nullptr);
        }
      }
    }
    void OnItemsRemoved(TreeItem, int32_t, int32_t) override { ++calls; }
    void OnItemChanged(TreeItem) override { ++calls; }
    TreeModel* model = nullptr;
    std::vector<Observer*>* all = nullptr;
    int calls = 0;
  };
  TreeModel model;
  std::vector<Observer*> all;
  for (int i = 0; i < 3; ++i) {
    all.push_back(new Observer);
    all.back()->model = &model;
    all.back()->all = &all;
    model.AddObserver(all.back());
  }
  // Whoever is told first leaves itself as the only observer, so the test does not depend on the
  // order.
  model.NotifyItemsInserted(nullptr, 0, 1);
  std::erase(all, nullptr);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->calls, 1);
  // The survivor must still be registered, which raises its count from 1 to 2.
  model.NotifyItemChanged(nullptr);
  EXPECT_EQ(all[0]->calls, 2);
  model.RemoveObserver(all[0]);
  delete all[0];
}

TEST(TooltipTextTest, CutsToCharactersAndLines) {
  std::u16string lines;
  for (int i = 0; i < 25; ++i) lines += u"line\r\n";
  std::u16string twenty;
  // The expected text joins its lines with a bare line feed and has none at the end, although the
  // input uses carriage returns too.
  for (int i = 0; i < 20; ++i) twenty += (i ? u"\nline" : u"line");

  const std::u16string long_text(1200, u'x');
  // 999 letters, then a character outside the basic plane: it is kept
  // whole, as the 1000th.
  const std::u16string astral = std::u16string(999, u'x') + u"\U0001F600" + u"tail";

  struct Case {
    const char* name;
    std::u16string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {"25 lines", lines, twenty},
      {"1200 characters", long_text, std::u16string(1000, u'x')},
      {"pair at the cut", astral, std::u16string(999, u'x') + u"\U0001F600"},
      {"short", u"a\nb", u"a\nb"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutTooltipText(c.text), c.expected);
  }
}

TEST(DataObjectTest, FormatsReplaceAndOrder) {
  base::RefPtr<DataObject> data = DataObject::Create();
  data->SetData(kObjectDragFormat, {1});
  data->SetData(kRecordClipFormat, {2});
  // Replaces {1} but keeps the format's first place in the list, as the order below shows.
  data->SetData(kObjectDragFormat, {3});
  // The first byte is 7 and the other 19 are zero; GetBlob must give back all 20.
  const uint8_t record[20] = {7};
  data->SetRecord(record, sizeof(record));
  EXPECT_EQ(data->Formats(),
            (std::vector<std::string>{std::string(kObjectDragFormat),
                                      std::string(kRecordClipFormat),
                                      std::string(kElementDataFormat)}));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(data->GetData(kObjectDragFormat, &bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>{3});
  ASSERT_TRUE(data->GetBlob(&bytes));
  EXPECT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], 7);

  // Mapping a format to its MIME type and back must give the same format.
  EXPECT_EQ(FormatOfMimeType(MimeTypeOfFormat(kRecordClipFormat)), kRecordClipFormat);
  EXPECT_EQ(FormatOfMimeType("application/x-client-other"), "");
  EXPECT_EQ(FormatOfMimeType("text/plain"), "");
}

}  // namespace
}  // namespace ui

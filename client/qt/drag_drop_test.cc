#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/element_window.h"
#include "client/ui/data_object.h"
#include "client/ui/drop_target.h"
#include "client/ui/root_element.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// A drop-target delegate that writes what it hears into a journal.
class Target : public DropTargetDelegate {
 public:
  Target(std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {}

  bool accept = true;
  uint32_t effect = kDropMove;
  std::function<void()> on_over;

  bool CanAccept(DataObject* data) override { return accept && data->HasFormat(kObjectDragFormat); }
  void DragEnter(const DropEvent& e) override { Log("enter", e); }
  uint32_t DragOver(const DropEvent& e) override {
    Log("over", e);
    if (on_over) on_over();
    return effect;
  }
  void DragLeave() override { journal_->push_back(name_ + " leave"); }
  uint32_t Drop(const DropEvent& e) override {
    Log("drop", e);
    std::vector<uint8_t> bytes;
    e.data->GetData(kObjectDragFormat, &bytes);
    dropped = bytes;
    return effect;
  }

  std::vector<uint8_t> dropped;

 private:
  void Log(const char* what, const DropEvent& e) {
    journal_->push_back(name_ + " " + what + " " + std::to_string(e.x) + "," + std::to_string(e.y));
  }
  std::string name_;
  std::vector<std::string>* journal_;
};

// A window of 200 x 100: box a at (10, 10) 50 x 50 with a plain child at
// (5, 5) 20 x 20; box b at (100, 10) 50 x 50. Both boxes have targets.
class DragDropTest : public testing::Test {
 public:  // the cases' lambdas rearrange the tree
  void SetUp() override {
    window_.Create(nullptr);
    Build();
    window_.widget()->resize(200, 100);
    window_.widget()->show();
    mime_.setData(QString::fromStdString(MimeTypeOfFormat(kObjectDragFormat)), "ref");
  }

  // A fresh tree in place of the last.
  void Build() {
    delete content_;
    journal_.clear();
    target_a_.on_over = nullptr;
    content_ = new Element;
    a_ = new Element;
    b_ = new Element;
    inner_ = new Element;
    content_->AddChild(a_);
    content_->AddChild(b_);
    a_->AddChild(inner_);
    a_->SetBounds(Rect{10, 10, 50, 50});
    b_->SetBounds(Rect{100, 10, 50, 50});
    inner_->SetBounds(Rect{5, 5, 20, 20});
    a_->set_drop_target(&target_a_);
    b_->set_drop_target(&target_b_);
    window_.SetContent(content_);
  }

  QWidget* widget() { return window_.widget(); }
  Qt::DropAction Enter(int x, int y) {
    QDragEnterEvent e(QPoint(x, y), Qt::MoveAction | Qt::CopyAction, &mime_, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget(), &e);
    return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
  }
  Qt::DropAction Over(int x, int y) {
    QDragMoveEvent e(QPoint(x, y), Qt::MoveAction | Qt::CopyAction, &mime_, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget(), &e);
    return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
  }
  void Leave() {
    QDragLeaveEvent e;
    QApplication::sendEvent(widget(), &e);
  }
  Qt::DropAction DropAt(int x, int y) {
    QDropEvent e(QPointF(x, y), Qt::MoveAction | Qt::CopyAction, &mime_, Qt::LeftButton,
                 Qt::NoModifier);
    QApplication::sendEvent(widget(), &e);
    return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
  }

  std::vector<std::string> journal_;
  Target target_a_{"a", &journal_};
  Target target_b_{"b", &journal_};
  QMimeData mime_;
  ElementWindow window_;
  Element* content_ = nullptr;
  Element* a_ = nullptr;
  Element* b_ = nullptr;
  Element* inner_ = nullptr;
};

TEST_F(DragDropTest, EnterOverAndDropReachTheAcceptingElement) {
  EXPECT_EQ(Enter(20, 20), Qt::IgnoreAction);
  EXPECT_TRUE(journal_.empty());            // the elements hear of it with the first move
  EXPECT_EQ(Over(20, 20), Qt::MoveAction);  // over the plain child: its parent takes it
  EXPECT_EQ(Over(21, 20), Qt::MoveAction);
  target_b_.effect = kDropCopy;
  EXPECT_EQ(Over(110, 20), Qt::CopyAction);
  EXPECT_EQ(DropAt(111, 21), Qt::CopyAction);
  EXPECT_EQ(journal_,
            (std::vector<std::string>{"a enter 10,10", "a over 10,10", "a over 11,10", "a leave",
                                      "b enter 10,10", "b over 10,10", "b drop 11,11"}));
  EXPECT_EQ(target_b_.dropped, (std::vector<uint8_t>{'r', 'e', 'f'}));
}

TEST_F(DragDropTest, RefusingElementsAndLeavingTheWindow) {
  target_b_.accept = false;
  Enter(20, 20);
  Over(20, 20);
  EXPECT_EQ(Over(110, 20), Qt::IgnoreAction);  // b refuses: a hears that the drag left
  EXPECT_EQ(Over(30, 30), Qt::MoveAction);
  Leave();
  EXPECT_EQ(journal_, (std::vector<std::string>{"a enter 10,10", "a over 10,10", "a leave",
                                                "a enter 20,20", "a over 20,20", "a leave"}));
  // After the drag left, a drop without a new enter offers nothing.
  journal_.clear();
  EXPECT_EQ(DropAt(20, 20), Qt::IgnoreAction);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(DragDropTest, DataFromAnotherProcessCarriesOnlyOurFormatsWithinTheLimit) {
  mime_.setData(QString::fromStdString(MimeTypeOfFormat(kRecordClipFormat)),
                QByteArray(static_cast<qsizetype>(kMaxDataObjectBytes + 1), 'x'));
  mime_.setData("text/plain", "text");
  struct Probe : DropTargetDelegate {
    bool CanAccept(DataObject* data) override {
      formats = data->Formats();
      return false;
    }
    void DragEnter(const DropEvent&) override {}
    uint32_t DragOver(const DropEvent&) override { return 0; }
    void DragLeave() override {}
    uint32_t Drop(const DropEvent&) override { return 0; }
    std::vector<std::string> formats;
  } probe;
  a_->set_drop_target(&probe);
  Enter(20, 20);
  Over(20, 20);
  EXPECT_EQ(probe.formats, std::vector<std::string>{std::string(kObjectDragFormat)});
  Leave();
}

// A target that goes while the drag is over it is forgotten: it hears
// nothing more (AddressSanitizer watches the deleted element).
TEST_F(DragDropTest, ATargetDeletedMidDragIsForgotten) {
  struct Case {
    const char* name;
    std::function<void(DragDropTest*)> remove;
  };
  const Case cases[] = {
      {"deleted between moves", [](DragDropTest* t) { delete std::exchange(t->a_, nullptr); }},
      {"removed from the tree between moves",
       [](DragDropTest* t) { t->a_->parent()->RemoveChild(t->a_); }},
      {"deleted from its own DragOver",
       [](DragDropTest* t) {
         t->target_a_.on_over = [t] { delete std::exchange(t->a_, nullptr); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    Enter(20, 20);
    Over(20, 20);
    Element* a = a_;
    c.remove(this);
    Over(21, 21);
    Over(110, 20);
    DropAt(110, 20);
    EXPECT_EQ(journal_.back(), "b drop 10,10");
    // Forgotten: no leave for it, nothing of it after the drag moved on.
    EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "a leave"), 0);
    if (a_ && !a_->parent()) delete a;
  }
}

// A drag started by an element: the drag source fills the data, Qt's drag
// runs (offscreen it ends at once), and the host no longer holds the mouse.
TEST_F(DragDropTest, ADragFromAnElementEndsTheHoldAndTouchesNothingGone) {
  struct Source : DragSourceDelegate {
    bool CanDrag(Element*) override { return true; }
    void FillDataObject(Element* element, DataObject* data) override {
      data->SetData(kObjectDragFormat, {1, 2});
      ++filled;
      if (delete_element) delete element;
    }
    int filled = 0;
    bool delete_element = false;
  } source;
  struct Holder : Element {
    bool OnMouseDown(const MouseEvent&) override { return true; }
  };
  for (bool delete_element : {false, true}) {
    SCOPED_TRACE(delete_element ? "source deletes its element" : "plain drag");
    source.delete_element = delete_element;
    auto* holder = new Holder;
    holder->SetBounds(Rect{160, 60, 30, 30});
    holder->set_drag_source(&source);
    content_->AddChild(holder);
    const int filled = source.filled;
    QTest::mousePress(widget(), Qt::LeftButton, Qt::NoModifier, QPoint(170, 70));
    EXPECT_TRUE(window_.captured());
    QTest::mouseMove(widget(), QPoint(171, 70));  // within the distance
    EXPECT_EQ(source.filled, filled);
    QTest::mouseMove(widget(), QPoint(180, 70));
    EXPECT_EQ(source.filled, filled + 1);
    EXPECT_EQ(window_.root()->pressed(), nullptr);
    // The drag took the mouse; a source that let its element go started none.
    EXPECT_EQ(window_.captured(), delete_element);
    QTest::mouseRelease(widget(), Qt::LeftButton, Qt::NoModifier, QPoint(180, 70));
    if (!delete_element) delete holder;
  }
}

}  // namespace
}  // namespace ui

#include "client/qt/element_window.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/hosted_loop.h"
#include "client/qt/key_message.h"
#include "client/ui/focus_tracker.h"
#include "client/ui/key_codes.h"
#include "client/ui/root_element.h"
#include "client/ui/theme_painter.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// An element that writes what it hears into a journal and does what a test
// asks of it from its handlers.
class Probe : public Element {
 public:
  Probe(std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {}

  bool take_mouse = false;
  bool take_keys = false;
  int32_t gesture_answer = 0;
  bool focusable = false;
  Cursor cursor = Cursor::kDefault;
  std::function<void()> on_down, on_drag, on_key, on_leave, on_gesture;

  bool OnMouseDown(const MouseEvent& e) override {
    Log("down", e.x, e.y, e.flags);
    const bool take = take_mouse;  // the handler may delete this probe
    if (on_down) on_down();
    return take;
  }
  bool OnMouseDrag(const MouseEvent& e) override {
    journal_->push_back(name_ + " drag " + std::to_string(e.x) + "," + std::to_string(e.y) +
                        " from " + std::to_string(e.press_x) + "," + std::to_string(e.press_y));
    if (on_drag) on_drag();
    return false;
  }
  void OnMouseUp(const MouseEvent& e) override { Log("up", e.x, e.y, e.flags); }
  void OnMouseMove(const MouseEvent& e) override { Log("move", e.x, e.y, 0); }
  void OnMouseLeave() override {
    journal_->push_back(name_ + " leave");
    if (on_leave) on_leave();
  }
  bool OnKeyDown(uint32_t key) override {
    journal_->push_back(name_ + " key " + std::to_string(key));
    const bool take = take_keys;
    if (on_key) on_key();
    return take;
  }
  bool OnChar(uint32_t c) override {
    journal_->push_back(name_ + " char " + std::to_string(c));
    return true;
  }
  int32_t OnGesture(const GestureEvent& e) override {
    journal_->push_back(name_ + " gesture " + std::to_string(e.code));
    const int32_t answer = gesture_answer;
    if (on_gesture) on_gesture();
    return answer;
  }
  bool CanFocus() override { return focusable; }
  Cursor GetCursor(int32_t, int32_t) override { return cursor; }
  std::u16string GetTooltip(Point) override { return tooltip; }
  std::u16string tooltip;

 private:
  void Log(const char* what, int32_t x, int32_t y, uint32_t flags) {
    std::string line = name_ + " " + what + " " + std::to_string(x) + "," + std::to_string(y);
    if (flags) line += " #" + std::to_string(flags);
    journal_->push_back(line);
  }
  std::string name_;
  std::vector<std::string>* journal_;
};

// A shown window of 200 x 100 with a content element filling it; parent at
// (20, 10) size 100 x 60 inside it, child at (5, 5) size 40 x 30 inside
// the parent.
class ElementWindowTest : public testing::Test {
 public:  // the cases' lambdas rearrange the tree
  void SetUp() override {
    SetDragDistance(4);
    window_.Create(nullptr);
    Build();
    window_.widget()->resize(200, 100);
    window_.widget()->show();
  }

  // A fresh tree in place of the last.
  void Build() {
    delete content_;
    journal_.clear();
    content_ = new Probe("content", &journal_);
    parent_ = new Probe("parent", &journal_);
    child_ = new Probe("child", &journal_);
    content_->AddChild(parent_);
    parent_->AddChild(child_);
    parent_->SetBounds(Rect{20, 10, 100, 60});
    child_->SetBounds(Rect{5, 5, 40, 30});
    window_.SetContent(content_);
  }

  QWidget* widget() { return window_.widget(); }
  void Move(int x, int y, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), widget()->mapToGlobal(QPointF(x, y)),
                     Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget(), &move);
  }
  void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(widget(), button, Qt::NoModifier, QPoint(x, y));
  }
  void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(widget(), button, Qt::NoModifier, QPoint(x, y));
  }

  std::vector<std::string> journal_;
  ElementWindow window_;
  Probe* content_ = nullptr;
  Probe* parent_ = nullptr;
  Probe* child_ = nullptr;
};

TEST_F(ElementWindowTest, APressClimbsToTheParentThatTakesTheMouse) {
  parent_->take_mouse = true;
  Press(30, 20);  // child at (5, 5), parent at (10, 10)
  Move(40, 25, Qt::LeftButton);
  Press(40, 25, Qt::RightButton);  // a second button: the same element
  Release(41, 26, Qt::RightButton);
  Release(42, 27);
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "child down 5,5 #1", "parent down 10,10 #1",
                          "parent drag 20,15 from 10,10", "parent down 20,15 #2",
                          // The right button's release ends the hold: the
                          // left one's finds nobody holding the mouse.
                          "parent up 21,16 #2"}));
  EXPECT_FALSE(window_.captured());
  EXPECT_EQ(window_.root()->pressed(), nullptr);
}

TEST_F(ElementWindowTest, APressNobodyTakesHoldsNothing) {
  Press(30, 20);
  Move(35, 22, Qt::LeftButton);
  EXPECT_EQ(journal_, (std::vector<std::string>{"child down 5,5 #1", "parent down 10,10 #1",
                                                "content down 30,20 #1", "child move 10,7"}));
  EXPECT_FALSE(window_.captured());
}

TEST_F(ElementWindowTest, DoubleClicksCarryTheFlag) {
  child_->take_mouse = true;
  QTest::mouseClick(widget(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
  QTest::mouseDClick(widget(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
  std::vector<std::string> downs;
  for (const std::string& line : journal_) {
    if (line.find(" down ") != std::string::npos) downs.push_back(line);
  }
  EXPECT_EQ(downs, (std::vector<std::string>{"child down 5,5 #1", "child down 5,5 #9"}));
}

TEST_F(ElementWindowTest, LeaveComesBeforeTheMoveToAnotherElement) {
  Move(30, 20);  // child
  Move(80, 50);  // parent
  Move(150, 80);  // content
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget(), &leave);
  EXPECT_EQ(journal_, (std::vector<std::string>{"child move 5,5", "child leave",
                                                "parent move 60,40", "parent leave",
                                                "content move 150,80", "content leave"}));
  EXPECT_EQ(window_.root()->hovered(), nullptr);
}

TEST_F(ElementWindowTest, ALeaveHandlerMayDeleteTheNextElement) {
  Move(30, 20);
  child_->on_leave = [this] { delete std::exchange(parent_, nullptr); };
  Move(80, 50);  // over parent, which the child's leave deletes
  EXPECT_EQ(journal_.back(), "child leave");
  EXPECT_EQ(window_.root()->hovered(), nullptr);
  Move(81, 50);
  EXPECT_EQ(journal_.back(), "content move 81,50");
}

// Elements that go while the mouse is down: the host must forget them and
// reach nothing of them afterwards (AddressSanitizer watches).
TEST_F(ElementWindowTest, ElementsRemovedMidGesture) {
  struct Case {
    const char* name;
    std::function<void(ElementWindowTest*)> arrange;
  };
  const Case cases[] = {
      {"child deletes itself in its button-down",
       [](ElementWindowTest* t) {
         t->child_->on_down = [t] { delete std::exchange(t->child_, nullptr); };
         t->parent_->take_mouse = true;
       }},
      {"child deletes its parent and takes the mouse",
       [](ElementWindowTest* t) {
         t->child_->take_mouse = true;
         t->child_->on_down = [t] {
           t->child_ = nullptr;
           delete std::exchange(t->parent_, nullptr);
         };
       }},
      {"holder removed from the tree while dragging",
       [](ElementWindowTest* t) {
         t->child_->take_mouse = true;
         t->child_->on_drag = [t] { t->parent_->RemoveChild(t->child_); };
       }},
      {"holder deleted while dragging",
       [](ElementWindowTest* t) {
         t->parent_->take_mouse = true;
         t->parent_->on_drag = [t] {
           t->child_ = nullptr;
           delete std::exchange(t->parent_, nullptr);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    Probe* removed_child = child_;
    c.arrange(this);
    Press(30, 20);
    Move(40, 30, Qt::LeftButton);
    Move(41, 31, Qt::LeftButton);
    Release(41, 31);
    Move(150, 80);
    EXPECT_EQ(window_.root()->pressed(), nullptr);
    EXPECT_FALSE(window_.captured());
    EXPECT_EQ(journal_.back(), "content move 150,80");
    // A child that was only taken out of the tree is ours to delete.
    if (child_ && !child_->parent()) delete removed_child;
  }
}

TEST_F(ElementWindowTest, KeysBubbleFromTheFocusUntilTakenCharactersDoNot) {
  window_.GetFocusTracker()->SetFocus(child_);
  parent_->take_keys = true;
  QTest::keyClick(widget(), Qt::Key_A);
  EXPECT_EQ(journal_, (std::vector<std::string>{"child key 65", "parent key 65", "child char 97"}));

  // A handler that deletes its element ends the bubbling there.
  journal_.clear();
  child_->on_key = [this] { delete std::exchange(child_, nullptr); };
  QTest::keyClick(widget(), Qt::Key_Down);
  EXPECT_EQ(journal_, (std::vector<std::string>{"child key 40"}));
  EXPECT_EQ(window_.GetFocusTracker()->focused(), nullptr);
}

TEST_F(ElementWindowTest, TheHostsFocusGoesToTheFirstChildEvenIfItCannotTakeIt) {
  QFocusEvent focus_in(QEvent::FocusIn);
  QApplication::sendEvent(widget(), &focus_in);
  EXPECT_EQ(window_.GetFocusTracker()->focused(), content_);
}

TEST_F(ElementWindowTest, CursorFollowsTheElementUnderThePointer) {
  child_->cursor = Cursor::kCellSelect;
  Move(30, 20);
  EXPECT_EQ(window_.cursor_shape(), Cursor::kCellSelect);
  Move(150, 80);
  EXPECT_EQ(window_.cursor_shape(), Cursor::kArrow);
}

TEST_F(ElementWindowTest, TooltipsShowTheTextOfTheElementUnderThePointerCut) {
  for (int i = 0; i < 25; ++i) child_->tooltip += u"строка\n";
  parent_->tooltip = u"другой";
  auto help = [this](int x, int y) {
    Move(x, y);
    QHelpEvent event(QEvent::ToolTip, QPoint(x, y), widget()->mapToGlobal(QPoint(x, y)));
    QApplication::sendEvent(widget(), &event);
    return event.isAccepted();
  };
  EXPECT_TRUE(help(30, 20));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text().count('\n'), 19);  // 20 lines
  EXPECT_TRUE(QToolTip::text().startsWith(QString::fromUtf8("строка\nстрока")));
  EXPECT_TRUE(help(80, 50));
  EXPECT_EQ(QToolTip::text(), QString::fromUtf8("другой"));
  EXPECT_FALSE(help(150, 80));  // no text: nothing to show

  // The element remembered for the tip goes: it is not asked again.
  Move(80, 50);
  child_ = nullptr;
  delete std::exchange(parent_, nullptr);
  EXPECT_FALSE(help(81, 50));
}

TEST_F(ElementWindowTest, OneFingerTouchIsAPanGesture) {
  parent_->gesture_answer = 1;
  static QPointingDevice* device = QTest::createTouchDevice();
  QTest::touchEvent(widget(), device).press(0, QPoint(30, 20));
  QTest::touchEvent(widget(), device).move(0, QPoint(35, 25));
  QTest::touchEvent(widget(), device).release(0, QPoint(35, 25));
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "child gesture 16", "parent gesture 16", "parent gesture 11",
                          "parent gesture 13", "parent gesture 12", "parent gesture 17"}));
  EXPECT_EQ(window_.root()->gesture_target(), nullptr);
}

// A tap on elements that take no gesture is a click at its point; a pan on
// one that takes gestures is gestures only (OneFingerTouchIsAPanGesture).
TEST_F(ElementWindowTest, ATapNoElementTakesIsAClick) {
  static QPointingDevice* device = QTest::createTouchDevice();
  child_->take_mouse = true;
  QTest::touchEvent(widget(), device).press(0, QPoint(30, 20));
  QTest::touchEvent(widget(), device).release(0, QPoint(30, 20));
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "child gesture 16", "parent gesture 16", "content gesture 16",
                          "child gesture 11", "parent gesture 11", "content gesture 11",
                          "child move 5,5", "child down 5,5 #1", "child up 5,5 #1"}));
}

TEST_F(ElementWindowTest, AGestureTargetDeletedMidGestureIsForgotten) {
  parent_->gesture_answer = 1;
  parent_->on_gesture = [this] {
    if (journal_.size() == 3) {  // at the pan's begin
      child_ = nullptr;
      delete std::exchange(parent_, nullptr);
    }
  };
  static QPointingDevice* device = QTest::createTouchDevice();
  QTest::touchEvent(widget(), device).press(0, QPoint(30, 20));
  QTest::touchEvent(widget(), device).move(0, QPoint(35, 25));
  QTest::touchEvent(widget(), device).release(0, QPoint(35, 25));
  EXPECT_EQ(journal_.back(), "content gesture 17");
}

// A modal message box that closes itself once its loop runs.
void ShowBox() {
  QMessageBox box(QMessageBox::Information, "box", "text");
  QTimer::singleShot(0, &box, [&box] { box.done(0); });
  box.exec();
}

// A message box opened from a button-down takes the button-up: the host
// must not keep holding the mouse for the element.
TEST_F(ElementWindowTest, CaptureIsLostWhenABoxOpensFromTheButtonDown) {
  child_->take_mouse = true;
  child_->on_down = &ShowBox;
  Press(30, 20);
  EXPECT_FALSE(window_.captured());
  EXPECT_EQ(window_.root()->pressed(), nullptr);
  Move(35, 25);
  EXPECT_EQ(journal_.back(), "child move 10,10");  // a plain move, no drag

  // And while it holds the mouse, a box from the drag ends the hold.
  journal_.clear();
  child_->on_down = nullptr;
  child_->on_drag = &ShowBox;
  Press(30, 20);
  EXPECT_TRUE(window_.captured());
  Move(40, 30, Qt::LeftButton);
  EXPECT_FALSE(window_.captured());
  Release(40, 30);
  EXPECT_EQ(journal_.front(), "child down 5,5 #1");
  EXPECT_EQ(journal_[1], "child drag 15,15 from 5,5");
  for (const std::string& line : journal_) {
    EXPECT_FALSE(line.starts_with("child up")) << "the button-up reached the element";
  }
}

// Pixels of the back buffer, through QWidget::grab.
TEST_F(ElementWindowTest, PaintsClippedAndSkipsHiddenSubtrees) {
  content_->SetBackground(std::make_unique<SolidBackground>(kWhite));
  parent_->SetBackground(std::make_unique<SolidBackground>(kBlue));
  child_->SetBackground(std::make_unique<SolidBackground>(kRed));
  // The child reaches past its parent's right edge (parent ends at x 120).
  child_->SetBounds(Rect{80, 5, 60, 30});
  auto* hidden = new Element;
  hidden->SetBackground(std::make_unique<SolidBackground>(kLime));
  hidden->AddChild(new Element);
  hidden->children()[0]->SetBackground(std::make_unique<SolidBackground>(kYellow));
  hidden->children()[0]->SetBounds(Rect{0, 0, 10, 10});
  hidden->SetBounds(Rect{150, 70, 20, 20});
  content_->AddChild(hidden);
  hidden->SetVisible(false);

  const QImage image = widget()->grab().toImage();
  struct Case {
    const char* name;
    int x, y;
    QRgb expected;
  };
  const Case cases[] = {
      {"content", 5, 5, qRgb(255, 255, 255)},
      {"parent", 25, 12, qRgb(0, 0, 255)},
      {"child", 101, 16, qRgb(255, 0, 0)},
      {"child's last column inside the parent", 119, 16, qRgb(255, 0, 0)},
      {"child clipped past the parent", 121, 16, qRgb(255, 255, 255)},
      {"hidden element", 165, 85, qRgb(255, 255, 255)},
      {"child of a hidden element", 151, 71, qRgb(255, 255, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image.pixel(c.x, c.y) & 0xFFFFFF, c.expected & 0xFFFFFF);
  }

  hidden->SetVisible(true);
  const QImage shown = widget()->grab().toImage();
  EXPECT_EQ(shown.pixel(165, 85) & 0xFFFFFF, qRgb(0, 255, 0) & 0xFFFFFFu);
  EXPECT_EQ(shown.pixel(151, 71) & 0xFFFFFF, qRgb(255, 255, 0) & 0xFFFFFFu);
}

// The tab pane frame: a white fill with light lines on the sides of the
// mask, drawn by the theme painter the same on every desktop.
TEST_F(ElementWindowTest, TabFrameDrawsTheSidesOfItsMask) {
  class Frame : public Element {
   public:
    explicit Frame(uint32_t sides) : sides_(sides) {}
    void PaintContent(Canvas& canvas) override {
      ThemePainter::Get()->DrawTabFrame(canvas, Rect{0, 0, width(), height()}, sides_);
    }

   private:
    uint32_t sides_;
  };
  const QRgb kLight = qRgb(0xDA, 0xDF, 0xED);
  const QRgb kPaper = qRgb(255, 255, 255);
  struct Case {
    uint32_t sides;
    QRgb left, top, right, bottom;
  };
  const Case cases[] = {
      {15, kLight, kLight, kLight, kLight},
      {ThemePainter::kSideTop, kPaper, kLight, kPaper, kPaper},
      {ThemePainter::kSideLeft | ThemePainter::kSideBottom, kLight, kPaper, kPaper, kLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sides);
    auto* frame = new Frame(c.sides);
    content_->AddChild(frame);
    frame->SetBounds(Rect{150, 10, 40, 30});  // x 150..189, y 10..39
    const QImage image = widget()->grab().toImage();
    EXPECT_EQ(image.pixel(150, 25) & 0xFFFFFF, c.left & 0xFFFFFF);
    EXPECT_EQ(image.pixel(170, 10) & 0xFFFFFF, c.top & 0xFFFFFF);
    EXPECT_EQ(image.pixel(189, 25) & 0xFFFFFF, c.right & 0xFFFFFF);
    EXPECT_EQ(image.pixel(170, 39) & 0xFFFFFF, c.bottom & 0xFFFFFF);
    EXPECT_EQ(image.pixel(170, 25) & 0xFFFFFF, kPaper & 0xFFFFFF);
    delete frame;
  }
}

TEST_F(ElementWindowTest, CloseLeavesTheWindowAndAsksTheListener) {
  struct Listener : ElementWindow::Listener {
    bool OnCommand(int32_t) override { return false; }
    void OnClose() override { ++closes; }
    int closes = 0;
  } listener;
  window_.set_listener(&listener);
  EXPECT_FALSE(widget()->close());
  EXPECT_EQ(listener.closes, 1);
  EXPECT_TRUE(widget()->isVisible());
}

// Keys and wheels no element takes go on: keys to the parent widget, as to
// the default handling; a wheel stops at the host.
TEST(ElementWindowLifeTest, UntakenKeysReachTheParentWidget) {
  struct Parent : QWidget {
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
    void wheelEvent(QWheelEvent*) override { ++wheels; }
    std::vector<int> keys;
    int wheels = 0;
  } parent;
  ElementWindow window;
  window.Create(&parent);
  struct Taker : Element {
    bool OnKeyDown(uint32_t key) override { return key == kKeyF1; }
  };
  auto* content = new Taker;
  window.SetContent(content);
  window.GetFocusTracker()->SetFocus(content);
  QTest::keyClick(window.widget(), Qt::Key_F1);
  QTest::keyClick(window.widget(), Qt::Key_F2);
  EXPECT_EQ(parent.keys, std::vector<int>{Qt::Key_F2});
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(window.widget(), &wheel);
  EXPECT_EQ(parent.wheels, 0);
}

// A key as one layout gives it under X11: the key symbol, Qt's key and the
// text typed.
struct LayoutKey {
  uint32_t keysym;
  int qt_key;
  const char* text;
};

struct PhysicalKey {
  const char* name;
  uint32_t scan_code;  // the XKB key code
  bool keypad;
  LayoutKey latin;
  LayoutKey russian;
  uint32_t code;  // expected on both layouts
};

// The physical keys of a PC keyboard under the US and the Russian layouts.
const PhysicalKey kPhysicalKeys[] = {
    {"A", 38, false, {0x61, Qt::Key_A, "a"}, {0x6C6, 0x424, "ф"}, kKeyA},
    {"C", 54, false, {0x63, Qt::Key_C, "c"}, {0x6F3, 0x421, "с"}, kKeyA + 2},
    {"S", 39, false, {0x73, Qt::Key_S, "s"}, {0x6D9, 0x42B, "ы"}, kKeyA + 18},
    {"V", 55, false, {0x76, Qt::Key_V, "v"}, {0x6CD, 0x41C, "м"}, kKeyA + 21},
    {"5", 14, false, {0x35, Qt::Key_5, "5"}, {0x35, Qt::Key_5, "5"}, kKey0 + 5},
    {"-", 20, false, {0x2D, Qt::Key_Minus, "-"}, {0x2D, Qt::Key_Minus, "-"}, kKeyOemMinus},
    {"=", 21, false, {0x3D, Qt::Key_Equal, "="}, {0x3D, Qt::Key_Equal, "="}, kKeyOemPlus},
    {"[", 34, false, {0x5B, Qt::Key_BracketLeft, "["}, {0x6C8, 0x425, "х"}, kKeyOemOpenBracket},
    {"]", 35, false, {0x5D, Qt::Key_BracketRight, "]"}, {0x6DF, 0x42A, "ъ"}, kKeyOemCloseBracket},
    {";", 47, false, {0x3B, Qt::Key_Semicolon, ";"}, {0x6D6, 0x416, "ж"}, kKeyOemSemicolon},
    {"'", 48, false, {0x27, Qt::Key_Apostrophe, "'"}, {0x6DC, 0x42D, "э"}, kKeyOemQuote},
    {"`", 49, false, {0x60, Qt::Key_QuoteLeft, "`"}, {0x6A3, 0x401, "ё"}, kKeyOemTilde},
    {"\\", 51, false, {0x5C, Qt::Key_Backslash, "\\"}, {0x5C, Qt::Key_Backslash, "\\"},
     kKeyOemBackslash},
    {",", 59, false, {0x2C, Qt::Key_Comma, ","}, {0x6C2, 0x411, "б"}, kKeyOemComma},
    {".", 60, false, {0x2E, Qt::Key_Period, "."}, {0x6C0, 0x42E, "ю"}, kKeyOemPeriod},
    {"/", 61, false, {0x2F, Qt::Key_Slash, "/"}, {0x2E, Qt::Key_Period, "."}, kKeyOemSlash},
    {"keypad 7", 79, true, {0xFFB7, Qt::Key_7, "7"}, {0xFFB7, Qt::Key_7, "7"}, kKeyNumpad0 + 7},
    {"keypad Home", 79, true, {0xFF95, Qt::Key_Home, ""}, {0xFF95, Qt::Key_Home, ""}, kKeyHome},
    {"keypad *", 63, true, {0xFFAA, Qt::Key_Asterisk, "*"}, {0xFFAA, Qt::Key_Asterisk, "*"},
     kKeyMultiply},
    {"keypad decimal", 91, true, {0xFFAE, Qt::Key_Period, "."}, {0xFFAC, Qt::Key_Comma, ","},
     kKeyDecimal},
    {"keypad Enter", 104, true, {0xFF8D, Qt::Key_Enter, "\r"}, {0xFF8D, Qt::Key_Enter, "\r"},
     kKeyReturn},
    {"F2", 68, false, {0xFFBF, Qt::Key_F2, ""}, {0xFFBF, Qt::Key_F2, ""}, kKeyF1 + 1},
    {"Delete", 119, false, {0xFFFF, Qt::Key_Delete, ""}, {0xFFFF, Qt::Key_Delete, ""}, kKeyDelete},
};

// Every key under both layouts, alone and with Shift, Ctrl and Alt, as X11
// delivers it: the element tree and the loop's filters see the code of the
// physical key; Alt+key and F10 are system keys, which the filters see but
// no element: they go on to the frame.
TEST(ElementWindowLifeTest, KeyCodesComeFromThePhysicalKeyOnEveryLayout) {
  struct Frame : QWidget {
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->nativeScanCode()); }
    std::vector<uint32_t> keys;
  } frame;
  ElementWindow window;
  window.Create(&frame);
  std::vector<std::string> journal;
  auto* content = new Probe("content", &journal);
  window.SetContent(content);
  window.GetFocusTracker()->SetFocus(content);

  HostedMessageLoop loop;
  struct Filter : MessageFilter {
    bool PreTranslateMessage(const KeyMessage& message) override {
      if (message.kind == KeyMessage::kKeyDown) seen.push_back(message);
      return false;
    }
    std::vector<KeyMessage> seen;
  } filter;
  loop.AddMessageFilter(&filter);

  struct Modifiers {
    Qt::KeyboardModifiers qt;
    uint32_t x11;  // the X11 state: Shift 0x1, Control 0x4, Mod1 (Alt) 0x8
  };
  const Modifiers kModifiers[] = {{Qt::NoModifier, 0},
                                  {Qt::ShiftModifier, 0x1},
                                  {Qt::ControlModifier, 0x4},
                                  {Qt::ControlModifier | Qt::ShiftModifier, 0x5},
                                  {Qt::AltModifier, 0x8},
                                  {Qt::AltModifier | Qt::ShiftModifier, 0x9}};
  auto press = [&](uint32_t scan_code, const LayoutKey& key, bool keypad, uint32_t group,
                   const Modifiers& modifiers) {
    Qt::KeyboardModifiers qt = modifiers.qt;
    if (keypad) qt |= Qt::KeypadModifier;
    // Ctrl turns a letter into a control character, as X11 does.
    QString text = QString::fromUtf8(key.text);
    if ((qt & Qt::ControlModifier) && text.size() == 1 && text[0].isLetter())
      text = QString(QChar(text[0].toUpper().unicode() & 0x1F));
    QKeyEvent event(QEvent::KeyPress, key.qt_key, qt, scan_code, key.keysym,
                    modifiers.x11 | group << 13, text);
    qApp->notify(window.widget(), &event);
    QKeyEvent release(QEvent::KeyRelease, key.qt_key, qt, scan_code, key.keysym,
                      modifiers.x11 | group << 13, text);
    qApp->notify(window.widget(), &release);
  };

  for (const PhysicalKey& key : kPhysicalKeys) {
    for (uint32_t group : {0u, 1u}) {
      for (const Modifiers& modifiers : kModifiers) {
        const bool alt = modifiers.qt & Qt::AltModifier;
        SCOPED_TRACE(testing::Message() << key.name << (group ? " russian" : " latin")
                                        << " modifiers " << std::hex << modifiers.x11);
        journal.clear();
        filter.seen.clear();
        frame.keys.clear();
        press(key.scan_code, group ? key.russian : key.latin, key.keypad, group, modifiers);
        ASSERT_EQ(filter.seen.size(), 1u);
        EXPECT_EQ(filter.seen[0].key, key.code);
        EXPECT_EQ(filter.seen[0].system, alt);
        EXPECT_EQ(filter.seen[0].native_scan_code, key.scan_code);
        EXPECT_EQ((filter.seen[0].modifiers & kModifierKeypad) != 0, key.keypad);
        if (alt) {
          EXPECT_TRUE(journal.empty());
          EXPECT_EQ(frame.keys, std::vector<uint32_t>{key.scan_code});
        } else {
          ASSERT_FALSE(journal.empty());
          EXPECT_EQ(journal[0], "content key " + std::to_string(key.code));
        }
      }
    }
  }

  // F10 is the menu key: a system key even without Alt; Ctrl+F10 is not.
  const LayoutKey f10{0xFFC7, Qt::Key_F10, ""};
  journal.clear();
  filter.seen.clear();
  press(76, f10, false, 1, kModifiers[0]);
  ASSERT_EQ(filter.seen.size(), 1u);
  EXPECT_EQ(filter.seen[0].key, kKeyF10);
  EXPECT_TRUE(filter.seen[0].system);
  EXPECT_TRUE(journal.empty());
  press(76, f10, false, 1, kModifiers[2]);
  EXPECT_EQ(journal, std::vector<std::string>{"content key " + std::to_string(kKeyF10)});
  loop.RemoveMessageFilter(&filter);
}

// The owner may let the window go from the host's own handler (a close);
// the host widget then goes by deleteLater, after its handler returned.
TEST(ElementWindowLifeTest, AWindowDeletedFromItsCloseGoesSafely) {
  struct Closer : ElementWindow::Listener {
    bool OnCommand(int32_t) override { return false; }
    void OnClose() override { delete std::exchange(window, nullptr); }
    ElementWindow* window = nullptr;
  } closer;
  closer.window = new ElementWindow;
  closer.window->Create(nullptr);
  closer.window->set_listener(&closer);
  auto* content = new Element;
  closer.window->SetContent(content);
  QPointer<QWidget> host = closer.window->widget();
  host->close();
  EXPECT_EQ(closer.window, nullptr);
  ASSERT_FALSE(host.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(host.isNull());
}

}  // namespace
}  // namespace ui

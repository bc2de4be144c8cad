/*
 * Checks how EditElement and ActiveXElement keep real widgets in step with the element tree of an
 * ElementWindow. The shared fixture shows a window with a nested panel; each test adds an element
 * to that panel, sends Qt events or changes the tree, and then looks at both the element and its
 * widget. The edit tests cover text, geometry, focus, painting and deletion from inside a handler.
 * The component tests add a table of named factories, and the last two run a HostedMessageLoop to
 * follow which of the component and the message filters gets a key, and in what order.
 */
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/activex_element.h"
#include "client/qt/edit_element.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/key_message.h"
#include "client/ui/key_codes.h"
#include "client/ui/focus_tracker.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// Lets widgets that went by deleteLater go now.
void DeleteWidgetsLetGo() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A shown window of 300 x 200 whose content holds a panel at (10, 20)
// 200 x 100.
class WindowElementTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.Create(nullptr);
    content_ = new Element;
    panel_ = new Element;
    content_->AddChild(panel_);
    panel_->SetBounds(Rect{10, 20, 200, 100});
    window_.SetContent(content_);
    window_.widget()->resize(300, 200);
    window_.widget()->show();
  }
  // Deferred deletes wait for an event loop to pick them up and the test body does not return to
  // one, so they are sent by hand here, while window_ still exists.
  void TearDown() override { DeleteWidgetsLetGo(); }

  ElementWindow window_;
  Element* content_;
  Element* panel_;
};

TEST_F(WindowElementTest, EditTextLivesAcrossItsWidget) {
  auto* edit = new EditElement;
  edit->SetText("до окна");
  // Outside the tree there is no parent for a widget, so the text has to be held by the element
  // itself until one is made.
  EXPECT_EQ(edit->line_edit(), nullptr);
  panel_->AddChild(edit);
  edit->SetBounds(Rect{5, 6, 100, 20});
  QLineEdit* line = edit->line_edit();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(), "до окна");
  EXPECT_EQ(line->parentWidget(), window_.widget());
  // The panel is an element, not a widget, so its offset must be added by hand: 10 + 5 = 15 across
  // and 20 + 6 = 26 down.
  EXPECT_EQ(line->geometry(), QRect(15, 26, 100, 20));  // in host coordinates

  int changes = 0;
  QObject::connect(line, &QLineEdit::textChanged, [&changes] { ++changes; });
  edit->SetText("до окна");  // the same text: the widget is not touched
  EXPECT_EQ(changes, 0);

  line->setFocus();
  QTest::keyClicks(line, "ab");
  EXPECT_EQ(edit->GetText(), "до окнаab");
  // The widget goes with its parent; what was typed stays with the element.
  panel_->RemoveChild(edit);
  // Stands in for a parent that destroys its children. The element is not told directly and has to
  // notice, or line_edit() would return a dangling pointer.
  delete line;
  EXPECT_EQ(edit->line_edit(), nullptr);
  EXPECT_EQ(edit->GetText(), "до окнаab");
  // Back in the tree, a new widget shows the kept text.
  panel_->AddChild(edit);
  ASSERT_NE(edit->line_edit(), nullptr);
  EXPECT_EQ(edit->line_edit()->text().toStdString(), "до окнаab");
}

TEST_F(WindowElementTest, TheWidgetFollowsVisibilityAndLeavesWithTheElement) {
  auto* edit = new EditElement;
  panel_->AddChild(edit);
  edit->SetBounds(Rect{5, 6, 100, 20});
  QLineEdit* line = edit->line_edit();
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());

  panel_->SetVisible(false);
  EXPECT_FALSE(line->isVisible());
  // Hiding also shrinks the widget to nothing, as WidgetWindow::Hide does, so showing the panel
  // again must restore the full geometry and not just the visibility.
  EXPECT_EQ(line->size(), QSize(0, 0));
  panel_->SetVisible(true);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->geometry(), QRect(15, 26, 100, 20));

  panel_->RemoveChild(edit);
  EXPECT_FALSE(line->isVisible());
  // Removal detaches the widget but does not destroy it; the element can still go back into a
  // tree, and its widget goes only with the element.
  EXPECT_EQ(line->parentWidget(), nullptr);
  delete edit;  // takes its widget along
}

TEST_F(WindowElementTest, AnElementDeletedFromItsWidgetsHandlerLetsTheWidgetGoLater) {
  auto* edit = new EditElement;
  panel_->AddChild(edit);
  edit->SetBounds(Rect{5, 6, 100, 20});
  // A QPointer and not a plain pointer, because the widget is destroyed during the test and the
  // last check asks whether that has happened.
  QPointer<QLineEdit> line = edit->line_edit();
  // The signal comes from within the line edit's own key handling, so when this deletes the
  // element the widget is still on the call stack and an immediate delete would pull it from under
  // itself.
  QObject::connect(line, &QLineEdit::returnPressed, [edit] { delete edit; });
  line->setFocus();
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_TRUE(panel_->children().empty());
  ASSERT_FALSE(line.isNull());  // still running its handler when the element went
  EXPECT_FALSE(line->isVisible());
  DeleteWidgetsLetGo();
  EXPECT_TRUE(line.isNull());
}

TEST_F(WindowElementTest, FocusInTheEditMovesTheTreesFocus) {
  auto* edit = new EditElement;
  panel_->AddChild(edit);
  edit->SetBounds(Rect{5, 6, 100, 20});
  QFocusEvent focus_in(QEvent::FocusIn, Qt::MouseFocusReason);
  // The event is sent straight to the widget, so the result does not depend on the window being
  // active.
  QApplication::sendEvent(edit->line_edit(), &focus_in);
  EXPECT_EQ(window_.GetFocusTracker()->focused(), edit);
}

// The pointer moving from an element onto a hosted widget leaves the
// element (its hover highlight goes out).
TEST_F(WindowElementTest, ThePointerEnteringAHostedWidgetLeavesTheElementBelow) {
  struct Hover : Element {
    void OnMouseMove(const MouseEvent&) override { hovered = true; }
    void OnMouseLeave() override { hovered = false; }
    bool hovered = false;
  };
  auto* hover = new Hover;
  panel_->AddChild(hover);
  // In host coordinates this covers x from 10 to 210 and y from 70 to 120, so the move to (50, 90)
  // lands on it and clear of the edit, which ends at y 46.
  hover->SetBounds(Rect{0, 50, 200, 50});
  auto* edit = new EditElement;
  panel_->AddChild(edit);
  edit->SetBounds(Rect{5, 6, 100, 20});

  QMouseEvent move(QEvent::MouseMove, QPointF(50, 90),
                   window_.widget()->mapToGlobal(QPointF(50, 90)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(window_.widget(), &move);
  // Without this the last check could pass on an element that was never hovered.
  ASSERT_TRUE(hover->hovered);
  // Once the pointer is over a child widget the host gets no more moves, so this enter event is
  // the sign to go by. Point (1, 1) of the edit is (16, 27) in the host, from its origin at (15,
  // 26).
  QEnterEvent enter(QPointF(1, 1), QPointF(16, 27), edit->line_edit()->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(edit->line_edit(), &enter);
  EXPECT_FALSE(hover->hovered);
}

// The classic bordered text box: a flat one-pixel frame of the window-frame
// colour, focused or not, and no focus until asked for.
TEST_F(WindowElementTest, TheEditBoxHasAFlatFrameAndWaitsToBeFocused) {
  auto* edit = new EditElement;
  panel_->AddChild(edit);
  edit->SetBounds(Rect{5, 6, 100, 22});
  QWidget* window = window_.widget();
  window->activateWindow();
  // Keyboard focus needs an active window. Activating it first also shows that the edit does not
  // take the focus merely because its window becomes active.
  QApplication::setActiveWindow(window);
  QCoreApplication::processEvents();
  EXPECT_FALSE(edit->line_edit()->hasFocus());

  const QRgb frame = qRgb(0, 0, 0);
  const QRgb base = qRgb(255, 255, 255);
  // The unfocused pass has to come first, since nothing takes the focus away again after SetFocus.
  for (bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "focused" : "not focused");
    if (focused) {
      edit->SetFocus();
      EXPECT_TRUE(edit->line_edit()->hasFocus());
    }
    const QImage image = edit->line_edit()->grab().toImage();
    // The points below assume one image pixel per widget unit. On a display scaled by 2 the grab
    // would be 200 x 44, and the test stops here.
    ASSERT_EQ(image.size(), QSize(100, 22));
    // The four corners and the middle of each side; with a size of 100 x 22 the last column is 99
    // and the last row 21.
    for (QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 21), QPoint(99, 21), QPoint(50, 0),
                     QPoint(50, 21), QPoint(0, 11), QPoint(99, 11)}) {
      EXPECT_EQ(image.pixel(p) & 0xFFFFFF, frame & 0xFFFFFF) << p.x() << "," << p.y();
    }
    // One step in from each corner must already be background, so a frame two pixels thick would
    // fail.
    for (QPoint p : {QPoint(1, 1), QPoint(98, 1), QPoint(1, 20), QPoint(98, 20)})
      EXPECT_EQ(image.pixel(p) & 0xFFFFFF, base & 0xFFFFFF) << p.x() << "," << p.y();
  }
}

class ActiveXElementTest : public WindowElementTest {
 protected:
  void SetUp() override {
    WindowElementTest::SetUp();
    RegisterComponent("button", [](QWidget* parent) { return new QPushButton("ok", parent); });
    RegisterComponent("line", [](QWidget* parent) { return new QLineEdit(parent); });
    // A known name whose factory fails, as opposed to a name that is not in the table. The cast
    // gives the lambda the return type QWidget* instead of that of nullptr.
    RegisterComponent("nothing", [](QWidget*) { return static_cast<QWidget*>(nullptr); });
  }
  void TearDown() override {
    // The table is not part of the fixture, so names left in it would carry over into the next
    // test.
    UnregisterComponent("button");
    UnregisterComponent("line");
    UnregisterComponent("nothing");
    WindowElementTest::TearDown();
  }
};

TEST_F(ActiveXElementTest, ComponentsComeFromTheTable) {
  auto element = std::make_unique<ActiveXElement>();
  // The unique_ptr owns the element here; if the parent owned it too, it would be deleted twice.
  element->set_owned_by_parent(false);
  EXPECT_FALSE(element->CreateControl("button"));  // no container yet
  panel_->AddChild(element.get());
  element->SetBounds(Rect{0, 0, 100, 50});
  ASSERT_NE(element->QueryHost(), nullptr);
  EXPECT_FALSE(element->CreateControl("unknown"));
  EXPECT_FALSE(element->CreateControl("nothing"));
  // Neither an unknown name nor a factory that returns null may leave a half-made control behind,
  // and the element must still accept a good name afterwards.
  EXPECT_EQ(element->QueryControl(), nullptr);
  EXPECT_TRUE(element->CreateControl("button"));
  QWidget* control = element->QueryControl();
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(element->QueryHost()->isAncestorOf(control));
}

TEST_F(ActiveXElementTest, AClickInTheComponentMovesTheTreesFocus) {
  struct Observer : FocusObserver {
    void OnFocusChanged(Element*, Element* now) override { focused = now; }
    Element* focused = nullptr;
  } observer;
  window_.GetFocusTracker()->AddObserver(&observer);
  auto* element = new ActiveXElement;
  panel_->AddChild(element);
  element->SetBounds(Rect{0, 0, 100, 50});
  ASSERT_TRUE(element->CreateControl("button"));
  QTest::mouseClick(element->QueryControl(), Qt::LeftButton);
  EXPECT_EQ(window_.GetFocusTracker()->focused(), element);
  EXPECT_EQ(observer.focused, element);
  // The observer is a local of this test, while the tracker belongs to window_ and outlives it.
  window_.GetFocusTracker()->RemoveObserver(&observer);
}

// With the hosted loop: keys meant for the component reach it before the
// other filters; the element's filters are added once and removed once, so
// nothing reaches a deleted element afterwards (AddressSanitizer watches).
TEST_F(ActiveXElementTest, KeysReachTheComponentBeforeTheFilters) {
  HostedMessageLoop loop;
  struct Accelerators : MessageFilter {
    bool PreTranslateMessage(const KeyMessage&) override {
      ++seen;
      // Takes whatever reaches it, so a key that gets past the component shows up in the count.
      return true;
    }
    int seen = 0;
  } accelerators;
  // Added before the element exists, so being first in line does not put a filter ahead of the
  // component.
  loop.AddMessageFilter(&accelerators);

  auto* element = new ActiveXElement;
  panel_->AddChild(element);
  element->SetBounds(Rect{0, 0, 100, 50});
  ASSERT_TRUE(element->CreateControl("line"));
  // The container goes with someone else; the next layout makes another,
  // and the filters stay single.
  delete element->QueryHost();
  EXPECT_EQ(element->QueryHost(), nullptr);
  element->Layout();
  ASSERT_NE(element->QueryHost(), nullptr);
  // The first control died with its container, and the new container starts empty.
  ASSERT_TRUE(element->CreateControl("line"));
  auto* line = static_cast<QLineEdit*>(element->QueryControl());

  KeyMessage key;
  key.key = 'X';
  key.character = U'x';
  key.target = line;
  EXPECT_TRUE(loop.PreTranslateKey(key));
  // Exactly one character: a key delivered twice would leave "xx".
  EXPECT_EQ(line->text().toStdString(), "x");
  EXPECT_EQ(accelerators.seen, 0);

  // Keys for other widgets still meet the filters.
  key.target = window_.widget();
  EXPECT_TRUE(loop.PreTranslateKey(key));
  EXPECT_EQ(accelerators.seen, 1);

  delete element;
  // Flushes what the element left to deleteLater, so that the next key runs with both the element
  // and its widgets gone.
  DeleteWidgetsLetGo();
  EXPECT_TRUE(loop.PreTranslateKey(key));
  EXPECT_EQ(accelerators.seen, 2);
  // accelerators is declared after loop and is destroyed before it, so it must be taken out while
  // both still exist.
  loop.RemoveMessageFilter(&accelerators);
}

// A component that takes only letters (without Ctrl): the keys it does not
// take go on to the filters behind it (the frame's accelerators), each key
// reaches it once, and what it takes keeps the platform's key data.
TEST_F(ActiveXElementTest, KeysTheComponentDoesNotTakeReachTheFiltersBehindIt) {
  struct Letters : QWidget {
    explicit Letters(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    void keyPressEvent(QKeyEvent* event) override {
      offered.push_back(event->key());
      const bool letter = event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z;
      if (letter && !(event->modifiers() & Qt::ControlModifier)) {
        // The scan code comes only from the platform's event, so finding it here shows that the
        // event was not rebuilt without it on the way.
        taken.push_back(event->nativeScanCode());
        event->accept();
      } else {
        event->ignore();
      }
    }
    std::vector<int> offered;
    std::vector<uint32_t> taken;
  };
  Letters* letters = nullptr;
  RegisterComponent("letters", [&letters](QWidget* parent) {
    letters = new Letters(parent);
    return letters;
  });
  HostedMessageLoop loop;
  struct Accelerators : MessageFilter {
    bool PreTranslateMessage(const KeyMessage& message) override {
      // Other kinds of key message are passed over uncounted, so seen holds one entry for each key
      // press that arrives.
      if (message.kind != KeyMessage::kKeyDown) return false;
      seen.push_back(message.key);
      const bool ctrl = message.modifiers & kModifierControl;
      return message.key == kKeyF1 + 4 || (ctrl && message.key == kKeyA + 18);  // F5, Ctrl+S
    }
    std::vector<uint32_t> seen;
  } accelerators;
  loop.AddMessageFilter(&accelerators);
  struct Frame : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      // Qt passes an ignored key press on to the parent widget. This counts such arrivals at the
      // host and returns false, so it watches without changing the outcome.
      if (event->type() == QEvent::KeyPress) ++keys;
      return false;
    }
    int keys = 0;
  };

  auto* element = new ActiveXElement;
  panel_->AddChild(element);
  element->SetBounds(Rect{0, 0, 100, 50});
  ASSERT_TRUE(element->CreateControl("letters"));
  ASSERT_NE(letters, nullptr);
  Frame host_keys;
  window_.widget()->installEventFilter(&host_keys);

  auto press = [&](int qt_key, Qt::KeyboardModifiers modifiers, uint32_t scan_code,
                   const QString& text) {
    QKeyEvent event(QEvent::KeyPress, qt_key, modifiers, scan_code, 0, 0, text);
    // Goes through the application's own dispatch, where application-wide event filters and the
    // passing on to parents take place; calling the widget's handler directly would skip both.
    qApp->notify(letters, &event);
  };
  press(Qt::Key_S, Qt::NoModifier, 39, "s");
  press(Qt::Key_F5, Qt::NoModifier, 71, "");
  // The text is the control character that Ctrl+S produces: S is the 19th letter, and 0x13 is 19.
  press(Qt::Key_S, Qt::ControlModifier, 39, QString(QChar(0x13)));
  press(Qt::Key_F6, Qt::NoModifier, 72, "");  // taken by nobody
  EXPECT_EQ(letters->taken, std::vector<uint32_t>{39});
  // The plain S is missing because the component took it. F5 and Ctrl+S are refused there and
  // taken here; F6 (F1 + 5) is seen here but refused by both.
  EXPECT_EQ(accelerators.seen, (std::vector<uint32_t>{kKeyF1 + 4, kKeyA + 18, kKeyF1 + 5}));
  // Each key reached the component once and went no further.
  EXPECT_EQ(letters->offered, (std::vector<int>{Qt::Key_S, Qt::Key_F5, Qt::Key_S, Qt::Key_F6}));
  EXPECT_EQ(host_keys.keys, 0);

  window_.widget()->removeEventFilter(&host_keys);
  loop.RemoveMessageFilter(&accelerators);
  delete element;
  // The factory holds a reference to the local letters, so it must leave the table before the test
  // returns; TearDown removes only the fixture's own names.
  UnregisterComponent("letters");
}

}  // namespace
}  // namespace ui

// A property page in its Qt form: typing marks the page and loading does
// not, Tab walks the controls, Cancel restores, a refused value is named
// with the focus on its box, number boxes step within their range, a tall
// page scrolls, the wheel changes a combo box only with the focus; and the
// number reader of a widget's text.
#include "client/qt/config/property_page_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/window_int.h"
#include "client/views/config/signal_pages.h"
#include "client/views/config/simple_pages.h"
#include "common/base/status.h"
#include "common/model/config_table.h"
#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace ui {
namespace {

// Supplies a store with one record in each of three tables, written before any page exists. Open
// then ties one page to one of those records and shows its form in scroll_, so a test acts on real
// widgets and reads the result from the widgets, page_ and edits_.
class PropertyPageFormTest : public ::testing::Test {
 protected:
  PropertyPageFormTest() {
    auto group = model::MakeRecord<model::GroupRecord>(1);
    group.name.Set("Насосная");
    Table(model::TABLE_GROUP).InsertRow(&group);
    auto tit = model::MakeRecord<model::TitRecord>(3);
    tit.tag.name.Set("Давление");
    Table(model::TABLE_TIT).InsertRow(&tit);
    auto db = model::MakeRecord<model::HistoricalDbRecord>(1);
    db.depth = 998;
    Table(model::TABLE_HISTORICAL_DB).InsertRow(&db);
    store_.OnLoaded();
    scroll_.resize(500, 300);
    scroll_.setWidgetResizable(true);
  }
  // Create(nullptr) makes the page let go of the form before the form is destroyed. page_ is null
  // when a test never called Open.
  ~PropertyPageFormTest() override {
    if (page_) page_->Create(nullptr);
    form_.reset();
  }

  model::ConfigTable& Table(model::TableKind kind) { return store_.schema().GetTable(kind); }

  // The order matters: the page gets its table and row first, then the form is built around it,
  // Create binds the two, and Revert loads the record into the controls. The window must be
  // exposed before focus and mouse events mean anything. The ASSERT here leaves only Open, not the
  // calling test.
  void Open(std::unique_ptr<views::PropertyPage> page, model::TableKind kind, int32_t row) {
    page_ = std::move(page);
    page_->SetTable(&store_, &Table(kind));
    page_->SetRows({row});
    // Counts each call whatever its outcome, so a test can tell that nothing was recorded as well
    // as that one edit was.
    page_->set_edit_recorder([this](model::TableKind, const void*, const void*,
                                    views::PropertyPage::EditOutcome) { ++edits_; });
    form_ = std::make_unique<PropertyPageForm>(&scroll_, page_.get());
    page_->Create(form_.get());
    page_->Revert();
    scroll_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll_));
  }
  // Null both for an id without a control and for a control of another widget class.
  template <class Widget>
  Widget* Item(uint16_t id) {
    return qobject_cast<Widget*>(form_->GetItem(id));
  }

  HostedMessageLoop loop_;
  model::TestConfigStore store_;
  QScrollArea scroll_;
  std::unique_ptr<views::PropertyPage> page_;
  std::unique_ptr<PropertyPageForm> form_;
  int edits_ = 0;
};

TEST_F(PropertyPageFormTest, TypingMarksLoadingDoesNotCancelRestores) {
  Open(std::make_unique<views::GroupPage>(), model::TABLE_GROUP, 1);
  auto* name = Item<QLineEdit>(views::PropertyPage::kName);
  auto* apply = Item<QPushButton>(views::PropertyPage::kApply);
  auto* cancel = Item<QPushButton>(views::PropertyPage::kCancel);
  ASSERT_TRUE(name && apply && cancel);
  EXPECT_EQ(name->text().toStdString(), "Насосная");
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(page_->modified());

  name->setFocus();
  // Key events count as the user's typing, which is what marks the page; a plain setText would not
  // raise textEdited.
  QTest::keyClicks(name, "2");
  EXPECT_TRUE(page_->modified());
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_TRUE(cancel->isEnabled());

  // Cancel writes the old name back through the form. That write must not count as an edit, or the
  // page would be marked again at once.
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(name->text().toStdString(), "Насосная");
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(page_->modified());

  // A click of the check box marks; Apply records and disables both.
  auto* simulate = Item<QCheckBox>(views::GroupPage::kSimulate);
  // A check box reacts only over its indicator and label. The point 6 pixels from the left edge
  // hits the indicator even where the layout has stretched the widget and its centre is blank.
  QTest::mouseClick(simulate, Qt::LeftButton, {}, QPoint(6, simulate->height() / 2));
  EXPECT_TRUE(apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);
  // Exactly one: the typing that was cancelled above left no record.
  EXPECT_EQ(edits_, 1);
  EXPECT_FALSE(apply->isEnabled());
}

TEST_F(PropertyPageFormTest, TabWalksTheControlsInTableOrder) {
  Open(std::make_unique<views::TitPage>(), model::TABLE_TIT, 3);
  auto* name = Item<QLineEdit>(views::PropertyPage::kName);
  name->setFocus();
  // The keys below go to whatever widget has the focus, so the test waits until the focus has
  // really arrived.
  ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form_->GetItem(views::SignalPage::kAlias));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form_->GetItem(views::SignalPage::kSeverity));
  EXPECT_FALSE(page_->modified());
}

TEST_F(PropertyPageFormTest, RefusedValueIsNamedWithTheFocusOnItsBox) {
  Open(std::make_unique<views::TitPage>(), model::TABLE_TIT, 3);
  std::vector<std::string> boxes;
  // Answers each message box at once and keeps its text, so the click on Apply returns and the
  // wording can be checked afterwards.
  ScopedMessageBoxAnswerer answerer([&](const MessageBoxRequest& request) {
    boxes.push_back(request.text);
    return kAnswerOk;
  });
  auto* low = Item<QLineEdit>(views::TitPage::kEuLo);
  low->setFocus();
  // With everything selected, "abc" replaces the loaded number instead of being added to it. The
  // box takes letters; it is Apply that refuses them.
  low->selectAll();
  QTest::keyClicks(low, "abc");
  QTest::mouseClick(Item<QPushButton>(views::PropertyPage::kApply), Qt::LeftButton);
  EXPECT_EQ(boxes, std::vector<std::string>{"Введено неверное значение."});
  EXPECT_EQ(edits_, 0);
  EXPECT_EQ(QApplication::focusWidget(), low);
  // A refused value leaves the edit pending, so the user can correct it and apply again.
  EXPECT_TRUE(Item<QPushButton>(views::PropertyPage::kApply)->isEnabled());
}

TEST_F(PropertyPageFormTest, NumberBoxStepsWithinItsRangeAndTakesOnlyDigits) {
  Open(std::make_unique<views::HistoricalDbPage>(), model::TABLE_HISTORICAL_DB, 1);
  auto* depth = Item<QLineEdit>(views::HistoricalDbPage::kDepth);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->text(), "998");
  // The arrows are siblings of the box inside its holder, so they are looked up through its
  // parent. Which one comes first is not relied on; arrowType tells them apart.
  QList<QToolButton*> arrows = depth->parentWidget()->findChildren<QToolButton*>();
  ASSERT_EQ(arrows.size(), 2);
  QToolButton* up = arrows[0]->arrowType() == Qt::UpArrow ? arrows[0] : arrows[1];
  QToolButton* down = up == arrows[0] ? arrows[1] : arrows[0];
  // The first click goes from 998 to 999, and the other two stay at the upper bound.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(depth->text(), "999");
  EXPECT_TRUE(page_->modified());
  // Starts one above the lower bound: the first click gives 1 and the next two change nothing.
  depth->setText("2");
  for (int i = 0; i < 3; ++i) QTest::mouseClick(down, Qt::LeftButton);
  EXPECT_EQ(depth->text(), "1");
  depth->setFocus();
  depth->clear();
  // The letter and the minus sign are dropped as they are typed while the digits around them stay,
  // which leaves "12".
  QTest::keyClicks(depth, "1a-2");
  EXPECT_EQ(depth->text(), "12");
}

TEST_F(PropertyPageFormTest, TallPageScrollsAndScrollingMovesItsControls) {
  // Open does not resize the area, so the page is laid out in this low window and has to scroll.
  scroll_.resize(400, 150);
  Open(std::make_unique<views::TitPage>(), model::TABLE_TIT, 3);
  QScrollBar* bar = scroll_.verticalScrollBar();
  // The scroll range is known only after the layout has run, which may be later than the window's
  // exposure.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }));
  QWidget* name = form_->GetItem(views::PropertyPage::kName);
  const int before = name->mapTo(&scroll_, QPoint(0, 0)).y();
  // setValue clamps to the maximum, so the exact shift of 60 needs a range of at least that much.
  // Scrolling down moves the control up.
  bar->setValue(60);
  EXPECT_EQ(name->mapTo(&scroll_, QPoint(0, 0)).y(), before - 60);
}

// The wheel over a combo box without the focus leaves the value and the
// page as they were and goes on to the page, which scrolls (the combo box
// leaves the event unaccepted, and Qt hands such a wheel to the parents);
// nor does the wheel give it the focus. With the focus it changes the
// value.
TEST_F(PropertyPageFormTest, TheWheelChangesAComboOnlyWhenTheComboHasTheFocus) {
  // Added before the page is opened, so that the combo box has a second entry for the wheel to
  // move to.
  auto random = model::MakeRecord<model::SimItemRecord>(1);
  random.name.Set("Random");
  Table(model::TABLE_SIM_ITEM).InsertRow(&random);
  Open(std::make_unique<views::TitPage>(), model::TABLE_TIT, 3);
  auto* combo = Item<QComboBox>(views::SignalPage::kSimulationSignal);
  ASSERT_NE(combo, nullptr);
  ASSERT_GE(combo->count(), 2);
  // With WheelFocus the wheel itself would give the combo box the focus, and turning it while
  // scrolling the page could then change the value.
  EXPECT_NE(combo->focusPolicy(), Qt::WheelFocus);
  const auto wheel_down = [&] {
    const QPointF at(5, 5);
    // An angle of -120 is one notch towards the user, which in a combo box means the next entry.
    // The returned flag tells whether the wheel was taken.
    QWheelEvent event(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &event);
    return event.isAccepted();
  };
  const int index = combo->currentIndex();
  EXPECT_FALSE(wheel_down());
  EXPECT_EQ(combo->currentIndex(), index);
  EXPECT_FALSE(page_->modified());

  combo->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return combo->hasFocus(); }));
  EXPECT_TRUE(wheel_down());
  EXPECT_NE(combo->currentIndex(), index);
  EXPECT_TRUE(page_->modified());
}

// Spaces around the number and a leading plus are allowed. 2147483647 is the largest int32_t and
// is read; one more is refused rather than wrapped. Empty text is an error, not zero.
TEST(WindowIntTest, ReadsWholeNumbersOnly) {
  struct Case {
    const char* text;
    bool valid;
    int32_t value;
  };
  const Case cases[] = {{"12", true, 12},           {" -5 ", true, -5},
                        {"+7", true, 7},            {"2147483647", true, 2147483647},
                        {"", false, 0},             {"   ", false, 0},
                        {"12x", false, 0},          {"abc", false, 0},
                        {"2147483648", false, 0},   {"1.5", false, 0},
                        {"-", false, 0}};
  QLineEdit edit;
  for (const Case& c : cases) {
    edit.setText(QString::fromUtf8(c.text));
    if (c.valid) {
      EXPECT_EQ(GetWindowInt(&edit), c.value) << c.text;
    } else {
      EXPECT_THROW(GetWindowInt(&edit), base::StatusCode) << c.text;
    }
  }
  SetWindowInt(&edit, -42);
  EXPECT_EQ(edit.text(), "-42");
}

}  // namespace
}  // namespace ui

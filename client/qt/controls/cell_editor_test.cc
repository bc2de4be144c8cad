#include "client/qt/controls/cell_editor.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/grid.h"
#include "client/controls/object_rows_model.h"
#include "client/qt/controls/install.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/ui/focus_tracker.h"
#include "gtest/gtest.h"
#include "testing/run_until.h"

namespace ui {
namespace {

class TextModel : public GridModel {
 public:
  void GetCell(GridCellInfo& info) override {
    info.text = "r" + std::to_string(info.row) + "c" + std::to_string(info.column);
  }
};

class EditingDelegate : public GridDelegate {
 public:
  bool CanEdit(GridElement*, int32_t, int32_t) override { return true; }
  bool CommitEdit(GridElement*, int32_t row, int32_t column, const std::string& text) override {
    commits.push_back(std::to_string(row) + "," + std::to_string(column) + "=" + text);
    return accept;
  }
  Element* CreateEditor(GridElement* grid, int32_t row, int32_t column) override {
    Element* element = GridDelegate::CreateEditor(grid, row, column);
    if (auto* editor = dynamic_cast<CellEditorElement*>(element); editor && mode != 0) {
      editor->set_mode(mode);
      for (const std::string& s : suggestions) editor->AddSuggestion(s);
    }
    return element;
  }
  bool accept = true;
  int32_t mode = 0;
  std::vector<std::string> suggestions;
  std::vector<std::string> commits;
};

void LetDeferredGo() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// A shown window with a grid of 30 rows and 3 columns of 80 pixels.
class CellEditorTest : public testing::Test {
 protected:
  void SetUp() override {
    InstallQtControls();
    window_.Create(nullptr);
    grid_ = new GridElement;
    window_.SetContent(grid_);
    model_.SetRowCount(30);
    grid_->SetModel(&model_);
    grid_->SetDelegate(&delegate_);
    grid_->SetColumnCount(3, 80);
    window_.Show(Size{300, 200}, "grid");
  }
  void TearDown() override {
    delete grid_;  // before the model and the delegate
    LetDeferredGo();
  }
  CellEditorElement* editor() { return dynamic_cast<CellEditorElement*>(grid_->editor()); }
  QLineEdit* box() { return editor() ? editor()->line_edit() : nullptr; }
  QImage Picture() { return window_.widget()->grab().toImage(); }

  HostedMessageLoop loop_;
  ElementWindow window_;
  GridElement* grid_ = nullptr;
  TextModel model_;
  EditingDelegate delegate_;
};

TEST_F(CellEditorTest, TheSelectionIsPaintedOnlyWithTheFocus) {
  ASSERT_TRUE(grid_->SetSelection(CellRange{CellRange::kCells, 1, 0, 2, 2}, false));
  // Right of the text in the second column of row 1, not the current cell.
  const QPoint inside(150, 17 + 17 + 8);
  window_.GetFocusTracker()->SetFocus(nullptr);
  EXPECT_EQ(Picture().pixelColor(inside), QColor(Qt::white));
  grid_->SetFocus();
  EXPECT_EQ(window_.GetFocusTracker()->focused(), grid_->body());
  // Inverted with dark grey.
  EXPECT_EQ(Picture().pixelColor(inside), QColor(0xBF, 0xBF, 0xBF));
  // The current cell keeps its look, inside the black frame.
  EXPECT_EQ(Picture().pixelColor(QPoint(70, 17 + 17 + 8)), QColor(Qt::white));
  EXPECT_EQ(Picture().pixelColor(QPoint(0, 17 + 17 + 8)), QColor(Qt::black));
}

// A selection split by a row that came in between is shaded run by run;
// the current cell keeps its look in the one run that holds it, whichever
// run is painted after it.
TEST_F(CellEditorTest, ASelectionWithAGapShadesAllButTheCurrentCell) {
  ObjectRowsModel objects;
  objects.Show({10, 20, 30, 40});
  grid_->SetModel(&objects);
  grid_->SetFocus();
  // Rows 1 and 2, two columns; the current cell is row 1's first.
  ASSERT_TRUE(grid_->SetSelection(CellRange{CellRange::kCells, 1, 0, 2, 2}, false));
  objects.Show({10, 20, 25, 30, 40});
  ASSERT_EQ(grid_->GetSelectedRows(), (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(grid_->GetCurrentRow(), 1);
  const QImage picture = Picture();
  const auto at = [](int32_t row, int x) { return QPoint(x, 17 + row * 17 + 8); };
  EXPECT_EQ(picture.pixelColor(at(1, 70)), QColor(Qt::white));
  EXPECT_EQ(picture.pixelColor(at(1, 150)), QColor(0xBF, 0xBF, 0xBF));
  EXPECT_EQ(picture.pixelColor(at(2, 150)), QColor(Qt::white));
  EXPECT_EQ(picture.pixelColor(at(3, 70)), QColor(0xBF, 0xBF, 0xBF));
  EXPECT_EQ(picture.pixelColor(at(3, 150)), QColor(0xBF, 0xBF, 0xBF));
  grid_->SetModel(&model_);
}

TEST_F(CellEditorTest, ATypedLetterOpensTheEditorWithIt) {
  grid_->SelectCell(2, 1, false);
  grid_->SetFocus();
  QTest::keyClick(window_.widget(), Qt::Key_Z);
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->text().toStdString(), "z");
  EXPECT_EQ(box()->geometry(), QRect(81, 17 + 34 + 1, 77, 14));
  // Cyrillic too: the first letter replaced the cell's text, the next is added.
  QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("ж"));
  QApplication::sendEvent(box(), &cyrillic);
  EXPECT_EQ(editor()->GetText(), "zж");
  // Enter commits; the editor goes once its own handler is done.
  QPointer<QLineEdit> line = box();
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_FALSE(grid_->IsEditing());
  EXPECT_EQ(delegate_.commits, (std::vector<std::string>{"2,1=zж"}));
  LetDeferredGo();
  loop_.DoWork();
  LetDeferredGo();
  EXPECT_TRUE(line.isNull());
  EXPECT_EQ(window_.GetFocusTracker()->focused(), grid_->body());
}

TEST_F(CellEditorTest, ARefusedCommitKeepsTheEditorAndItsText) {
  ASSERT_TRUE(grid_->BeginEdit(0, 0));
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->text().toStdString(), "r0c0");
  EXPECT_EQ(box()->selectedText().toStdString(), "r0c0");
  QTest::keyClicks(box(), "abc");
  delegate_.accept = false;
  QTest::keyClick(box(), Qt::Key_Return);
  ASSERT_TRUE(grid_->IsEditing());
  EXPECT_EQ(box()->text().toStdString(), "abc");
  // Escape closes without asking.
  QTest::keyClick(box(), Qt::Key_Escape);
  EXPECT_FALSE(grid_->IsEditing());
  EXPECT_EQ(delegate_.commits.size(), 1u);
}

TEST_F(CellEditorTest, UpAndDownReachTheGrid) {
  ASSERT_TRUE(grid_->BeginEdit(5, 1));
  QTest::keyClick(box(), Qt::Key_Down);
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] {
    QCoreApplication::processEvents();
    return !grid_->IsEditing();
  }));
  EXPECT_EQ(grid_->GetCurrentRow(), 6);
  EXPECT_EQ(delegate_.commits, (std::vector<std::string>{"5,1=r5c1"}));
  ASSERT_TRUE(grid_->BeginEdit(6, 1));
  QTest::keyClick(box(), Qt::Key_Up);
  EXPECT_TRUE(test_support::RunUntil(loop_, [&] {
    QCoreApplication::processEvents();
    return !grid_->IsEditing();
  }));
  EXPECT_EQ(grid_->GetCurrentRow(), 5);
}

TEST_F(CellEditorTest, TheSuggestionListShowsTenRowsAndAChoiceCommits) {
  delegate_.mode = CellEditorElement::kChoice;
  for (int i = 0; i < 25; ++i) delegate_.suggestions.push_back("вариант " + std::to_string(i));
  ASSERT_TRUE(grid_->BeginEdit(1, 1));
  box()->setText("вариант 1");
  editor()->ToggleList();
  QListWidget* list = editor()->suggestion_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 25);
  EXPECT_EQ(list->height(), list->sizeHintForRow(0) * 11);
  EXPECT_EQ(list->currentRow(), 1);  // the first that begins with the text
  // The keys of the box steer the list.
  QTest::keyClick(box(), Qt::Key_Down);
  EXPECT_EQ(list->currentRow(), 2);
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_FALSE(grid_->IsEditing());
  EXPECT_EQ(delegate_.commits, (std::vector<std::string>{"1,1=вариант 2"}));
}

TEST_F(CellEditorTest, EnterInTheListWithNothingChosen) {
  delegate_.suggestions = {"один", "два"};
  struct Case {
    int32_t mode;
    bool still_editing;
    std::vector<std::string> commits;
  };
  // Mode 1 waits for a choice; mode 2 takes the empty text.
  for (const Case& c : {Case{CellEditorElement::kTextWithList, true, {}},
                        Case{CellEditorElement::kChoice, false, {"0,0="}}}) {
    delegate_.mode = c.mode;
    delegate_.commits.clear();
    ASSERT_TRUE(grid_->BeginEdit(0, 0));
    box()->setText("нет такого");
    editor()->ToggleList();
    ASSERT_NE(editor()->suggestion_list(), nullptr);
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_EQ(grid_->IsEditing(), c.still_editing) << c.mode;
    EXPECT_EQ(delegate_.commits, c.commits) << c.mode;
    grid_->EndEdit(false);
  }
  // Without suggestions no list opens.
  delegate_.suggestions.clear();
  ASSERT_TRUE(grid_->BeginEdit(0, 0));
  editor()->ToggleList();
  EXPECT_EQ(editor()->suggestion_list(), nullptr);
}

}  // namespace
}  // namespace ui

// The table views with the Qt cell editor in a shown window: typing into a
// cell of a five-cell selection and pressing Enter sends five changes, the
// colour, reference and device cells open as choices with their
// suggestions, a boolean data-view cell offers "Да" and "Нет", and Enter
// in the data view sends the row's pending edit.
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "client/app/window_type.h"
#include "client/controls/grid.h"
#include "client/qt/controls/cell_editor.h"
#include "client/qt/controls/install.h"
#include "client/qt/element_window.h"
#include "client/qt/hosted_loop.h"
#include "client/ui/key_codes.h"
#include "client/ui/root_element.h"
#include "client/views/config_table/config_table_test_support.h"
#include "client/views/config_table/config_table_view.h"
#include "client/views/config_table/data_view.h"
#include "common/base/exit_callback.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"

namespace ui {
namespace {

using model::MakeRecord;
using views::ConfigTableView;
using views::DataView;

// Holds a small configuration: device 5 under link 1, five signals under group 1 and one format. A
// test shows one view on it, edits through the grid as a user would, and compares the requests
// that reach the store.
class ConfigTableWindowTest : public testing::Test {
 protected:
  ConfigTableWindowTest() {
    // Must come before a view opens an editor: Editor() finds only the cell editors that the Qt
    // controls make.
    InstallQtControls();
    auto link = MakeRecord<model::IecLinkRecord>(1);
    link.name.Set("Линия");
    Insert(link);
    auto device = MakeRecord<model::IecDevRecord>(5);
    device.parent = 1;
    device.name.Set("КП");
    Insert(device);
    auto group = MakeRecord<model::GroupRecord>(1);
    group.name.Set("Станция");
    Insert(group);
    for (int32_t id = 1; id <= 5; ++id) {
      auto ts = MakeRecord<model::TsRecord>(id);
      ts.tag.parent = 1;
      ts.tag.name.Set("Выключатель " + std::to_string(id));
      ts.tag.c1_item.Set("ТС" + std::to_string(id));
      Insert(ts);
    }
    auto format = MakeRecord<model::TsParamsRecord>(1);
    format.name.Set("Положение");
    Insert(format);
    store_.OnLoaded();
  }
  // The view goes first, while the window, the edit history and the store it works with still
  // exist.
  ~ConfigTableWindowTest() override { view_.reset(); }
  template <class Record>
  void Insert(const Record& record) {
    store_.schema().GetTable(Record::kKind).InsertRow(&record);
  }
  template <class View>
  View* Show(std::unique_ptr<View> view, int32_t type_id, const char* item, const char* path) {
    app::WindowDescriptor descriptor(app::FindWindowType(type_id));
    descriptor.path = path;
    // Without an item the section is left out altogether; the data view is chosen by its path and
    // the formats table by the tree given to its constructor.
    if (item != nullptr) descriptor.AddSection("Item").SetValue("path", item);
    view->Attach(nullptr, descriptor);
    // Taken before the pointer moves into view_, which keeps the view alive but knows it only as a
    // ViewWindow. The result is valid until the next Show or the end of the test.
    View* shown = view.get();
    window_.Create(nullptr);
    window_.SetContent(view->content_element());
    window_.Show(Size{700, 200}, view->GetTitle());
    view_ = std::move(view);
    return shown;
  }
  // The open editor of the grid as the Qt controls make it.
  static CellEditorElement* Editor(GridElement* grid) {
    // Null when no editor is open or when it is of another class, so the tests check it before
    // use.
    return dynamic_cast<CellEditorElement*>(grid->editor());
  }
  std::vector<std::string> Sent() {
    // The edits are drained first, so requests still under way are counted too. The exchange
    // empties the list, so a call returns only what was sent since the one before.
    EXPECT_TRUE(views::test::DrainEdits(loop_, history_));
    return std::exchange(store_.requests, {});
  }

  HostedMessageLoop loop_;
  test_support::LoopGuard guard_{&loop_, 20000};
  base::ExitCallbackStack exit_callbacks_;
  views::test::RecordingStore store_;
  // Takes the store's address, so the store is declared above it and outlives it.
  app::EditHistory history_{&store_};
  ElementWindow window_;
  std::unique_ptr<app::ViewWindow> view_;
};

TEST_F(ConfigTableWindowTest, TypingOverFiveCellsAndTheChoiceCells) {
  auto* view = Show(
      std::make_unique<ConfigTableView>(views::test::EditingContext(history_, &store_), nullptr),
      ConfigTableView::kTableEditorType, "GROUP.1", "");
  GridElement* grid = view->grid();
  ASSERT_EQ(view->row_count(), 5);
  CellRange five;
  // Rows 0 to 4 of column 9. The typed digit opens the editor with itself as the text, and one
  // EndEdit then sends a change for each selected row; row 4 is the last of them.
  five.SetCells(0, 9, 5, 1);  // "Важность"
  ASSERT_TRUE(grid->SetSelection(five, false));
  ASSERT_TRUE(grid->body()->OnChar('7'));
  ASSERT_NE(Editor(grid), nullptr);
  EXPECT_EQ(Editor(grid)->mode(), CellEditorElement::kText);
  EXPECT_EQ(Editor(grid)->GetEditText(), "7");
  ASSERT_TRUE(grid->EndEdit(true));
  EXPECT_EQ(Sent().size(), 5u);
  EXPECT_EQ(view->GetCellText(4, 9), "7");

  // A refused text keeps the editor open.
  ASSERT_TRUE(grid->SelectCell(0, 9, false));
  ASSERT_TRUE(grid->body()->OnChar('x'));
  // EndEdit(true) tries to store the text and reports the refusal; EndEdit(false) below drops it,
  // so nothing may have been sent.
  EXPECT_FALSE(grid->EndEdit(true));
  EXPECT_TRUE(grid->IsEditing());
  grid->EndEdit(false);
  EXPECT_TRUE(Sent().empty());

  // The reference and device cells are choices from their lists.
  ASSERT_TRUE(grid->BeginEdit(0, 12));  // "Параметры"
  ASSERT_NE(Editor(grid), nullptr);
  EXPECT_EQ(Editor(grid)->mode(), CellEditorElement::kChoice);
  // The entry for "none" comes first, followed by the one format that the fixture inserted.
  EXPECT_EQ(Editor(grid)->suggestions(), (std::vector<std::string>{"<Нет>", "Положение"}));
  grid->EndEdit(false);
  ASSERT_TRUE(grid->BeginEdit(0, 2));  // "Устройство"
  ASSERT_NE(Editor(grid), nullptr);
  EXPECT_EQ(Editor(grid)->mode(), CellEditorElement::kChoice);
  // Links and devices share one list, the link before its device. The paths are asked from the
  // store, so the test does not depend on how they are written.
  EXPECT_EQ(Editor(grid)->suggestions(),
            (std::vector<std::string>{"<Нет>", store_.GetObjectTreePath(model::TABLE_IEC_LINK, 1),
                                      store_.GetObjectTreePath(model::TABLE_IEC_DEV, 5)}));
  grid->EndEdit(false);
}

TEST_F(ConfigTableWindowTest, FormatColoursAreAChoice) {
  auto* view =
      Show(std::make_unique<ConfigTableView>(views::test::EditingContext(history_, &store_),
                                             store_.FindTree(model::TABLE_TS_PARAMS)),
           ConfigTableView::kFormatsType, nullptr, "");
  ASSERT_TRUE(view->grid()->BeginEdit(0, 3));
  ASSERT_NE(Editor(view->grid()), nullptr);
  const std::vector<std::string>& list = Editor(view->grid())->suggestions();
  // The default entry and the eight named colours make nine. With the default at 0, a colour's
  // place in the list is its NamedColor index, so red is at 4.
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0], "<Стандартный>");
  EXPECT_EQ(list[4], "Красный");
  view->grid()->EndEdit(false);
}

// A row title keeps what hangs below its line: the lowest painted pixel
// row of "TS_PARAMS.1" is the underscore alone, one run, not the letters'
// feet.
TEST_F(ConfigTableWindowTest, RowTitlesKeepTheirUnderscores) {
  auto* view =
      Show(std::make_unique<ConfigTableView>(views::test::EditingContext(history_, &store_),
                                             store_.FindTree(model::TABLE_TS_PARAMS)),
           ConfigTableView::kFormatsType, nullptr, "");
  GridElement* grid = view->grid();
  ASSERT_EQ(grid->model()->GetRowTitle(0), "TS_PARAMS.1");
  GridHeaderElement* header = grid->row_header();
  Point origin{0, 0};
  // The header's corner is needed in the coordinates of the whole window, because the picture is
  // taken of the window.
  ASSERT_TRUE(Element::MapToAncestor(header, &origin, window_.root()));
  const QImage image = window_.widget()->grab().toImage();
  image.save(QString::fromStdString(testing::TempDir() + "row_titles.png"));
  // Leaves out a pixel at each side and the bottom row, where a dark grid line would be taken for
  // part of the title.
  const Rect cell{origin.x + 1, origin.y, header->width() - 2, grid->row_height() - 1};
  int lowest = -1;
  // Rows are read from the top down, so the last dark pixel found gives the lowest row; -1 means
  // that nothing was painted.
  for (int32_t y = cell.y; y < cell.bottom(); ++y)
    for (int32_t x = cell.x; x < cell.right(); ++x)
      if (qGray(image.pixel(x, y)) < 100) lowest = y;
  ASSERT_GE(lowest, 0) << "no title painted";
  int runs = 0;
  bool in_run = false;
  for (int32_t x = cell.x; x < cell.right(); ++x) {
    const bool dark = qGray(image.pixel(x, lowest)) < 100;
    // Counts the changes from light to dark: light, dark, dark, light, dark makes two runs. If the
    // underscore were cut off, the lowest row would cross the feet of several letters and give
    // more than one.
    runs += dark && !in_run;
    in_run = dark;
  }
  EXPECT_EQ(runs, 1);
}

TEST_F(ConfigTableWindowTest, DataViewBooleansAndEnter) {
  auto* view = Show(std::make_unique<DataView>(views::test::EditingContext(history_, &store_)),
                    DataView::kTypeId, nullptr, "TS");
  GridElement* grid = view->grid();
  // The column is looked up by the field's number, so the test does not depend on the order of the
  // columns.
  const int32_t inversion = view->table()->type().FieldIndex(13);
  ASSERT_TRUE(grid->SelectCell(1, inversion, false));
  ASSERT_TRUE(grid->BeginEdit(1, inversion));
  ASSERT_NE(Editor(grid), nullptr);
  // Unlike the reference cells of the other table, this cell takes typed text and offers the two
  // words only as a list beside it.
  EXPECT_EQ(Editor(grid)->mode(), CellEditorElement::kTextWithList);
  EXPECT_EQ(Editor(grid)->suggestions(), (std::vector<std::string>{"Да", "Нет"}));
  grid->EndEdit(false);

  const int32_t name = view->table()->type().FieldIndex(model::FIELD_NAME);
  ASSERT_TRUE(grid->SelectCell(1, name, false));
  ASSERT_TRUE(grid->body()->OnChar('Z'));
  ASSERT_TRUE(grid->EndEdit(true));
  // Ending the cell's edit only moves the value into the row's pending edit; the request goes out
  // with the Enter below. Row 1 is the signal with id 2, and the typed letter has replaced its
  // whole name, hence NAME=Z.
  EXPECT_EQ(view->edit_row(), 1);
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(grid->body()->OnKeyDown(kKeyReturn));
  EXPECT_EQ(Sent(), std::vector<std::string>{"update TS 2 NAME=Z"});
}

}  // namespace
}  // namespace ui

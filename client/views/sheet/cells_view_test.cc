// The cells view without a server: tiles bound to test items through the
// context's MetrixData, typed, refused, dropped, deleted, saved and loaded.
#include "client/views/sheet/cells_view.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_log.h"
#include "client/app/save_file_prompt.h"
#include "client/app/window_type.h"
#include "client/ui/key_codes.h"
#include "client/views/objects/object_windows.h"
#include "client/views/sheet/sheet_test_support.h"
#include "client/views/table/value_table_test_support.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "gtest/gtest.h"
#include "testing/local_zone.h"

namespace views {
namespace {

using model::RowRef;
using model::TVQ;

// 2026-01-01 12:00:00 UTC.
constexpr base::FileTime kCellsNoon = 134116992000000000ULL + 12 * 3600 * base::kFileTimePerSecond;

// Each test gets a fresh fixture holding everything a view points to. The views are locals of the
// test bodies, so they are destroyed before the configuration and the container they were attached
// with.
class CellsViewTest : public testing::Test {
 protected:
  CellsViewTest() {
    // Both hooks are set outside the fixture and outlive it, and the recorded log lines sit in a
    // function static. The list is therefore emptied here, so a test counts only its own lines.
    app::SetLogLineWriter(&test::RecordLogLine);
    app::SetWarningBox([this](const std::string& text, const std::string& caption) {
      warnings_.push_back(caption + "|" + text);
    });
    test::LogLines().clear();
  }
  ~CellsViewTest() override {
    // The warning hook captures `this`, so it must be taken back before the fixture's members go.
    app::SetWarningBox(nullptr);
    app::SetLogLineWriter(nullptr);
  }
  // Without a descriptor to restore, the view is attached with an empty one of its own window
  // type, so it starts with no tiles. The bounds are set because the grid has no parent here to
  // lay it out.
  std::unique_ptr<CellsView> MakeView(const app::WindowDescriptor* restored = nullptr) {
    auto view = std::make_unique<CellsView>(app::ViewContext{
        .config_store = &configuration_.store, .metrix_data = &configuration_.metrix});
    app::WindowDescriptor descriptor(app::FindWindowType(CellsView::kWindowType));
    view->Attach(&container_, restored != nullptr ? *restored : descriptor);
    view->grid()->SetBounds(ui::Rect{0, 0, 800, 400});
    return view;
  }
  // Flattens what SaveState writes into one string per section, such as
  // "Item:row=0;column=0;path=TS.1;", so a test can compare names, keys, values and order in one
  // step.
  static std::vector<std::string> Saved(CellsView& view) {
    app::WindowDescriptor descriptor(app::FindWindowType(CellsView::kWindowType));
    view.SaveState(descriptor);
    std::vector<std::string> lines;
    for (const app::StateSection& section : descriptor.sections) {
      std::string line = section.name() + ":";
      for (const auto& [key, value] : section.pairs()) line += key + "=" + value + ";";
      lines.push_back(line);
    }
    return lines;
  }

  test_support::LocalZone zone_;
  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  test::TableConfiguration configuration_;
  test::NullContainer container_;
  std::vector<std::string> warnings_;
};

// The four lines are name, value, time of the last sample and time of the last change. Noon UTC
// reads 15:00 because the test zone is three hours ahead.
TEST_F(CellsViewTest, ATileShowsNameValueTimeAndChangeTime) {
  auto view = MakeView();
  EXPECT_EQ(view->row_count(), 10);
  EXPECT_EQ(view->grid()->columns().size(), 10u);
  EXPECT_EQ(view->grid()->row_height(), CellsView::kTileHeight);
  EXPECT_EQ(view->grid()->columns()[0].width, CellsView::kTileWidth);
  ASSERT_TRUE(view->CommitEdit(view->grid(), 1, 2, "TIT.1"));
  model::TestItem* item = configuration_.Item("TIT.1");
  ASSERT_NE(item, nullptr);
  item->Emit(TVQ{21.5, 0, kCellsNoon});
  // Same value and quality, 250 ms later: the third line moves on to .250 while the fourth stays
  // at .000.
  item->Emit(TVQ{21.5, 0, kCellsNoon + 250 * (base::kFileTimePerSecond / 1000)});  // no change
  const std::vector<std::string> lines = view->TileTexts(1, 2);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "display TIT.1");  // the test item's name
  EXPECT_EQ(lines[1], "21.5");
  EXPECT_EQ(lines[2], "01.01.2026 15:00:00.250");
  EXPECT_EQ(lines[3], "01.01.2026 15:00:00.000");
  EXPECT_TRUE(view->TileTexts(0, 0).empty());
  EXPECT_EQ(view->GetCellText(1, 2), "");  // the grid draws no text of its own
}

TEST_F(CellsViewTest, ARefusedTextChangesNothingAndWarns) {
  auto view = MakeView();
  ASSERT_TRUE(view->CommitEdit(view->grid(), 0, 0, "TS.1"));
  // The same bad text is tried on an occupied and on an empty tile. The first must keep its old
  // text and live link, the second must stay without a cell, and each attempt warns once.
  EXPECT_FALSE(view->CommitEdit(view->grid(), 0, 0, "TS.1*("));
  EXPECT_FALSE(view->CommitEdit(view->grid(), 0, 1, "TS.1*("));
  ASSERT_EQ(warnings_.size(), 2u);
  // rfind with position 0 matches only at the start, so this checks the caption and leaves the
  // wording free.
  EXPECT_EQ(warnings_[0].rfind("Ошибка|", 0), 0u) << warnings_[0];
  EXPECT_EQ(view->cell_at(0, 1), nullptr);
  ASSERT_NE(view->cell_at(0, 0), nullptr);
  EXPECT_EQ(view->cell_at(0, 0)->text, "TS.1");
  EXPECT_NE(view->cell_at(0, 0)->link.source(), nullptr);
  EXPECT_EQ(Saved(*view), (std::vector<std::string>{"Item:row=0;column=0;path=TS.1;"}));
}

// Row 0 is full and (1,0) and (5,5) are taken. The search starts one past the given position: from
// (0,9) it wraps to row 1 and skips (1,0) to reach (1,1); from (5,4) it skips (5,5) to reach
// (5,6). After (9,9) nothing is left, so it fails and leaves the position as it was.
TEST_F(CellsViewTest, FindEmptyCellRunsRowMajorFromAfterThePosition) {
  auto view = MakeView();
  for (int32_t c = 0; c < 10; ++c) view->SetCellText(0, c, "TS.1");
  view->SetCellText(1, 0, "TS.2");
  view->SetCellText(5, 5, "TS.2");
  struct Case {
    int32_t row, column;
    bool found;
    int32_t found_row, found_column;
  };
  const Case kCases[] = {
      {-1, -1, true, 1, 1}, {0, -1, true, 1, 1}, {0, 9, true, 1, 1}, {5, 4, true, 5, 6},
      {1, 1, true, 1, 2},   {9, 8, true, 9, 9},  {9, 9, false, 9, 9},
  };
  for (const Case& c : kCases) {
    // FindEmptyCell writes its result through its arguments, so each case works on copies.
    int32_t row = c.row;
    int32_t column = c.column;
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    EXPECT_EQ(view->FindEmptyCell(row, column), c.found);
    EXPECT_EQ(row, c.found_row);
    EXPECT_EQ(column, c.found_column);
  }
}

TEST_F(CellsViewTest, DropsFillTheNextFreeTileAndSelectIt) {
  auto view = MakeView();
  view->AddObject(RowRef{model::TABLE_TS, 1}, 0);
  ASSERT_NE(view->cell_at(0, 0), nullptr);
  EXPECT_EQ(view->grid()->GetCurrentRow(), 0);
  view->SetCellText(0, 2, "TS.3");
  view->grid()->SelectCell(0, 1, false);
  view->AddObject(RowRef{model::TABLE_TIT, 1}, 0);  // after (0,1): (0,2) is taken
  ASSERT_NE(view->cell_at(0, 3), nullptr);
  EXPECT_EQ(view->cell_at(0, 3)->text, "TIT.1");
  EXPECT_EQ(view->grid()->GetCurrentColumn(), 3);
  // A group is not an object a tile can show, so the drop leaves the next tile empty.
  view->AddObject(RowRef{model::TABLE_GROUP, 1}, 0);
  EXPECT_EQ(view->cell_at(0, 4), nullptr);

  ui::CellRange range;
  // One row by three columns covers (0,0) to (0,2), so the tile at (0,3) must survive the delete.
  range.SetCells(0, 0, 1, 3);
  view->grid()->SetSelection(range, false);
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyDelete));
  EXPECT_EQ(view->cell_at(0, 0), nullptr);
  EXPECT_EQ(view->cell_at(0, 2), nullptr);
  EXPECT_NE(view->cell_at(0, 3), nullptr);
  EXPECT_FALSE(view->OnKeyDown(view->grid(), ui::kKeyReturn));
}

TEST_F(CellsViewTest, ATileWhoseItemClosesGoesAfterTheNotification) {
  auto view = MakeView();
  view->SetCellText(0, 0, "TS.1");
  view->SetCellText(0, 1, "TS.2");
  configuration_.Item("TS.1")->Close();
  // Closing the item only posts the removal, since the tile's link is still being notified. A few
  // rounds of the loop let the posted work run.
  for (int i = 0; i < 3; ++i) loop_.DoWork();
  EXPECT_EQ(view->cell_at(0, 0), nullptr);
  EXPECT_NE(view->cell_at(0, 1), nullptr);
  // A view gone before its posted task runs is left alone.
  configuration_.Item("TS.2")->Close();
  // The view goes while its removal task is still queued; running the loop afterwards must not
  // touch it.
  view.reset();
  for (int i = 0; i < 3; ++i) loop_.DoWork();
}

// Entries with a usable position are placed first, and those without one then fill the free tiles
// in file order. TS.1 holds (0,0) and the refused path leaves (0,1) free, so TS.5 lands there and
// TS.3 at (0,2).
TEST_F(CellsViewTest, LoadingPlacesUnpositionedPathsAfterAndSkipsBadOnes) {
  app::WindowDescriptor descriptor(app::FindWindowType(CellsView::kWindowType));
  struct Entry {
    const char* row;
    const char* column;
    const char* path;
  };
  const Entry kEntries[] = {
      {nullptr, "0", "TS.5"},   // pending
      {"0", "0", "TS.1"},       {"0", "1", "TS.1*("},  // does not compile: skipped
      {"10", "0", "TS.2"},      // outside
      {"x", "1", "TS.3"},       // pending
      {"2", "3", "TIT.1*2"},
  };
  for (const Entry& e : kEntries) {
    // The lower-case name also checks that sections are matched without regard to case, as saving
    // writes "Item".
    app::StateSection& section = descriptor.AddSection("item");
    if (e.row != nullptr) section.SetValue("row", e.row);
    section.SetValue("column", e.column);
    section.SetValue("path", e.path);
  }
  auto view = MakeView(&descriptor);
  EXPECT_EQ(Saved(*view), (std::vector<std::string>{
                              "Item:row=0;column=0;path=TS.1;",
                              "Item:row=0;column=1;path=TS.5;",
                              "Item:row=0;column=2;path=TS.3;",
                              "Item:row=2;column=3;path=TIT.1*2;",
                          }));
  // Only the path that does not compile is logged; the entry outside the sheet is dropped
  // silently.
  ASSERT_EQ(test::LogLines().size(), 1u);
  EXPECT_NE(test::LogLines()[0].find("TS.1*("), std::string::npos) << test::LogLines()[0];
}

}  // namespace
}  // namespace views

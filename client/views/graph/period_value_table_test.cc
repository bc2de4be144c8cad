/*
 * Drives the period value table as a window host would: it opens the view from a descriptor, feeds
 * it late values through the item, and reads back captions, columns, cells, the selection, saved
 * state and an exported workbook. The fixture opens TIT.1 before each test on a fake clock at
 * 10:30 UTC, so periods and times are fixed. Dialogs and the desktop opener are replaced by
 * callbacks, which are global and must be cleared again.
 */
#include "client/views/graph/period_value_table.h"

#include <string>
#include <vector>

#include "client/app/desktop_file.h"
#include "client/app/period_prompts.h"
#include "client/link/link_values.h"
#include "client/link/time_text.h"
#include "client/views/export/workbook_test_support.h"
#include "client/views/graph/graph_view_test_support.h"
#include "testing/fake_file_time.h"
#include "testing/local_zone.h"
#include "testing/test_support.h"

namespace views {
namespace {

// 0x21 holds bits 0 and 5, 0xA bits 1 and 3, yet the full text puts the fifth bit's word among the
// lower ones. 0x7FF sets eleven bits but gives nine words, and each word carries its own trailing
// space.
TEST(QualityFlagTextTest, TextsFollowTheListNotTheBits) {
  struct Case {
    uint32_t flags;
    const char* text;
  };
  const Case kCases[] = {
      {0, ""},
      {0x21, "Недост НетСвязи "},
      {0xA, "Резерв Ручной "},
      {0x500, "Эмулирован Спорадика "},
      {0x7FF, "Недост Резерв НетСвязи Ручной НеСконф Эмулирован Спорадика Устарел Ошибка "},
      {0x7000, ""},  // the limit bits have no text
  };
  for (const Case& c : kCases) EXPECT_EQ(QualityFlagText(c.flags), c.text) << c.flags;
}

class PeriodValueTableTest : public GraphViewsFixture {
 protected:
  PeriodValueTableTest() { Open("TIT.1"); }
  // A test's asker captures its locals by reference, so it is removed here even when an ASSERT
  // ends that test early.
  ~PeriodValueTableTest() override { app::SetStartTimeAsker(nullptr); }

  // May be called again within a test: the new view replaces the old one. The path travels in the
  // "Item" section, the same place SaveState writes it.
  void Open(const std::string& path) {
    view_ = std::make_unique<PeriodValueTable>(Context());
    app::WindowDescriptor descriptor(app::FindWindowType(PeriodValueTable::kTypeId));
    descriptor.AddSection("Item").SetValue("path", path);
    view_->Attach(nullptr, descriptor);
    view_->grid()->SetBounds(ui::Rect{0, 0, 600, 200});
  }
  // Values a minute apart from 10:00 UTC, the seconds as the value.
  static model::TVQ At(int minute, uint32_t qualifier = 0) {
    const base::FileTime time = base::TimeFieldsToFileTime(
        {2024, 3, 5, 0, 10, static_cast<uint16_t>(minute), 0, 0});
    // The minute doubles as the value: At(2) is 2.0 at 10:02:00, with a second time of 10:02:05
    // that column 3 shows.
    return {static_cast<double>(minute), qualifier, time, time + 5 * base::kFileTimePerSecond};
  }
  void Late(std::vector<model::TVQ> values) { Item("TIT.1")->EmitLate(values); }

  // Half an hour after the values' first minute.
  test_support::FakeFileTime clock_{base::TimeFieldsToFileTime({2024, 3, 5, 0, 10, 30, 0, 0})};
  // Declared after the clock, so the view is destroyed while the clock still stands.
  std::unique_ptr<PeriodValueTable> view_;
};

TEST_F(PeriodValueTableTest, RowsAreTheHistoryAndTheLastRowFollows) {
  EXPECT_EQ(view_->caption(), "display TIT.1");
  EXPECT_EQ(view_->GetColumnTitle(view_->grid(), 1), "Значение, kV");
  // Index 4 is one past the last column and gives an empty title.
  EXPECT_EQ(view_->GetColumnTitle(view_->grid(), 4), "");
  const std::vector<ui::GridColumn>& columns = view_->grid()->columns();
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_GE(columns[0].width, 150);
  EXPECT_GE(columns[1].width, 65);
  EXPECT_EQ(columns[0].width, columns[3].width);
  // Restored, the table starts an hour before now.
  const base::FileTime from = view_->link().from_time();
  // With now at 10:30 the start is about 09:30, a second of slack either way, so values from 10:01
  // on fall inside the period.
  EXPECT_LE(base::FileTimeNow() - from, 3601 * base::kFileTimePerSecond);
  EXPECT_GE(base::FileTimeNow() - from, 3599 * base::kFileTimePerSecond);

  Late({At(1), At(2, 0x21), At(3)});
  ASSERT_EQ(view_->row_count(), 3);
  EXPECT_EQ(view_->grid()->GetCurrentRow(), 2);
  {
    // Only the two time cells depend on the zone: at UTC+3, 10:02 UTC reads 13:02.
    test_support::LocalZone zone;
    EXPECT_EQ(view_->GetCellText(1, 0), "05.03.2024 13:02:00.000");
    EXPECT_EQ(view_->GetCellText(1, 3), "05.03.2024 13:02:05.000");
  }
  EXPECT_EQ(view_->GetCellText(1, 2), "Недост НетСвязи ");
  EXPECT_EQ(view_->GetCellText(1, 1), client::FormatValue(store_, view_->link(), At(2), 0));

  // With the last row selected a new value adds a row and selects it...
  Late({At(4)});
  EXPECT_EQ(view_->row_count(), 4);
  EXPECT_EQ(view_->grid()->GetCurrentRow(), 3);
  // ...with an earlier one the selection stays.
  view_->grid()->SelectCell(1, 0, false);
  Late({At(5)});
  EXPECT_EQ(view_->row_count(), 5);
  EXPECT_EQ(view_->grid()->GetCurrentRow(), 1);

  // Rows read in any order give their entries (the cursor walks).
  for (int32_t row : {4, 0, 3, 1, 2, 4, 2, 0}) {
    SCOPED_TRACE(row);
    // Row r holds At(r + 1), so row 4 must give 5 at 10:05. The order mixes long jumps, single
    // steps and repeats in both directions.
    EXPECT_EQ(view_->RowRecord(row).value, row + 1);
    EXPECT_EQ(view_->RowRecord(row).time, At(row + 1).time);
  }
}

TEST_F(PeriodValueTableTest, ObjectsTitlesAndThePeriod) {
  // A TS replaces the item; other kinds do nothing.
  view_->AddObject({model::TABLE_GROUP, 1}, 0);
  EXPECT_EQ(view_->link().name(), "TIT.1");
  view_->AddObject({model::TABLE_TS, 1}, app::ViewWindow::kAppendObject);
  EXPECT_EQ(view_->link().name(), "TS.1");
  EXPECT_EQ(view_->caption(), "display TS.1");
  // The unit goes with the item: "Значение, kV" for TIT.1 becomes a bare title for TS.1.
  EXPECT_EQ(view_->GetColumnTitle(view_->grid(), 1), "Значение");
  app::WindowDescriptor saved(app::FindWindowType(PeriodValueTable::kTypeId));
  view_->SaveState(saved);
  ASSERT_NE(saved.FindSection("Item"), nullptr);
  EXPECT_EQ(saved.FindSection("Item")->GetValue("path", ""), "TS.1");

  // The dialog opens on the from-time; OK moves it.
  base::FileTime shown = 0;
  const base::FileTime chosen = At(0).time;
  // The asker receives the current start, may overwrite it, and returns true for OK.
  app::SetStartTimeAsker([&](base::FileTime* from) {
    shown = *from;
    *from = chosen;
    return true;
  });
  const base::FileTime before = view_->link().from_time();
  view_->OnCommand(app::kOptionsCommand);
  EXPECT_EQ(shown, before);
  EXPECT_EQ(view_->link().from_time(), chosen);
  EXPECT_TRUE(view_->IsRunning());

  // Unbound: no dialog, no rows.
  Open("NO.SUCH");
  // The asker is still installed, so a dialog opened by mistake would make this nonzero.
  shown = 0;
  view_->OnCommand(app::kOptionsCommand);
  EXPECT_EQ(shown, 0u);
  EXPECT_EQ(view_->row_count(), 0);
  EXPECT_EQ(view_->caption(), "#ИМЯ?");
}

TEST_F(PeriodValueTableTest, ExportWritesDatesAndNumbers) {
  test_support::LocalZone zone;
  test_support::ScopedTempDir folder("period_export");
  // Keeps the export from starting a desktop program.
  app::SetDesktopFileOpener([](const std::string&) { return true; });
  // With no rows yet, the export must report failure.
  EXPECT_EQ(view_->ExportPeriodValues(folder.path()).message, kExportFailedText);

  Late({At(1), At(2, 0xA), At(3)});
  const ExportOutcome outcome = view_->ExportPeriodValues(folder.path());
  // Cleared before the assertion, which may leave the test at once.
  app::SetDesktopFileOpener(nullptr);
  ASSERT_EQ(outcome.kind, ExportOutcome::kDone) << outcome.message;
  const nlohmann::json book = ReadWorkbookBack(outcome.path);
  // One title row and three values, four columns wide.
  EXPECT_EQ(book["range"], "A1:D4");
  const nlohmann::json& rows = book["rows"];
  EXPECT_EQ(rows[0], nlohmann::json::parse(R"([["Время", "s"], ["Значение, kV", "s"],
                                                ["Качество", "s"], ["Время приема", "s"]])"));
  // Local time (UTC+3), the values as numbers.
  EXPECT_EQ(rows[2][0], nlohmann::json({"2024-03-05T13:02:00", "d"}));
  // Row 0 holds the titles, so index 2 is the second value, At(2, 0xA).
  EXPECT_EQ(rows[2][1], nlohmann::json({2, "n"}));
  EXPECT_EQ(rows[2][2], nlohmann::json({"Резерв Ручной ", "s"}));
  EXPECT_EQ(rows[2][3], nlohmann::json({"2024-03-05T13:02:05", "d"}));
}

}  // namespace
}  // namespace views

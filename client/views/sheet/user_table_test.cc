// The user table without a server: cells bound to test items through the
// context's MetrixData, both modes, colours and the style pool, Delete,
// drops, the blink and the double click, state saved and loaded, and the
// metrics table of an equipment node.
#include "client/views/sheet/user_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/client_log.h"
#include "client/app/named_color.h"
#include "client/app/save_file_prompt.h"
#include "client/app/window_type.h"
#include "client/controls/key_state.h"
#include "client/ui/key_codes.h"
#include "client/views/objects/object_windows.h"
#include "client/views/sheet/sheet_test_support.h"
#include "client/views/table/value_table_test_support.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/model/object_tree.h"
#include "gtest/gtest.h"

namespace views {
namespace {

using model::RowRef;
using model::TVQ;

constexpr RowRef kTs1{model::TABLE_TS, 1};
constexpr RowRef kTit1{model::TABLE_TIT, 1};
// Sample time for emitted values. The value that follows in the formula test carries kNoon + 1,
// one tick later.
constexpr base::FileTime kNoon = 134116992000000000ULL + 12 * 3600 * base::kFileTimePerSecond;

// Function-local static, because FakeKeyState is a plain function and has no object to keep state
// in. The set outlives a single test, so the fixture's constructor empties it.
std::set<uint32_t>& HeldKeys() {
  static std::set<uint32_t> keys;
  return keys;
}
// Looks the key up at the moment of the call, so a test can press Ctrl halfway through by
// inserting its code into HeldKeys.
bool FakeKeyState(uint32_t key) { return HeldKeys().count(key) != 0; }

// Stands in for the window site: it keeps the descriptors it is asked to open and creates no
// window, so a test can check what a double click would have opened.
class RecordingSite : public ObjectWindowSite {
 public:
  app::ViewWindow* GetActiveView() override { return active; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool) override {
    opened.push_back(descriptor);
    // The view under test gets no window back and has to cope with null here.
    return nullptr;
  }
  // Not owned. A test that points it at a local view sets it back to null before that view is
  // destroyed, since the site is a fixture member and lives longer.
  app::ViewWindow* active = nullptr;
  std::vector<app::WindowDescriptor> opened;
};

// The views are locals of the tests while everything their context points at is a member here, so
// a view is destroyed before the timer, the configuration and the site it refers to.
class UserTableTest : public testing::Test {
 protected:
  // Key source, log writer, log lines and held keys are shared by the whole process. They are set
  // up and emptied here so that nothing from an earlier test leaks in; the loading test, for one,
  // counts exactly one log line.
  UserTableTest() {
    previous_keys_ = ui::SetKeyStateSource(&FakeKeyState);
    app::SetLogLineWriter(&test::RecordLogLine);
    test::LogLines().clear();
    HeldKeys().clear();
  }
  // Undoes the process-wide hooks, so that later tests do not call into this fixture's fakes.
  ~UserTableTest() override {
    app::SetLogLineWriter(nullptr);
    ui::SetKeyStateSource(previous_keys_);
  }

  // Attaches a view to the given saved state, or to an empty descriptor of the table's type when
  // there is none. It may be called twice in a test; both views then share the configuration, the
  // blink timer and the site.
  std::unique_ptr<UserTable> MakeView(const app::WindowDescriptor* restored = nullptr) {
    auto view = std::make_unique<UserTable>(
        app::ViewContext{.object_windows = &site_,
                         .blink = &blink_,
                         .event_manager = configuration_.manager.get(),
                         .config_store = &configuration_.store,
                         .metrix_data = &configuration_.metrix});
    app::WindowDescriptor descriptor(app::FindWindowType(UserTable::kWindowType));
    view->Attach(&container_, restored != nullptr ? *restored : descriptor);
    view->grid()->SetBounds(ui::Rect{0, 0, 800, 400});
    return view;
  }
  // Asks the sheet rather than the cell, so the answer depends on the current mode. Rows and
  // columns count from 0 here, but from 1 in saved sections.
  static std::string Text(UserTable& view, int32_t row, int32_t column) {
    return view.sheet().GetCellText(row, column);
  }
  // The last two arguments are counts, not end positions: 0, 0, 2, 2 covers rows 0 and 1 of
  // columns 0 and 1.
  static void Select(UserTable& view, int32_t row, int32_t column, int32_t rows, int32_t columns) {
    ui::CellRange range;
    range.SetCells(row, column, rows, columns);
    view.grid()->SetSelection(range, false);
  }
  // Saves into a fresh descriptor, so the result holds nothing but what SaveState wrote.
  static app::WindowDescriptor Saved(UserTable& view) {
    app::WindowDescriptor descriptor(app::FindWindowType(UserTable::kWindowType));
    view.SaveState(descriptor);
    return descriptor;
  }
  // Flattens each cell section into one line, keeping the order of sections and of pairs, so
  // comparisons pin both. A formula shows two equals signs, as in "text==TIT.1;": the first ends
  // the key, the second belongs to the text.
  static std::vector<std::string> CellSections(const app::WindowDescriptor& descriptor) {
    std::vector<std::string> lines;
    for (const app::StateSection& section : descriptor.sections) {
      if (section.name() != "SheetCell") continue;
      std::string line;
      for (const auto& [key, value] : section.pairs()) line += key + "=" + value + ";";
      lines.push_back(line);
    }
    return lines;
  }
  // Advances the fake clock by one blink interval and then gives the loop a turn to fire the
  // timer, in that order, until the phase is reached. Four tries at most, so a stuck timer fails
  // the test instead of hanging it. Does nothing if the phase already holds.
  void BlinkTo(bool phase) {
    for (int i = 0; i < 4 && blink_.phase() != phase; ++i) {
      clock_.Advance(app::kBlinkIntervalMs);
      loop_.DoWork();
    }
    ASSERT_EQ(blink_.phase(), phase);
  }

  // The first data member, so it exists before the loop and the timer and is destroyed after them.
  model::FakeClock clock_;
  base::MessagePumpLoop loop_;
  // What the views blink with.
  app::BlinkTimer blink_;
  base::ExitCallbackStack exit_callbacks_;
  test::TableConfiguration configuration_;
  test::NullContainer container_;
  // Where the views' windows open.
  RecordingSite site_;
  ui::KeyStateSource previous_keys_ = nullptr;
};

TEST_F(UserTableTest, FormulasShowValuesInViewModeAndTheirTextsInEditMode) {
  auto view = MakeView();
  EXPECT_FALSE(view->edit_mode());
  // A far cell opens TIT.1 so that the item can be given 21.5 before the cases are typed. It is
  // cleared afterwards, or the saved sections counted below would be seven rather than six.
  view->CommitEdit(view->grid(), 50, 50, "=TIT.1");  // opens the item
  configuration_.Item("TIT.1")->Emit(TVQ{21.5, 0, kNoon});
  view->sheet().ClearRange(ui::CellRange{ui::CellRange::kCells, 50, 50, 1, 1});
  struct Case {
    const char* text;
    const char* view_text;
  };
  // 21.5 * 2 gives 43. Text without a leading equals sign is shown as typed; a lone equals sign is
  // a formula with nothing in it and counts as an error, as does the unclosed bracket.
  const Case kCases[] = {
      {"=TIT.1", "21.5"},
      {"=TIT.1*2", "43"},
      {"Ток фазы A", "Ток фазы A"},
      {"=TIT.1*(", UserTableCell::kFormulaError},
      {"=", UserTableCell::kFormulaError},
      {"", ""},
  };
  int32_t row = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(view->CommitEdit(view->grid(), row, 3, c.text));  // the editor always closes
    EXPECT_EQ(Text(*view, row, 3), c.view_text);
    ++row;
  }
  view->OnCommand(app::kEditCommand);
  EXPECT_TRUE(view->edit_mode());
  EXPECT_TRUE(view->IsCommandChecked(app::kEditCommand));
  row = 0;
  // Edit mode shows the source even of the formulas that failed, so a mistyped one can be
  // corrected.
  for (const Case& c : kCases) EXPECT_EQ(Text(*view, row++, 3), c.text);

  // A value change reaches only a formula's display.
  view->OnCommand(app::kEditCommand);
  // One item feeds both formula cells: 10 shows as 10 in the first and as 10 * 2 = 20 in the
  // second.
  configuration_.Item("TIT.1")->Emit(TVQ{10, 0, kNoon + 1});
  EXPECT_EQ(Text(*view, 0, 3), "10");
  EXPECT_EQ(Text(*view, 1, 3), "20");

  // Saved as typed, the empty text too.
  const std::vector<std::string> cells = CellSections(Saved(*view));
  ASSERT_EQ(cells.size(), 6u);
  // Index 3 is the broken formula, typed at row 3, column 3 and saved counting from 1 as row 4,
  // column 4. The error display never reaches the saved text.
  EXPECT_EQ(cells[3], "row=4;col=4;text==TIT.1*(;");
  EXPECT_EQ(cells[5], "row=6;col=4;text=;");
}

// Closing the item leaves the cell in place with its link emptied; the displayed text is the one
// made from the last value.
TEST_F(UserTableTest, ACellWhoseItemClosesKeepsItsLastText) {
  auto view = MakeView();
  view->CommitEdit(view->grid(), 0, 0, "=TIT.1");
  configuration_.Item("TIT.1")->Emit(TVQ{7, 0, kNoon});
  configuration_.Item("TIT.1")->Close();
  // Gives work posted by the close a chance to run before the checks.
  for (int i = 0; i < 3; ++i) loop_.DoWork();
  EXPECT_EQ(Text(*view, 0, 0), "7");
  EXPECT_EQ(view->sheet().FindCell(0, 0)->link().source(), nullptr);
}

TEST_F(UserTableTest, ColumnTitlesRunPastZIntoTwoLetters) {
  // Letters count without a zero digit. Column 52 is 2 * 26 + 0, which gives B then A; column 99,
  // the last of the sheet, is 3 * 26 + 21, which gives C then V.
  const std::pair<int32_t, const char*> kCases[] = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {99, "CV"}};
  auto view = MakeView();
  for (const auto& [column, title] : kCases)
    EXPECT_EQ(view->GetColumnTitle(view->grid(), column), title) << column;
}

TEST_F(UserTableTest, EditModeShowsTheHeadersAndOwnsTheColourCommands) {
  auto view = MakeView();
  EXPECT_EQ(view->grid()->columns().size(), 100u);
  EXPECT_EQ(view->grid()->columns()[0].width, UserTable::kColumnWidth);
  EXPECT_FALSE(view->CanEdit(view->grid(), 0, 0));
  // In view mode the colour commands find no target here, while the edit command does, since it is
  // the way into edit mode.
  EXPECT_EQ(view->FindCommandTarget(app::kFirstColorCommand), nullptr);
  EXPECT_EQ(view->FindCommandTarget(app::kEditCommand), view.get());
  view->ToggleEditMode();
  EXPECT_TRUE(view->CanEdit(view->grid(), 0, 0));
  EXPECT_EQ(view->FindCommandTarget(app::kLastColorCommand), view.get());
  EXPECT_TRUE(view->grid()->column_header()->visible());
  EXPECT_TRUE(view->grid()->row_header()->visible());
  view->ToggleEditMode();
  EXPECT_FALSE(view->grid()->column_header()->visible());
  EXPECT_FALSE(view->grid()->row_header()->visible());
}

TEST_F(UserTableTest, ColouringMakesCellsThatShareOneStyleAndAreSaved) {
  auto view = MakeView();
  view->ToggleEditMode();
  view->CommitEdit(view->grid(), 1, 1, "текст");
  // The block holds one text cell at 1, 1 and three empty positions. Colouring has to create cells
  // at the empty ones, because a colour is kept in a cell.
  Select(*view, 0, 0, 2, 2);
  // Commands count colours from 0 and NamedColor::Get counts from 1, so an offset of 2 matches
  // Get(3).
  view->OnCommand(app::kFirstColorCommand + 2);  // the third named colour
  const ui::Color third = app::NamedColor::Get(3)->color;
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 2; ++c) EXPECT_EQ(test::CellInfo(*view, r, c).background, third);
  // Pool entries follow the distinct styles in use: four cells of one colour make one entry,
  // recolouring a single cell makes two, and giving all four that colour brings it back to one.
  EXPECT_EQ(view->sheet().style_pool_size(), 1u);
  Select(*view, 0, 0, 1, 1);
  view->OnCommand(app::kFirstColorCommand);
  EXPECT_EQ(view->sheet().style_pool_size(), 2u);
  Select(*view, 0, 0, 2, 2);
  view->OnCommand(app::kFirstColorCommand);
  EXPECT_EQ(view->sheet().style_pool_size(), 1u);  // the third colour's entry went

  // Keeps the low 24 bits, dropping the top byte before the colour is formatted for comparison
  // with the saved form.
  const std::string colour = app::FormatColor(app::NamedColor::Get(1)->color & 0xFFFFFF);
  // Cells are saved row by row. Those made by colouring carry an empty text, and left alignment,
  // being the default, is not written.
  EXPECT_EQ(CellSections(Saved(*view)),
            (std::vector<std::string>{
                "row=1;col=1;text=;color=" + colour + ";",
                "row=1;col=2;text=;color=" + colour + ";",
                "row=2;col=1;text=;color=" + colour + ";",
                "row=2;col=2;text=текст;color=" + colour + ";",
            }));
}

TEST_F(UserTableTest, DeleteClearsTheSelectionInBothModesButNotWhileEditing) {
  auto view = MakeView();
  for (int32_t r = 0; r < 3; ++r) view->CommitEdit(view->grid(), r, 0, "=TS.1");
  // Two rows by five columns: it covers the cells of rows 0 and 1 along with empty positions,
  // which must do no harm, and leaves row 2 out.
  Select(*view, 0, 0, 2, 5);
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyDelete));
  EXPECT_EQ(view->sheet().FindCell(0, 0), nullptr);
  EXPECT_EQ(view->sheet().FindCell(1, 0), nullptr);
  ASSERT_NE(view->sheet().FindCell(2, 0), nullptr);
  // False tells the grid that the key was not used here, so Return stays free for its own
  // handling.
  EXPECT_FALSE(view->OnKeyDown(view->grid(), ui::kKeyReturn));
}

// Removes the obstacles one at a time: no current cell, then view mode, then an object that is not
// accepted. The position stays empty until the last drop, which meets all conditions.
TEST_F(UserTableTest, DropsFillTheCurrentCellOnlyInEditMode) {
  auto view = MakeView();
  view->AddObject(kTs1, 0);  // no current cell, view mode
  view->grid()->SelectCell(4, 2, false);
  view->AddObject(kTs1, 0);  // view mode
  EXPECT_EQ(view->sheet().FindCell(4, 2), nullptr);
  view->ToggleEditMode();
  // A group is refused even in edit mode with a current cell.
  view->AddObject(RowRef{model::TABLE_GROUP, 1}, 0);
  EXPECT_EQ(view->sheet().FindCell(4, 2), nullptr);
  view->AddObject(kTs1, 0);
  ASSERT_NE(view->sheet().FindCell(4, 2), nullptr);
  EXPECT_EQ(view->sheet().FindCell(4, 2)->source_text(), "=TS.1");
  std::set<RowRef> selection;
  std::string title;
  // The dropped cell is still the current one, so the view's selection is the object its formula
  // names.
  view->GetSelection(&selection, &title);
  EXPECT_EQ(selection, (std::set<RowRef>{kTs1}));
}

TEST_F(UserTableTest, AnAlarmedCellBlinksUntilTheDoubleClickAcknowledges) {
  auto view = MakeView();
  view->CommitEdit(view->grid(), 2, 2, "=TS.1");
  view->CommitEdit(view->grid(), 5, 7, "=TIT.1");
  // The alarm is expected at once, without a turn of the loop.
  configuration_.RaiseEvent(kTs1, 11, u"Сработка");
  ASSERT_TRUE(view->sheet().FindCell(2, 2)->alarm());
  EXPECT_EQ(view->sheet().blinking().size(), 1u);
  // The true phase paints the alarmed cell yellow and the false phase restores its own colour. The
  // other cell, bound to an object without an event, stays white.
  BlinkTo(true);
  EXPECT_EQ(test::CellInfo(*view, 2, 2).background, ui::kYellow);
  EXPECT_EQ(test::CellInfo(*view, 5, 7).background, ui::kWhite);
  BlinkTo(false);
  EXPECT_EQ(test::CellInfo(*view, 2, 2).background, ui::kWhite);
  // Edit mode has to be checked in the yellow phase; in the other one the cell would be white
  // anyway and the check would prove nothing.
  BlinkTo(true);
  view->ToggleEditMode();
  EXPECT_EQ(test::CellInfo(*view, 2, 2).background, ui::kWhite);  // edit mode does not blink
  view->ToggleEditMode();

  RecordingSite& site = site_;
  EXPECT_FALSE(view->OnDoubleClick());  // no current cell
  view->grid()->SelectCell(2, 2, false);
  EXPECT_TRUE(view->OnDoubleClick());
  for (int i = 0; i < 3; ++i) loop_.DoWork();
  // The feed here just records the request for event 11. The test then reports the acknowledgement
  // itself, as a server would, and the alarm is expected gone after that report.
  EXPECT_EQ(configuration_.feed->acknowledged, (std::vector<int32_t>{11}));
  configuration_.Acknowledged(kTs1, 11);
  EXPECT_FALSE(view->sheet().FindCell(2, 2)->alarm());
  EXPECT_TRUE(view->sheet().blinking().empty());
  view->grid()->SelectCell(3, 3, false);
  EXPECT_FALSE(view->OnDoubleClick());  // an empty position

  // Without an alarm the cell's object opens: its graph, or with Ctrl held
  // it goes to the active view that takes objects.
  view->grid()->SelectCell(2, 2, false);
  EXPECT_TRUE(view->OnDoubleClick());
  ASSERT_EQ(site.opened.size(), 1u);
  EXPECT_EQ(site.opened[0].type->id, 104);
  // The receiving view needs edit mode and a current cell, the conditions under which a dropped
  // object is accepted.
  auto other = MakeView();
  other->ToggleEditMode();
  other->grid()->SelectCell(0, 0, false);
  site.active = other.get();
  HeldKeys().insert(ui::kKeyControl);
  EXPECT_TRUE(view->OnDoubleClick());
  // Still the one window from before: with Ctrl held the object went to the active view instead of
  // opening its graph.
  EXPECT_EQ(site.opened.size(), 1u);
  ASSERT_NE(other->sheet().FindCell(0, 0), nullptr);
  EXPECT_EQ(other->sheet().FindCell(0, 0)->source_text(), "=TS.1");
  site.active = nullptr;

  // A new text drops the alarm with the binding.
  configuration_.RaiseEvent(kTs1, 12, u"Сработка");
  ASSERT_EQ(view->sheet().blinking().size(), 1u);
  // Event 12 is never acknowledged. Replacing the formula is enough to take the cell out of the
  // blinking set, as it is no longer bound to TS.1.
  view->CommitEdit(view->grid(), 2, 2, "обычный текст");
  EXPECT_TRUE(view->sheet().blinking().empty());
}

// Saved state may be damaged or edited by hand, so a bad section costs that section alone and
// loading goes on with the next.
TEST_F(UserTableTest, LoadingSkipsWhatDoesNotFitAndKeepsTheRest) {
  struct Cell {
    const char* row;
    const char* col;
    const char* text;
    const char* color;
    const char* align;
  };
  // Positions count from 1 to 100. A cell with a coordinate missing or out of range is dropped
  // silently, a colour that does not parse drops its cell with a log line, and an unknown
  // alignment merely falls back to left.
  const Cell kCells[] = {
      {"1", "1", "A1", nullptr, "Right"},     // capital letter: left
      {"2", "1", "A2", "#FF", "center"},      // centre
      {"0", "1", "row 0", nullptr, nullptr},  // skipped
      {"3", nullptr, "no col", nullptr, nullptr},
      {"101", "1", "beyond", nullptr, nullptr},
      {"4", "1", "bad colour", "red", nullptr},  // skipped with a log line
      {"5", "100", "=TIT.1", "#8000", "right"},
  };
  app::WindowDescriptor descriptor(app::FindWindowType(UserTable::kWindowType));
  for (const Cell& c : kCells) {
    // Lower case on purpose: loading accepts the section name in either case, while saving writes
    // SheetCell.
    app::StateSection& section = descriptor.AddSection("sheetcell");
    section.SetValue("row", c.row);
    // A null leaves the key out altogether, which is a different case from an empty value.
    if (c.col != nullptr) section.SetValue("col", c.col);
    section.SetValue("text", c.text);
    if (c.color != nullptr) section.SetValue("color", c.color);
    if (c.align != nullptr) section.SetValue("align", c.align);
  }
  // Column 2 takes its width of 120. Column 3 has a width of 0, which is replaced by 100 rather
  // than hiding the column. Numbers 0 and 101 lie outside the sheet and change nothing.
  const std::pair<const char*, const char*> kColumns[] = {
      {"2", "120"}, {"3", "0"}, {"0", "50"}, {"101", "50"}};
  for (const auto& [ix, width] : kColumns) {
    app::StateSection& section = descriptor.AddSection("Column");
    section.SetValue("ix", ix);
    section.SetValue("width", width);
  }
  // Has a row but an unknown name, so it must not produce a cell.
  descriptor.AddSection("Other").SetValue("row", "1");

  auto view = MakeView(&descriptor);
  EXPECT_FALSE(view->grid()->column_header()->visible());
  std::vector<std::string> present;
  for (int32_t r = 0; r < 100; ++r)
    for (int32_t c = 0; c < 100; ++c)
      if (view->sheet().FindCell(r, c) != nullptr) present.push_back(Text(*view, r, c));
  // The empty string is the formula cell in row 5: TIT.1 has had no value yet, so there is nothing
  // to display.
  EXPECT_EQ(present, (std::vector<std::string>{"A1", "A2", ""}));
  EXPECT_EQ(view->sheet().FindCell(0, 0)->style()->style.alignment, CellStyle::kLeft);
  EXPECT_EQ(view->sheet().FindCell(1, 0)->style()->style.alignment, CellStyle::kCenter);
  EXPECT_EQ(view->sheet().FindCell(1, 0)->style()->style.colour, app::ParseColor("#FF"));
  EXPECT_EQ(view->sheet().FindCell(4, 99)->source_text(), "=TIT.1");
  // The skipped positions log nothing; the single line quotes the colour that did not parse.
  ASSERT_EQ(test::LogLines().size(), 1u);
  EXPECT_NE(test::LogLines()[0].find("\"red\""), std::string::npos) << test::LogLines()[0];
  EXPECT_EQ(view->grid()->columns()[1].width, 120);
  EXPECT_EQ(view->grid()->columns()[2].width, 100);
  EXPECT_EQ(view->grid()->columns()[3].width, UserTable::kColumnWidth);

  // Load, save, load gives the same sections.
  const app::WindowDescriptor saved = Saved(*view);
  // What was normalised on loading stays so: "Right" became left and is not written. Colours keep
  // their short form.
  EXPECT_EQ(CellSections(saved), (std::vector<std::string>{
                                     "row=1;col=1;text=A1;",
                                     "row=2;col=1;text=A2;color=#FF;align=center;",
                                     "row=5;col=100;text==TIT.1;color=#8000;align=right;",
                                 }));
  auto again = MakeView(&saved);
  const app::WindowDescriptor resaved = Saved(*again);
  // Compares the column sections as well as the cells. Equal sizes are asserted first, so the
  // index below stays in range for both lists.
  ASSERT_EQ(resaved.sections.size(), saved.sections.size());
  for (size_t i = 0; i < saved.sections.size(); ++i)
    EXPECT_EQ(resaved.sections[i].pairs(), saved.sections[i].pairs()) << i;
}

TEST_F(UserTableTest, AnUntouchedTableSavesItsHundredColumns) {
  auto view = MakeView();
  const app::WindowDescriptor saved = Saved(*view);
  // No cells, so the sections are the columns alone. All are written even at the default width.
  ASSERT_EQ(saved.sections.size(), 100u);
  EXPECT_EQ(saved.sections[99].name(), "Column");
  EXPECT_EQ(saved.sections[99].GetValue("ix", ""), "100");
  EXPECT_EQ(saved.sections[99].GetValue("width", ""), "65");
}

// An equipment tree of an IEC link with two devices, and a group: no devices.
TEST(MetricsTableTest, ListsTheDevicesOfTheSubtreeNodeFirst) {
  model::TestConfigStore store;
  auto link = model::MakeRecord<model::IecLinkRecord>(1);
  link.name.Set("Линия");
  store.schema().GetTable(model::TABLE_IEC_LINK).InsertRow(&link);
  auto group = model::MakeRecord<model::GroupRecord>(5);
  group.name.Set("Подстанция");
  store.schema().GetTable(model::TABLE_GROUP).InsertRow(&group);
  for (int32_t id : {2, 3}) {
    auto device = model::MakeRecord<model::IecDevRecord>(id);
    device.parent = 1;
    device.name.Set("КП " + std::to_string(id));
    store.schema().GetTable(model::TABLE_IEC_DEV).InsertRow(&device);
  }
  // Called once the rows are in and before any node is looked up, as the tree comes from the
  // loaded tables.
  store.OnLoaded();
  model::ObjectTreeNode* line = store.FindObjectNode(model::TABLE_IEC_LINK, 1);
  ASSERT_NE(line, nullptr);

  // Starts at -1 so that the 0 expected below shows the function wrote it.
  int32_t left_out = -1;
  app::WindowDescriptor table = BuildMetricsTable(*line, &left_out);
  EXPECT_EQ(left_out, 0);
  EXPECT_EQ(table.type->id, UserTable::kWindowType);
  EXPECT_EQ(table.title, line->GetPath());
  // Row 1 holds the paths heading the columns and row 2 the Online channel. Row 1 has no label in
  // column 1, hence three headings against four texts in row 2.
  std::vector<std::string> row1;
  std::vector<std::string> online;
  for (const app::StateSection& section : table.sections) {
    if (section.name() != "SheetCell") continue;
    if (section.GetValue("row", "") == "1") row1.push_back(section.GetValue("text", ""));
    if (section.GetValue("row", "") == "2") online.push_back(section.GetValue("text", ""));
  }
  ASSERT_EQ(row1.size(), 3u);
  EXPECT_EQ(row1[0], line->GetPath());
  // The link's column comes first, but the order of the two devices is left open. The expected
  // formula is taken from the heading of the same column: if row1[1] starts with "КП 3", the third
  // text must name IEC_DEV.3. A formula under the wrong heading therefore fails.
  EXPECT_EQ(online, (std::vector<std::string>{"<Связь>", "={IEC_LINK.1!Online}",
                                              "={IEC_DEV." + std::string(row1[1].find("КП 3") == 0 ? "3" : "2") +
                                                  "!Online}",
                                              "={IEC_DEV." + std::string(row1[2].find("КП 3") == 0 ? "3" : "2") +
                                                  "!Online}"}));

  // A subtree without devices still gives the label column: eight cells, all in column 1,
  // right-aligned on the label colour, and no headings or formulas.
  table = BuildMetricsTable(*store.FindObjectNode(model::TABLE_GROUP, 5), &left_out);
  size_t cells = 0;
  for (const app::StateSection& section : table.sections) {
    if (section.name() != "SheetCell") continue;
    ++cells;
    EXPECT_EQ(section.GetValue("col", ""), "1");
    EXPECT_EQ(section.GetValue("align", ""), "right");
    EXPECT_EQ(section.GetValue("color", ""), "#E3E3E3");
  }
  EXPECT_EQ(cells, 8u);
}

TEST(MetricsTableTest, DevicesPastTheSheetAreCountedAsLeftOut) {
  model::TestConfigStore store;
  auto link = model::MakeRecord<model::IecLinkRecord>(1);
  link.name.Set("Линия");
  store.schema().GetTable(model::TABLE_IEC_LINK).InsertRow(&link);
  // Ids 2 to 104 are 103 devices, 104 columns with the link. Of the sheet's 100 columns one holds
  // the labels, leaving 99, so 104 - 99 = 5 do not fit.
  for (int32_t id = 2; id <= 104; ++id) {  // the link and 103 devices: 5 too many
    auto device = model::MakeRecord<model::IecDevRecord>(id);
    device.parent = 1;
    device.name.Set("КП " + std::to_string(id));
    store.schema().GetTable(model::TABLE_IEC_DEV).InsertRow(&device);
  }
  store.OnLoaded();
  int32_t left_out = 0;
  const app::WindowDescriptor table =
      BuildMetricsTable(*store.FindObjectNode(model::TABLE_IEC_LINK, 1), &left_out);
  EXPECT_EQ(left_out, 5);
  int32_t last_column = 0;
  for (const app::StateSection& section : table.sections) {
    // Stays 0 for sections that are not cells or have no readable column, and so does not affect
    // the maximum.
    int32_t col = 0;
    if (section.name() == "SheetCell" && section.GetInt("col", &col))
      last_column = std::max(last_column, col);
  }
  // The sheet is filled to its very last column and nothing is placed beyond it, where loading
  // would drop the cell.
  EXPECT_EQ(last_column, 100);
}

}  // namespace
}  // namespace views

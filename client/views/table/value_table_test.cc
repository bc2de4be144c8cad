// The value table without a server: rows bound to test items through the
// context's MetrixData, typed, refused, deleted, moved, sorted, saved and
// loaded; the cells' texts and colours; events, the blink and Enter.
#include "client/views/table/value_table.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/blink_timer.h"
#include "client/app/named_color.h"
#include "client/app/object_commands.h"
#include "client/app/profile_store.h"
#include "client/app/save_file_prompt.h"
#include "client/app/client_log.h"
#include "client/app/window_type.h"
#include "client/controls/key_state.h"
#include "client/ui/key_codes.h"
#include "client/views/objects/object_windows.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/event_manager.h"
#include "client/views/table/value_table_test_support.h"
#include "gtest/gtest.h"
#include "testing/local_zone.h"

namespace views {
namespace {

using model::RowRef;
using model::TVQ;

constexpr RowRef kTs1{model::TABLE_TS, 1};
constexpr RowRef kTs2{model::TABLE_TS, 2};
constexpr RowRef kTs3{model::TABLE_TS, 3};
constexpr RowRef kTs4{model::TABLE_TS, 4};
constexpr RowRef kTit1{model::TABLE_TIT, 1};
// 2026-01-01 12:00:00 UTC.
constexpr base::FileTime kNoon = 134116992000000000ULL + 12 * 3600 * base::kFileTimePerSecond;

// The log writer is a plain function with no room for a context pointer, so the lines it records
// live in a function-local static. They outlast a single test, which is why the fixture's
// constructor clears them.
std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}
// Formats the line as the log would, into a fixed buffer: vsnprintf cuts text beyond 511
// characters and still ends it with a null, so the push_back below reads a whole string.
void RecordLogLine(const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  LogLines().push_back(line);
}

// Keys a test pretends are down. Like LogLines, this is static because the key-state source is a
// plain function, and the fixture empties it so that a held Ctrl does not leak into the next test.
std::set<uint32_t>& HeldKeys() {
  static std::set<uint32_t> keys;
  return keys;
}
bool FakeKeyState(uint32_t key) { return HeldKeys().count(key) != 0; }

// The editor the grid opens: it only keeps its text.
class FakeEditor : public ui::Element, public ui::CellEditor {
 public:
  explicit FakeEditor(std::string text) : text_(std::move(text)) {}
  std::string GetEditText() override { return text_; }
  void SetEditFont(const ui::FontRef&) override {}
  void SetEditorListener(ui::CellEditorListener*) override {}
  void SelectAllText() override {}
  void TypeCharacter(uint32_t) override {}
  void set_text(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};
// Hands out a raw new object, so whoever receives the editor must delete it; a test that calls
// CreateEditor directly wraps the result in a unique_ptr.
ui::Element* MakeFakeEditor(const std::string& text) { return new FakeEditor(text); }

// Keeps the objects the view reports as newly shown or no longer shown, in the order reported and
// with repeats, so that a test can tell one report from two.
class RecordingContainer : public app::ViewContainer {
 public:
  void OnViewTitleChanged(app::ViewWindow*, const std::string&) override {}
  void OnViewSelectionChanged(app::ViewWindow*) override {}
  // The bool parameter hides the vector of the same name, hence this->added for the list.
  void OnViewObjectsChanged(app::ViewWindow*, RowRef object, bool added) override {
    (added ? this->added : removed).push_back(object);
  }
  std::vector<RowRef> added;
  std::vector<RowRef> removed;
};

// Records the type of each window asked for and opens none: OpenWindow returns null, so a test
// sees the request only through the list.
class RecordingSite : public ObjectWindowSite {
 public:
  app::ViewWindow* GetActiveView() override { return nullptr; }
  app::ViewWindow* OpenWindow(const app::WindowDescriptor& descriptor, bool) override {
    opened.push_back(descriptor.type->id);
    return nullptr;
  }
  std::vector<int32_t> opened;
};

// Puts test hooks in place of the program-wide editor factory, key state, log writer and warning
// box for the length of one test, and owns what the views' context points to. Views are locals of
// the tests, so they are gone before these members are destroyed.
class ValueTableTest : public testing::Test {
 protected:
  ValueTableTest() {
    previous_editor_ = ui::SetCellEditorFactory(&MakeFakeEditor);
    previous_keys_ = ui::SetKeyStateSource(&FakeKeyState);
    app::SetLogLineWriter(&RecordLogLine);
    // The lambda holds the fixture's this pointer, so the destructor must take the box away before
    // warnings_ is destroyed. An entry is the caption, a bar and the text: "|Неверное выражение."
    // is a warning with an empty caption.
    app::SetWarningBox([this](const std::string& text, const std::string& caption) {
      warnings_.push_back(caption + "|" + text);
    });
    LogLines().clear();
    HeldKeys().clear();
  }
  // The editor factory and the key state return to what they were before the test; the warning box
  // and the log writer have no saved value and are reset to null.
  ~ValueTableTest() override {
    app::SetWarningBox(nullptr);
    app::SetLogLineWriter(nullptr);
    ui::SetKeyStateSource(previous_keys_);
    ui::SetCellEditorFactory(previous_editor_);
  }

  // Attaches a view to the recording container, either with the page given or with a blank
  // descriptor of the table's type. The bounds are set by hand because no window lays the grid out
  // here.
  std::unique_ptr<ValueTable> MakeView(const app::WindowDescriptor* restored = nullptr) {
    auto view = std::make_unique<ValueTable>(context_);
    app::WindowDescriptor descriptor(app::FindWindowType(ValueTable::kWindowType));
    view->Attach(&container_, restored != nullptr ? *restored : descriptor);
    view->grid()->SetBounds(ui::Rect{0, 0, 800, 400});
    return view;
  }
  // Commits each text at table_size(), which is the hint line's position, so each accepted text
  // appends a row. EXPECT is used because an ASSERT cannot return from a function with a result; a
  // refused text is reported, makes no row, and lets the following texts move up one position.
  std::unique_ptr<ValueTable> MakeRows(const std::vector<std::string>& texts) {
    auto view = MakeView();
    for (const std::string& text : texts) EXPECT_TRUE(view->CommitRow(view->table_size(), text));
    return view;
  }
  // The row and column are the input of GetValueCell; the other fields start at their defaults and
  // are read back after the call.
  static ValueTable::ValueCell Cell(ValueTable& view, int32_t row, int32_t column) {
    ValueTable::ValueCell cell;
    cell.row = row;
    cell.column = column;
    view.GetValueCell(cell);
    return cell;
  }
  // Returns the text at each position, with "" for an empty one. It also checks that each row's
  // own index equals its position, so every comparison made through Texts tests the renumbering
  // after a delete, move or sort as well.
  static std::vector<std::string> Texts(ValueTable& view) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < view.table_size(); ++i) {
      const ValueTableRow* row = view.row_at(i);
      texts.push_back(row != nullptr ? row->text() : "");
      if (row != nullptr) {
        EXPECT_EQ(row->index(), i);
      }
    }
    return texts;
  }
  model::TestItem* Item(const char* name) { return configuration_.Item(name); }
  void RaiseEvent(RowRef object, int32_t id, const char16_t* message) {
    configuration_.RaiseEvent(object, id, message);
  }
  // Moves the blink timer to the phase.
  void BlinkTo(bool phase) {
    // A phase that already matches costs no step. The limit of four steps makes a timer that never
    // turns fail the assertion below instead of looping for ever; that assertion returns only from
    // this helper, and the calling test goes on.
    for (int i = 0; i < 4 && blink_.phase() != phase; ++i) {
      clock_.Advance(app::kBlinkIntervalMs);
      loop_.DoWork();
    }
    ASSERT_EQ(blink_.phase(), phase);
  }

  test_support::LocalZone zone_;
  model::FakeClock clock_;
  base::MessagePumpLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  test::TableConfiguration configuration_;
  RecordingContainer container_;
  // What the views are made with (their windows open in site_); a test
  // fills it before making one.
  RecordingSite site_;
  app::ProfileStore profile_;
  app::BlinkTimer blink_;
  // configuration_.manager.get() is read while the fixture is being constructed, so configuration_
  // has to stay declared above this member. The other entries are addresses of members, which
  // remain valid for as long as the fixture lives.
  app::ViewContext context_{.object_windows = &site_,
                            .profile = &profile_,
                            .blink = &blink_,
                            .event_manager = configuration_.manager.get(),
                            .config_store = &configuration_.store,
                            .metrix_data = &configuration_.metrix};
  std::vector<std::string> warnings_;
  ui::CellEditorFactory previous_editor_ = nullptr;
  ui::KeyStateSource previous_keys_ = nullptr;
};

TEST_F(ValueTableTest, ANewTableHasOnlyTheHintLine) {
  auto view = MakeView();
  EXPECT_EQ(view->row_count(), 1);
  EXPECT_EQ(view->table_size(), 0);
  // With no rows, row 0 is itself the hint line. Its name cell has an off-white background, no
  // picture and an empty text: the prompt kHint is not delivered as the cell's text.
  const ValueTable::ValueCell name = Cell(*view, 0, ValueTable::kNameColumn);
  EXPECT_EQ(name.text, "");
  EXPECT_EQ(name.background, ui::MakeColor(248, 248, 248));
  EXPECT_EQ(name.image, -1);
  for (int32_t column = 1; column < ValueTable::kColumnCount; ++column) {
    const ValueTable::ValueCell cell = Cell(*view, 0, column);
    EXPECT_EQ(cell.text, "") << column;
    EXPECT_EQ(cell.background, ui::kWhite) << column;
  }
  EXPECT_EQ(view->grid()->row_height(), ValueTable::kRowHeight);
}

TEST_F(ValueTableTest, TypedTextsAppendRowsAndTheEditorShowsThemWithEquals) {
  auto view = MakeView();
  // Each commit goes to the line that is the hint line at that moment, row 0 and then row 1. The
  // leading "=" is optional and is not kept in the row's text.
  ASSERT_TRUE(view->CommitEdit(view->grid(), 0, 0, "TS.5"));
  ASSERT_TRUE(view->CommitEdit(view->grid(), 1, 0, "=TS.5"));
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.5", "TS.5"}));
  // Two rows and the hint line.
  EXPECT_EQ(view->row_count(), 3);
  // Equal texts bind to the same source item, yet the container is told of the object once for
  // each row.
  EXPECT_EQ(view->row_at(0)->link().source(), view->row_at(1)->link().source());
  EXPECT_EQ(container_.added, (std::vector<RowRef>{{model::TABLE_TS, 5}, {model::TABLE_TS, 5}}));

  // The test owns the editor that CreateEditor returns. For a bound row it opens with "=" put back
  // before the text; for the hint line, row 2 here, it opens empty.
  std::unique_ptr<ui::Element> editor(view->CreateEditor(view->grid(), 0, 0));
  EXPECT_EQ(dynamic_cast<FakeEditor*>(editor.get())->GetEditText(), "=TS.5");
  editor.reset(view->CreateEditor(view->grid(), 2, 0));
  EXPECT_EQ(dynamic_cast<FakeEditor*>(editor.get())->GetEditText(), "");
  EXPECT_TRUE(view->CanEdit(view->grid(), 0, 0));
  EXPECT_FALSE(view->CanEdit(view->grid(), 0, ValueTable::kValueColumn));

  // An empty text empties the row; the next keeps its position.
  ASSERT_TRUE(view->CommitEdit(view->grid(), 0, 0, ""));
  // Emptying differs from deleting: position 0 stays in the table as an empty one, so TS.5 remains
  // at 1 and the grid still has three lines.
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"", "TS.5"}));
  EXPECT_EQ(view->row_count(), 3);
  EXPECT_TRUE(container_.removed.empty());  // row 1 still shows TS.5
  EXPECT_TRUE(warnings_.empty());
}

// Enter on the hint line adds a row and takes the cursor back to the hint
// line, so that the next text adds the next row instead of replacing it.
TEST_F(ValueTableTest, AfterARowIsAddedTheCursorIsBackOnTheHintLine) {
  auto view = MakeView();
  ui::GridElement* grid = view->grid();
  // Goes through the grid's own edit cycle instead of calling CommitEdit, because the cursor's
  // return to the hint line happens after the commit, in OnEditCommitted. The asserts return only
  // from this lambda.
  const auto type = [&](int32_t row, const char* text) {
    ASSERT_TRUE(grid->BeginEdit(row, 0));
    dynamic_cast<FakeEditor*>(grid->editor())->set_text(text);
    ASSERT_TRUE(grid->EndEdit(true));
  };
  for (const char* text : {"TS.1", "=TS.2", "TIT.1*2"}) {
    SCOPED_TRACE(text);
    // table_size() is read before the edit, so the text goes to the hint line at rows 0, 1 and 2
    // in turn; after each commit the hint line, and the cursor with it, is one lower, at 1, 2 and
    // 3.
    type(view->table_size(), text);
    EXPECT_EQ(grid->GetCurrentRow(), view->table_size());
  }
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.1", "TS.2", "TIT.1*2"}));
  // An edit of a bound row leaves the cursor where it is.
  type(1, "TS.3");
  EXPECT_EQ(grid->GetCurrentRow(), 1);
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.1", "TS.3", "TIT.1*2"}));
}

TEST_F(ValueTableTest, ARefusedTextChangesNothing) {
  auto view = MakeRows({"TS.1"});
  // Kept as a pointer so that the loop can check that a refusal leaves the very same binding in
  // place, not just the same text.
  model::Item* bound = view->row_at(0)->link().source();
  struct Case {
    const char* name;
    int32_t row;
    const char* text;
  };
  // Two kinds of refusal, a text that does not compile and a name the configuration does not know,
  // are tried on the hint line and on a bound row. The last case aims at position 5 of a one-row
  // table: an accepted text there would grow the table, so a refused one must leave the row count
  // at 2.
  const Case kCases[] = {
      {"bad expression on the hint line", 1, "1+"},
      {"unknown name on the hint line", 1, "=TS.77"},
      {"bad expression on a bound row", 0, "=1+"},
      {"unknown name on a bound row", 0, "TS.77"},
      {"bad expression far below", 5, "1+"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the comparison below demands exactly one warning for a
    // refusal.
    warnings_.clear();
    EXPECT_FALSE(view->CommitEdit(view->grid(), c.row, 0, c.text));
    EXPECT_EQ(warnings_, std::vector<std::string>{"|Неверное выражение."});
    EXPECT_EQ(Texts(*view), std::vector<std::string>{"TS.1"});
    EXPECT_EQ(view->row_count(), 2);
    EXPECT_EQ(view->row_at(0)->link().source(), bound);
  }
  // The refused texts must not reach the saved page either: the item still carries the old text,
  // written with its "=".
  app::WindowDescriptor saved(app::FindWindowType(ValueTable::kWindowType));
  view->SaveState(saved);
  ASSERT_NE(saved.FindSection("Item"), nullptr);
  EXPECT_EQ(saved.FindSection("Item")->GetValue("path", ""), "=TS.1");
}

TEST_F(ValueTableTest, ValueCellsColourTelesignalsByTheirParametersAndDimBadValues) {
  // The operator's own colour for bad values, not the default.
  profile_.dim_text_colour = ui::MakeColor(1, 2, 3);
  auto view = MakeRows({"TS.1", "TS.2", "TS.3", "TS.4", "TS.5", "TIT.1"});
  const ui::Color dim = profile_.dim_text_colour;
  const ui::Color named3 = app::NamedColor::Get(3)->color;
  const ui::Color named5 = app::NamedColor::Get(5)->color;
  // One value emitted for an item, and the colour expected in the value cell of the row bound to
  // it.
  struct Case {
    const char* name;
    const char* item;
    int32_t row;
    TVQ tvq;
    ui::Color value_colour;
  };
  // The cases run in order on the same rows, and later ones build on earlier ones. TS.5 first
  // shows a green "off" value and then loses it, so black proves that the state colour does not
  // linger; TS.1 ends "on" but stale, so the dim colour must win over colour 3. The values 0, 255
  // and 9 for CLR_CLOSE all lead to the default red.
  const Case kCases[] = {
      {"CLR_CLOSE 3, on", "TS.1", 0, {1, 0, kNoon, 0}, named3},
      {"CLR_OPEN 5, off", "TS.1", 0, {0, 0, kNoon, 0}, named5},
      {"CLR_CLOSE 0, on", "TS.2", 1, {1, 0, kNoon, 0}, ui::kRed},
      {"CLR_CLOSE 255, on", "TS.3", 2, {1, 0, kNoon, 0}, ui::kRed},
      {"CLR_CLOSE 9, on", "TS.4", 3, {1, 0, kNoon, 0}, ui::kRed},
      {"no parameters, off", "TS.5", 4, {0, 0, kNoon, 0}, ui::kGreen},
      {"no value", "TS.5", 4, {model::kNoValue, 0, kNoon + 1, 0}, ui::kBlack},
      {"stale over the state colour", "TS.1", 0, {1, model::QUALITY_STALE, kNoon + 2, 0}, dim},
      {"TIT", "TIT.1", 5, {12.5, 0, kNoon, 0}, ui::kBlack},
      {"offline TIT", "TIT.1", 5, {12.5, model::QUALITY_OFFLINE, kNoon + 1, 0}, dim},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cell is read straight after Emit with no turn of the message loop, so the new value has
    // to be visible at once.
    Item(c.item)->Emit(c.tvq);
    const ValueTable::ValueCell value = Cell(*view, c.row, ValueTable::kValueColumn);
    EXPECT_EQ(value.text_color, c.value_colour);
    EXPECT_EQ(value.text.empty(), model::IsNoValue(c.tvq.value)) << value.text;
    // Stale and offline both fall under the unusable mask. A bad value dims the two time columns
    // and the event column along with the value, while the name stays black.
    const bool bad = (c.tvq.qualifier & model::QUALITY_UNUSABLE_MASK) != 0;
    for (int32_t column : {2, 3, 4})
      EXPECT_EQ(Cell(*view, c.row, column).text_color, bad ? dim : ui::kBlack) << column;
    EXPECT_EQ(Cell(*view, c.row, ValueTable::kNameColumn).text_color, ui::kBlack);
  }
  // The test's zone is three hours ahead of UTC, so noon UTC, kNoon, is shown as 15:00. The row
  // uses its last case, emitted one tick later at kNoon + 1, which is too small a step to show in
  // milliseconds.
  EXPECT_EQ(Cell(*view, 5, ValueTable::kUpdateTimeColumn).text, "01.01.2026 15:00:00.000");
  const ValueTable::ValueCell name = Cell(*view, 5, ValueTable::kNameColumn);
  EXPECT_EQ(name.text, "display TIT.1");
  EXPECT_EQ(name.image, 1);
}

TEST_F(ValueTableTest, AFormulaRowShowsItsValueAndChangeTime) {
  auto view = MakeRows({"TIT.1*2"});
  // A formula has no single object behind it, so GetObject is null and GetObjects, at the end of
  // the test, stays empty although the formula reads TIT.1.
  EXPECT_TRUE(view->row_at(0)->GetObject().is_null());
  Item("TIT.1")->Emit({21, 0, kNoon, 0});
  // The row follows its operand: TIT.1 at 21 gives 21 * 2 = 42, and the change time shown is that
  // of the TIT.1 value.
  EXPECT_EQ(Cell(*view, 0, ValueTable::kValueColumn).text, "42");
  EXPECT_EQ(Cell(*view, 0, ValueTable::kChangeTimeColumn).text, "01.01.2026 15:00:00.000");
  EXPECT_EQ(Cell(*view, 0, ValueTable::kEventColumn).text, "");
  EXPECT_TRUE(view->GetObjects().empty());
}

TEST_F(ValueTableTest, EventsShowTheNewestMessageAndBlinkUntilEnterAcknowledges) {
  auto view = MakeRows({"TS.1", "TS.2"});
  RaiseEvent(kTs1, 7, u"Выключатель 1 включен");
  // A single unacknowledged event shows its message bare; from the three raised next the cell
  // shows the count in brackets and the newest message.
  EXPECT_EQ(Cell(*view, 0, ValueTable::kEventColumn).text, "Выключатель 1 включен");
  RaiseEvent(kTs1, 8, u"Выключатель 1 отключен");
  RaiseEvent(kTs1, 9, u"Выключатель 1 включен снова");
  EXPECT_EQ(Cell(*view, 0, ValueTable::kEventColumn).text, "[3] Выключатель 1 включен снова");
  EXPECT_EQ(view->blinking(), std::set<ValueTableRow*>{view->row_at(0)});

  // Yellow appears only in the blink's true phase and only on the row with events; the TS.2 row
  // stays white throughout.
  BlinkTo(true);
  EXPECT_EQ(Cell(*view, 0, ValueTable::kValueColumn).background, ui::kYellow);
  EXPECT_EQ(Cell(*view, 1, ValueTable::kValueColumn).background, ui::kWhite);
  BlinkTo(false);
  EXPECT_EQ(Cell(*view, 0, ValueTable::kValueColumn).background, ui::kWhite);

  // Enter on the blinking row acknowledges; on a quiet one it opens a view.
  RecordingSite& site = site_;
  view->grid()->SelectCell(0, 0, false);
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyReturn));
  // The acknowledgements are sent from the message loop, not from inside the key press, so the
  // loop has to run before the feed holds the ids 7, 8 and 9.
  for (int i = 0; i < 3; ++i) loop_.DoWork();
  EXPECT_EQ(configuration_.feed->acknowledged, (std::vector<int32_t>{7, 8, 9}));
  EXPECT_TRUE(site.opened.empty());
  view->grid()->SelectCell(1, 0, false);
  EXPECT_TRUE(view->OnKeyDown(view->grid(), ui::kKeyReturn));
  EXPECT_EQ(site.opened.size(), 1u);
  // The hint line has nothing to activate.
  view->grid()->SelectCell(2, 0, false);
  EXPECT_FALSE(view->ActivateRow());

  // Plays back the confirmation of each event. The row leaves the blinking set, and its event text
  // goes, once all three are confirmed.
  for (int32_t id : {7, 8, 9}) configuration_.Acknowledged(kTs1, id);
  EXPECT_TRUE(view->blinking().empty());
  EXPECT_EQ(Cell(*view, 0, ValueTable::kEventColumn).text, "");
}

TEST_F(ValueTableTest, DeletingRowsRenumbersAndReportsObjectsNoLongerShown) {
  auto view = MakeRows({"TS.1", "TS.2", "TS.3", "TS.4", "TS.3"});
  // Forgets anything reported while the rows were set up, so that only the deletions below are
  // compared.
  container_.removed.clear();
  // Takes positions 2 and 3, the first TS.3 and TS.4; the second TS.3 moves up from 4 to 2.
  EXPECT_TRUE(view->DeleteRows(2, 2));
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.1", "TS.2", "TS.3"}));
  EXPECT_EQ(view->row_count(), 4);
  EXPECT_EQ(container_.removed, std::vector<RowRef>{kTs4});  // TS.3 is still shown
  // Position 3 is now the hint line, which cannot be deleted, and a count of zero deletes nothing:
  // both return false.
  EXPECT_FALSE(view->DeleteRows(3, 1));
  EXPECT_FALSE(view->DeleteRows(1, 0));
  EXPECT_TRUE(view->DeleteRows(1, 100));  // clamped
  EXPECT_EQ(Texts(*view), std::vector<std::string>{"TS.1"});

  // Delete on a selection of the rows, then the cell where it began.
  auto other = MakeRows({"TS.1", "TS.2", "TS.3"});
  ui::CellRange rows;
  // The arguments are the first row, the first column, the number of rows and the number of
  // columns: this selects the first cell of rows 0 and 1.
  rows.SetCells(0, 0, 2, 1);
  other->grid()->SetSelection(rows, false);
  EXPECT_TRUE(other->OnKeyDown(other->grid(), ui::kKeyDelete));
  EXPECT_EQ(Texts(*other), std::vector<std::string>{"TS.3"});
  // The cursor lands where the deleted block began, on the row that moved up, so the next delete
  // command takes TS.3 without a new selection.
  EXPECT_EQ(other->grid()->GetCurrentRow(), 0);
  other->OnCommand(app::kDeleteCommand);
  EXPECT_EQ(other->table_size(), 0);
  EXPECT_EQ(other->row_count(), 1);
}

// Удалить deletes the rows chosen when the menu was filled or the key
// pressed (the view's hold), whatever happens to the table meanwhile: of
// "TS.1" to "TS.4", "TS.2" and "TS.3" at positions 1 and 2 are chosen. A
// row gone or given another text meanwhile is not deleted, and nothing
// else is; when nothing moved, the positions chosen go, empty ones too.
TEST_F(ValueTableTest, DeleteTakesTheRowsChosenWhenTheMenuWasFilled) {
  // The step "before" runs ahead of the selection and shapes the table; "meanwhile" runs inside
  // the hold, between the choice and the command.
  struct Case {
    const char* what;
    std::function<void(ValueTable&)> before;
    std::function<void(ValueTable&)> meanwhile;
    std::vector<std::string> left;
  };
  const auto nothing = [](ValueTable&) {};
  // In the second case TS.1 goes and the chosen rows move to positions 0 and 1; deleting by
  // position would take TS.3 and TS.4, while deleting by serial leaves TS.4. In the fourth case
  // the row of TS.3 keeps its serial but now reads "TS.1", so it no longer matches what was chosen
  // and only TS.2 is deleted.
  const Case kCases[] = {
      {"nothing meanwhile", nothing, nothing, {"TS.1", "TS.4"}},
      {"a row above gone", nothing, [](ValueTable& view) { view.RemoveObject(kTs1); },
       {"TS.4"}},
      {"a chosen row gone", nothing, [](ValueTable& view) { view.RemoveObject(kTs3); },
       {"TS.1", "TS.4"}},
      {"a chosen row given another text", nothing,
       [](ValueTable& view) { EXPECT_TRUE(view.SetRowText(2, "TS.1")); },
       {"TS.1", "TS.1", "TS.4"}},
      {"an empty position chosen, nothing moved",
       [](ValueTable& view) { EXPECT_TRUE(view.SetRowText(1, "")); }, nothing, {"TS.1", "TS.4"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto view = MakeRows({"TS.1", "TS.2", "TS.3", "TS.4"});
    c.before(*view);
    ui::CellRange rows;
    rows.SetCells(1, 0, 2, 1);
    // The selection must stand before the hold begins, because the hold records the chosen rows at
    // its start.
    view->grid()->SetSelection(rows, false);
    {
      // The command has to run inside this block: once the hold ends, the rows are taken from the
      // current selection instead of the record.
      const app::ViewWindow::MenuHold hold(view.get());
      c.meanwhile(*view);
      view->OnCommand(app::kDeleteCommand);
    }
    EXPECT_EQ(Texts(*view), c.left);
  }
}

TEST_F(ValueTableTest, SortsKeepEmptyRowsLastBlinkingRowsBlinkingAndTheCursorOnItsRow) {
  auto view = MakeRows({"TS.10", "TS.2", "TS.11", "TS.1"});
  ASSERT_TRUE(view->SetRowText(5, "TS.12"));  // row 4 stays empty
  RaiseEvent({model::TABLE_TS, 2}, 1, u"Событие");
  struct Case {
    int32_t command;
    std::vector<std::string> texts;
  };
  // Names sort by the value of their numbers: compared character by character, "TS.10" would come
  // before "TS.2". By channel, TS.12 has 100 - 12 = 88 and TS.1 has 99, so ascending channels give
  // descending ids. The empty position stays last in both orders.
  const Case kCases[] = {
      {app::kSortByNameCommand, {"TS.1", "TS.2", "TS.10", "TS.11", "TS.12", ""}},
      // Channels "DEV.1!(100 - id)": the highest id first.
      {app::kSortByChannelCommand, {"TS.12", "TS.11", "TS.10", "TS.2", "TS.1", ""}},
  };
  // The cursor on TS.2 stays on it wherever the sort puts it.
  view->grid()->SelectCell(1, 0, false);
  // Both sorts run on the same table, so the second starts from the order the first one left.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    view->OnCommand(c.command);
    EXPECT_EQ(Texts(*view), c.texts);
    EXPECT_EQ(Texts(*view)[static_cast<size_t>(view->grid()->GetCurrentRow())], "TS.2");
    // The blinking set holds pointers to rows, so a sort has to move the row objects without
    // making new ones; the entry must still lead to the TS.2 row.
    ASSERT_EQ(view->blinking().size(), 1u);
    EXPECT_EQ((*view->blinking().begin())->text(), "TS.2");
  }
  // A formula and an unbound row come before the signals by channel.
  ASSERT_TRUE(view->SetRowText(5, "TIT.1*2"));
  view->OnCommand(app::kSortByChannelCommand);
  EXPECT_EQ(Texts(*view),
            (std::vector<std::string>{"TIT.1*2", "TS.12", "TS.11", "TS.10", "TS.2", "TS.1"}));
}

TEST_F(ValueTableTest, ControlUpAndDownMoveRowsWithinTheTable) {
  auto view = MakeRows({"TS.1", "TS.2", "TS.3"});
  // The table asks the key-state source whether Ctrl is down; the key event itself carries only
  // the arrow.
  HeldKeys() = {ui::kKeyControl};
  struct Case {
    const char* name;
    int32_t current;
    uint32_t key;
    std::vector<std::string> texts;
    int32_t then_current;
  };
  // The cases share one table. "middle row up" leaves TS.2 first, and "first row down" then starts
  // from that order and moves it back, with the cursor following to row 1. The moves that would
  // leave the table, and the one from the hint line at row 3, change neither the rows nor the
  // cursor.
  const Case kCases[] = {
      {"first row up", 0, ui::kKeyUp, {"TS.1", "TS.2", "TS.3"}, 0},
      {"last row down", 2, ui::kKeyDown, {"TS.1", "TS.2", "TS.3"}, 2},
      {"middle row up", 1, ui::kKeyUp, {"TS.2", "TS.1", "TS.3"}, 0},
      {"first row down", 0, ui::kKeyDown, {"TS.1", "TS.2", "TS.3"}, 1},
      {"hint line up", 3, ui::kKeyUp, {"TS.1", "TS.2", "TS.3"}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    view->grid()->SelectCell(c.current, 0, false);
    // The key counts as handled even when no row can move, so the grid does not go on to move the
    // cursor by itself.
    EXPECT_TRUE(view->OnKeyDown(view->grid(), c.key));
    EXPECT_EQ(Texts(*view), c.texts);
    EXPECT_EQ(view->grid()->GetCurrentRow(), c.then_current);
  }
  EXPECT_EQ(view->row_count(), 4);
  HeldKeys().clear();
  EXPECT_FALSE(view->OnKeyDown(view->grid(), ui::kKeyUp));  // the grid's own move
}

// A command reaches the table as the frame routes it: the active view
// first, the page's own handling otherwise. The menu's "Статус" (Ctrl+I,
// window type 127) and the web view (128) are no row moves; the table's own
// moves have ids of their own, and no window type is taken by the table.
TEST_F(ValueTableTest, OnlyTheTablesOwnMoveCommandsMoveRows) {
  struct Case {
    const char* name;
    int32_t command;
    bool the_tables;
    std::vector<std::string> texts;
  };
  const Case kCases[] = {
      {"menu Статус", 127, false, {"TS.1", "TS.2", "TS.3"}},
      {"web view type", 128, false, {"TS.1", "TS.2", "TS.3"}},
      {"move up", app::kMoveUpCommand, true, {"TS.2", "TS.1", "TS.3"}},
      {"move down", app::kMoveDownCommand, true, {"TS.1", "TS.3", "TS.2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new table for each case, so that an earlier move does not alter the order expected here.
    auto view = MakeRows({"TS.1", "TS.2", "TS.3"});
    view->grid()->SelectCell(1, 0, false);
    app::CommandTarget* target = view->FindCommandTarget(c.command);
    EXPECT_EQ(target == view.get(), c.the_tables);
    if (target == view.get()) view->OnCommand(c.command);
    EXPECT_EQ(Texts(*view), c.texts);
  }
  auto view = MakeView();
  // Goes through every registered window type, because a command with a type's id opens that type:
  // if the table claimed such an id, the command would end in the table.
  for (const app::WindowType& type : app::WindowTypes())
    EXPECT_NE(view->FindCommandTarget(type.id), view.get()) << type.id;
  // Pages of profiles keep naming the status and web views by these types.
  ASSERT_NE(app::FindWindowType(127), nullptr);
  EXPECT_STREQ(app::FindWindowType(127)->name, "Stat");
  EXPECT_EQ(app::FindWindowTypeByName("Web"), 128);
}

TEST_F(ValueTableTest, SavedRowsAndWidthsLoadBackWithTheirPositions) {
  auto view = MakeView();
  ASSERT_TRUE(view->SetRowText(0, "TS.1"));
  ASSERT_TRUE(view->SetRowText(2, "TIT.1*2"));
  view->grid()->SetColumnWidth(ValueTable::kEventColumn, 321);
  app::WindowDescriptor saved(app::FindWindowType(ValueTable::kWindowType));
  view->SaveState(saved);
  // Stored positions count from 1: rows 0 and 2 are saved with "ix" 1 and 3. The empty position 1
  // writes no item and shows only as the gap between the numbers, from which loading rebuilds it.
  std::vector<std::string> items;
  int32_t cols = 0;
  for (const app::StateSection& section : saved.sections) {
    if (section.name() == "Col") ++cols;
    if (section.name() == "Item")
      items.push_back(section.GetValue("ix", "") + " " + section.GetValue("path", ""));
  }
  EXPECT_EQ(cols, 5);
  EXPECT_EQ(items, (std::vector<std::string>{"1 =TS.1", "3 =TIT.1*2"}));

  auto loaded = MakeView(&saved);
  EXPECT_EQ(Texts(*loaded), (std::vector<std::string>{"TS.1", "", "TIT.1*2"}));
  EXPECT_EQ(loaded->grid()->columns()[ValueTable::kEventColumn].width, 321);
  // The name column was not resized, so it comes back at 150, the same width that a page without
  // usable column sections gives.
  EXPECT_EQ(loaded->grid()->columns()[ValueTable::kNameColumn].width, 150);
}

TEST_F(ValueTableTest, LoadingSkipsPositionsOutsideTheTableAndKeepsUnboundTexts) {
  app::WindowDescriptor stored(app::FindWindowType(ValueTable::kWindowType));
  // A null ix leaves the key out of the section altogether, which is a different input from an
  // "ix" of "0".
  auto item = [&](const char* ix, const char* path) {
    app::StateSection& section = stored.AddSection("item");  // any case
    if (ix != nullptr) section.SetValue("ix", ix);
    section.SetValue("path", path);
  };
  // An "ix" of 2 means position 1, so position 0 is left empty. The next three lie outside 1 to
  // kMaxRows (10000) and are skipped. The two without a usable number are appended at positions 2
  // and 3, and "5" then names position 4, right after them.
  item("2", "=TS.2");
  item("-3", "=TS.3");
  item("10001", "=TS.4");
  item("2000000000", "=TS.5");
  item(nullptr, "=TS.1");   // no "ix": appended
  item("0", "=TS.77");      // appended, unbound: kept for the next save
  item("5", "=1+");         // does not compile: kept, unbound
  stored.AddSection("Col").SetValue("width", "99");  // no column
  stored.AddSection("Col").SetValue("ix", "9");
  auto view = MakeView(&stored);
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"", "TS.2", "TS.1", "TS.77", "1+"}));
  int skipped = 0;
  // Each line that contains "skipped" adds one; the three positions outside the table are the only
  // ones expected to be logged this way.
  for (const std::string& line : LogLines()) skipped += line.find("skipped") != std::string::npos;
  EXPECT_EQ(skipped, 3);
  for (int32_t row : {3, 4}) {
    EXPECT_EQ(Cell(*view, row, ValueTable::kNameColumn).text, "#ИМЯ?");
    EXPECT_EQ(Cell(*view, row, ValueTable::kValueColumn).text, "");
  }
  EXPECT_EQ(view->grid()->columns()[0].width, 150);
}

TEST_F(ValueTableTest, AddedObjectsAppendOnceAndGroupsListTheirSignals) {
  auto view = MakeRows({"TS.5", "TS.1"});
  view->AddObject(kTs1, app::ViewWindow::kAppendObject);
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.5", "TS.1"}));
  // TS.1 is already listed, so adding it makes no second row and instead moves the cursor to the
  // existing one at position 1.
  EXPECT_EQ(view->grid()->GetCurrentRow(), 1);

  // Another kind without the append flag: the table empties, cell (0, 0).
  view->AddObject({model::TABLE_USER, 1}, 0);
  EXPECT_EQ(view->table_size(), 0);
  EXPECT_EQ(view->grid()->GetCurrentRow(), 0);

  // The group and its nested group: TS.1, TS.2, TS.3 and TIT.1, each once.
  view->AddObject(kTs2, app::ViewWindow::kAppendObject);
  view->AddObject({model::TABLE_GROUP, 1}, app::ViewWindow::kAppendObject);
  // TS.2 was there before the group and keeps its place; the group's other signals follow it in
  // the order of the walk, and its own TS.2 is not added again.
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.2", "TS.1", "TS.3", "TIT.1"}));
  EXPECT_EQ(view->GetObjects(), (std::set<RowRef>{kTs1, kTs2, kTs3, kTit1}));
  EXPECT_EQ(view->FindRow(kTs3), 2);
  EXPECT_EQ(view->FindRow(kTs4), -1);

  view->RemoveObject(kTs1);
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TS.2", "TS.3", "TIT.1"}));
  ui::CellRange rows;
  rows.SetCells(0, 0, 2, 1);
  view->grid()->SetSelection(rows, false);
  std::set<RowRef> selected;
  // A marker: with two objects selected, GetSelection must fill the set and leave the title as it
  // was.
  std::string title = "kept";
  view->GetSelection(&selected, &title);
  EXPECT_EQ(selected, (std::set<RowRef>{kTs2, kTs3}));
  EXPECT_EQ(title, "kept");
}

// What the view tells its object commands.
class RecordingCommands : public app::ObjectCommands {
 public:
  explicit RecordingCommands(std::vector<std::string>* log) : log_(log) {}
  void Clear() override { log_->push_back("clear"); }
  void SetMultiple() override { log_->push_back("multiple"); }
  void SetObject(RowRef object) override { log_->push_back("object " + std::to_string(object.id)); }
  void SetFromRef(const model::ItemLink& link) override {
    log_->push_back("link " + (link.source() ? link.source()->GetText(false) : std::string()));
  }
  app::CommandTarget* FindCommandTarget(int32_t) override { return nullptr; }
  bool IsCommandEnabled(int32_t) override { return false; }
  bool IsCommandChecked(int32_t) override { return false; }
  void OnCommand(int32_t) override {}

 private:
  std::vector<std::string>* log_;
};

TEST_F(ValueTableTest, SelectionCommandsMenuAndTooltip) {
  std::vector<std::string> log;
  context_.object_commands = [&log](app::SelectionSource*) {
    return std::make_unique<RecordingCommands>(&log);
  };
  std::vector<int32_t> menus;
  context_.context_menu = [&](app::ViewWindow*, int32_t menu, ui::Point, uint32_t flags) {
    menus.push_back(menu);
    EXPECT_EQ(flags, app::ViewWindow::kRightButton);
  };
  auto view = MakeRows({"TS.1", "TIT.1*2", "TS.2"});
  ASSERT_TRUE(view->SetRowText(4, "TS.3"));  // row 3 empty
  // Drops what was reported while the rows were being made, so that each entry seen below comes
  // from a selection.
  log.clear();
  struct Case {
    int32_t row;
    int32_t rows;
    const char* told;
  };
  // One bound row is passed on as its link, a formula included; two rows give "multiple". The
  // empty position 3 and the hint line at 5 have nothing to offer and clear the commands.
  const Case kCases[] = {
      {0, 1, "link TS.1"}, {1, 1, "link TIT.1*2"}, {0, 2, "multiple"},
      {3, 1, "clear"},     {5, 1, "clear"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.told);
    ui::CellRange range;
    range.SetCells(c.row, 0, c.rows, 1);
    view->grid()->SetSelection(range, false);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.told);
  }
  view->OnContextMenu(10, 20);
  EXPECT_EQ(menus, std::vector<int32_t>{ValueTable::kContextMenu});

  for (int32_t id : {app::kMoveUpCommand, app::kMoveDownCommand, 129, 32838, 32991, 32992})
    EXPECT_EQ(view->FindCommandTarget(id), view.get()) << id;
  EXPECT_NE(view->FindCommandTarget(111), view.get());
  view->grid()->SelectCell(0, 0, false);
  view->OnCommand(app::kRenameCommand);
  ASSERT_TRUE(view->grid()->IsEditing());
  EXPECT_EQ(dynamic_cast<FakeEditor*>(view->grid()->editor())->GetEditText(), "=TS.1");
  // The open editor holds "=TS.1" for the row about to go; it has to close without committing, or
  // its text would be written to the row that moves up to position 0.
  view->OnCommand(app::kDeleteCommand);  // closes the editor unasked
  EXPECT_FALSE(view->grid()->IsEditing());
  EXPECT_EQ(Texts(*view), (std::vector<std::string>{"TIT.1*2", "TS.2", "", "TS.3"}));

  const std::u16string tooltip = view->GetTooltip(1, ValueTable::kNameColumn);
  // Only the first 12 characters, the length of "display TS.2", are compared; the tooltip may go
  // on after the name.
  EXPECT_EQ(tooltip.substr(0, 12), u"display TS.2") << base::WideToNarrow(tooltip);
  EXPECT_EQ(view->GetTooltip(1, ValueTable::kValueColumn), u"");
  // Position 2 is the empty one after the delete above, so even its name column has no tooltip.
  EXPECT_EQ(view->GetTooltip(2, ValueTable::kNameColumn), u"");
  // Ends the view while the log and the menu list, to which the context's callbacks refer, still
  // exist.
  view.reset();
}

TEST_F(ValueTableTest, ARowWhoseItemEndsStaysAndStopsBlinking) {
  auto view = MakeRows({"TS.1"});
  RaiseEvent(kTs1, 3, u"Событие");
  ASSERT_EQ(view->blinking().size(), 1u);
  // The row learns of the end during this call. It drops out of the blinking set and shows no
  // event, but keeps its text, and the name column falls back to the mark of an unbound row.
  Item("TS.1")->Close();
  EXPECT_TRUE(view->blinking().empty());
  EXPECT_EQ(Texts(*view), std::vector<std::string>{"TS.1"});
  EXPECT_EQ(Cell(*view, 0, ValueTable::kNameColumn).text, "#ИМЯ?");
  EXPECT_EQ(Cell(*view, 0, ValueTable::kEventColumn).text, "");
  view->grid()->SelectCell(0, 0, false);
  EXPECT_TRUE(view->ActivateRow());  // nothing to open or acknowledge
}

}  // namespace
}  // namespace views

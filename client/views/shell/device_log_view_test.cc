// The device log view without a server: lines fed to it as its subscription
// would, the cap, following, pause, clear, the cell texts, saving through a
// dialog the test answers, and the state it restores from.
#include "client/views/shell/device_log_view.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/app/save_file_prompt.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/controls/toolbar.h"
#include "common/base/exit_callback.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "client/views/shell/device_log_test_support.h"
#include "gtest/gtest.h"
#include "testing/fake_file_time.h"
#include "testing/local_zone.h"
#include "testing/test_support.h"

namespace views {
namespace {

using model::RowRef;

constexpr RowRef kPort = test::kLogPort;
constexpr RowRef kDevice = test::kLogDevice;
constexpr base::FileTime kMorning = test::kLogMorning;

// Keeps the titles in order of arrival, so a test can compare the whole sequence and notice a
// missing or repeated change. The other notifications are ignored.
class RecordingContainer : public app::ViewContainer {
 public:
  void OnViewTitleChanged(app::ViewWindow*, const std::string& text) override {
    titles.push_back(text);
  }
  void OnViewSelectionChanged(app::ViewWindow*) override {}
  void OnViewObjectsChanged(app::ViewWindow*, RowRef, bool) override {}
  std::vector<std::string> titles;
};

// What the context menu was given; it answers `answer`.
struct MenuRecord {
  std::vector<ui::ToolbarMenuItem> items;
  // 0 stands for a menu closed without a choice.
  int32_t answer = 0;
};
// RecordMenu is a free function and reaches the running fixture through this pointer, which is set
// only between the fixture's constructor and destructor.
MenuRecord* g_menu = nullptr;
int32_t RecordMenu(const std::vector<ui::ToolbarMenuItem>& items, ui::Point, bool) {
  g_menu->items = items;
  return g_menu->answer;
}

class DeviceLogViewTest : public testing::Test {
 protected:
  DeviceLogViewTest() {
    g_menu = &menu_;
    // The runner is shared by the whole program, so the one found here is kept and put back by the
    // destructor.
    previous_runner_ = ui::SetPopupMenuRunner(&RecordMenu);
    app::SetWarningBox([this](const std::string& text, const std::string& caption) {
      // Caption and text are joined with ": ", the form that the failed save test expects.
      warnings_.push_back(caption + ": " + text);
    });
  }
  ~DeviceLogViewTest() override {
    // The dialog and warning handlers capture this fixture. The destructor's body runs before the
    // members are destroyed, so the handlers are gone before warnings_ and requests_ are.
    app::SetSaveFileDialog(nullptr);
    app::SetWarningBox(nullptr);
    ui::SetPopupMenuRunner(previous_runner_);
    g_menu = nullptr;
  }

  // A view attached as the page container attaches it, restored from a
  // descriptor with an "Item" path when one is given.
  std::unique_ptr<DeviceLogView> MakeView(const char* path = nullptr) {
    // The context has no connection, so SetDevice makes no subscription and the tests call OnEvent
    // themselves.
    auto view =
        std::make_unique<DeviceLogView>(app::ViewContext{.config_store = &configuration_.store});
    app::WindowDescriptor descriptor(app::FindWindowType(DeviceLogView::kWindowType));
    if (path != nullptr) descriptor.AddSection("Item").SetValue("path", path);
    // Attach restores the state from the descriptor and already reports to the container, so a
    // device's title is the first entry in container_.titles.
    view->Attach(&container_, descriptor);
    view->grid()->SetBounds(ui::Rect{0, 0, 600, 300});
    return view;
  }
  static model::EventRecord Line(const std::string& text, RowRef item = kDevice,
                                 base::FileTime time = kMorning) {
    return test::MakeLogLine(text, item, time);
  }
  static std::string Text(DeviceLogView& view, int32_t row) {
    return view.GetCellText(row, DeviceLogView::kTextColumn);
  }
  // Answers the save dialog with the path (empty: cancels) and keeps the
  // request.
  void AnswerSaveWith(const std::string& path) {
    // The path is captured by value, because the dialog runs after this call has returned.
    app::SetSaveFileDialog([this, path](const app::SaveFileRequest& request, std::string* chosen) {
      requests_.push_back(request);
      *chosen = path;
      return !path.empty();
    });
  }
  static std::string ReadFile(const std::string& path) {
    // Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string,
    // the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  test_support::LocalZone zone_;
  base::IoMessageLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  // The views are locals of the test bodies or owned by them, so they are destroyed before the
  // store and the container they refer to.
  test::LogConfiguration configuration_;
  RecordingContainer container_;
  MenuRecord menu_;
  ui::PopupMenuRunner previous_runner_ = nullptr;
  std::vector<std::string> warnings_;
  std::vector<app::SaveFileRequest> requests_;
  test_support::ScopedTempDir folder_{"device_log_view"};
};

TEST_F(DeviceLogViewTest, HoldsTheNewest999LinesDroppingTheOldest) {
  auto view = MakeView();
  for (int i = 1; i <= 1000; ++i) view->OnEvent(Line("строка " + std::to_string(i)));
  ASSERT_EQ(view->line_count(), 999u);
  EXPECT_EQ(view->row_count(), 999);
  EXPECT_EQ(Text(*view, 0), "строка 2");
  EXPECT_EQ(Text(*view, 998), "строка 1000");

  // This line meets a full view, where the row count does not change and only the texts show that
  // the rows moved up.
  view->OnEvent(Line("строка 1001"));
  EXPECT_EQ(view->row_count(), 999);
  EXPECT_EQ(Text(*view, 0), "строка 3");
  EXPECT_EQ(Text(*view, 998), "строка 1001");
}

TEST_F(DeviceLogViewTest, FollowsTheNewestLineOnlyFromTheLastRow) {
  struct Case {
    // The name is printed with a failure, as the cases share one body.
    const char* name;
    int32_t lines_before;
    int32_t select_row;  // -1: leave the selection as the lines left it
    int32_t expected_row;
  };
  const Case kCases[] = {
      {"the first line becomes current", 0, -1, 0},
      {"the last row follows", 3, 2, 3},
      {"a row above stays", 3, 1, 1},
      {"the first row stays", 3, 0, 0},
      {"the last row follows when the oldest goes", 999, 998, 998},
      // The current row's line stays current, one row up.
      {"a row above stays on its line when the oldest goes", 999, 500, 499},
  };
  // A new view for each case, so that neither selection nor lines carry over.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto view = MakeView();
    // The lines have the same text, time and object, so only their numbers can lead the grid back
    // to the selected one. With 999 lines, row 500 holds number 501; once number 1 is dropped,
    // that line is at row 499.
    for (int i = 0; i < c.lines_before; ++i) view->OnEvent(Line("старая"));
    if (c.select_row >= 0) {
      // Moves the selection off the last row, where following the earlier lines had left it, or
      // confirms it there.
      ASSERT_TRUE(view->grid()->SelectCell(c.select_row, 0, false));
    }
    view->OnEvent(Line("новая"));
    EXPECT_EQ(view->grid()->GetCurrentRow(), c.expected_row);
  }
}

TEST_F(DeviceLogViewTest, PausedLinesAreDroppedAndTheCaptionSaysSo) {
  // The path gives the view a device, so the caption has a name for the suffix to follow.
  auto view = MakeView("MODBUS_DEVICES.7");
  EXPECT_EQ(view->GetTitle(), "Счётчик : Линия 1");
  view->OnEvent(Line("до паузы"));

  ASSERT_EQ(view->FindCommandTarget(app::kPauseCommand), view.get());
  view->OnCommand(app::kPauseCommand);
  EXPECT_TRUE(view->paused());
  EXPECT_TRUE(view->IsCommandChecked(app::kPauseCommand));
  EXPECT_EQ(view->GetTitle(), "Счётчик : Линия 1 [Пауза]");
  // Handed over directly, this line shows that OnEvent itself does the dropping and that no
  // subscription is involved.
  view->OnEvent(Line("во время паузы"));
  EXPECT_EQ(view->line_count(), 1u);

  view->OnCommand(app::kPauseCommand);
  EXPECT_FALSE(view->IsCommandChecked(app::kPauseCommand));
  EXPECT_EQ(view->GetTitle(), "Счётчик : Линия 1");
  view->OnEvent(Line("после паузы"));
  ASSERT_EQ(view->line_count(), 2u);  // the paused line never comes back
  EXPECT_EQ(Text(*view, 0), "до паузы");
  EXPECT_EQ(Text(*view, 1), "после паузы");
  // Three titles for attach, pause and resume: the arriving lines add none.
  EXPECT_EQ(container_.titles, (std::vector<std::string>{"Счётчик : Линия 1",
                                                         "Счётчик : Линия 1 [Пауза]",
                                                         "Счётчик : Линия 1"}));
}

TEST_F(DeviceLogViewTest, ClearEmptiesTheGridAndTheNextLineIsRowOne) {
  auto view = MakeView();
  for (const char* text : {"раз", "два", "три"}) view->OnEvent(Line(text));
  ASSERT_EQ(view->FindCommandTarget(app::kClearCommand), view.get());
  view->OnCommand(app::kClearCommand);
  EXPECT_EQ(view->line_count(), 0u);
  EXPECT_EQ(view->row_count(), 0);
  view->OnEvent(Line("четыре"));
  ASSERT_EQ(view->row_count(), 1);
  // The row title counts positions and starts again at 1, while the line's own number is 4, since
  // Clear does not reset the numbering.
  EXPECT_EQ(view->GetRowTitle(0), "1");
  EXPECT_EQ(Text(*view, 0), "четыре");
  // The view follows again after a clear: no row is current in the empty grid, which OnEvent
  // treats like standing on the last row.
  EXPECT_EQ(view->grid()->GetCurrentRow(), 0);
}

TEST_F(DeviceLogViewTest, CellTexts) {
  struct Case {
    const char* name;
    model::EventRecord line;
    const char* time;
    const char* object;
    const char* text;
  };
  // Id 99 is not in the configuration and gives "?", while the null reference gives an empty cell.
  // A time of 0 gives an empty time cell, not a date.
  const Case kCases[] = {
      {"a device below its port", Line("#RX: 01 03"), "10:05:07.250", "Счётчик : Линия 1",
       "#RX: 01 03"},
      {"the port", Line("Transport connected", kPort), "10:05:07.250", "Линия 1",
       "Transport connected"},
      {"an object the configuration no longer has",
       Line("старый", RowRef{model::TABLE_MODBUS_DEVICES, 99}), "10:05:07.250", "?", "старый"},
      {"no object", Line("без объекта", RowRef{}), "10:05:07.250", "", "без объекта"},
      {"tabs and line breaks become blanks", Line("a\tb\r\nc\nd"), "10:05:07.250",
       "Счётчик : Линия 1", "a b  c d"},
      {"no time", Line("x", kPort, 0), "", "Линия 1", "x"},
  };
  auto view = MakeView();
  // The lines go in first and in case order; there are far fewer than 999, so row and case index
  // agree.
  for (const Case& c : kCases) view->OnEvent(c.line);
  for (int32_t row = 0; row < static_cast<int32_t>(std::size(kCases)); ++row) {
    const Case& c = kCases[row];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view->GetCellText(row, DeviceLogView::kTimeColumn), c.time);
    EXPECT_EQ(view->GetCellText(row, DeviceLogView::kObjectColumn), c.object);
    EXPECT_EQ(view->GetCellText(row, DeviceLogView::kTextColumn), c.text);
  }
}

TEST_F(DeviceLogViewTest, SaveAsWritesUtf8LinesOfThreeFieldsWithCrLf) {
  // Stops the clock at kMorning, which makes the suggested file name predictable.
  test_support::FakeFileTime clock(kMorning);
  auto view = MakeView("MODBUS_PORTS.4");
  // The tab inside the message has to reach the file as a blank, or the line would have four
  // fields.
  view->OnEvent(Line("Подключение\tустановлено"));
  // File times count units of 100 ns, so 10,000,000 of them are one second: 10:05:07.250 becomes
  // 10:05:08.250.
  view->OnEvent(Line("Transport closed", kPort, kMorning + 10'000'000));
  const std::string path = folder_.path() + "/журнал.log";
  AnswerSaveWith(path);
  ASSERT_EQ(view->FindCommandTarget(app::kSaveAsCommand), view.get());
  view->OnCommand(app::kSaveAsCommand);

  ASSERT_EQ(requests_.size(), 1u);
  // The local time, 10:05:07.250, without its milliseconds.
  EXPECT_EQ(requests_[0].default_name, "20121109_100507");
  EXPECT_EQ(requests_[0].default_extension, "log");
  ASSERT_EQ(requests_[0].filters.size(), 2u);
  EXPECT_EQ(requests_[0].filters[0].title, "Файлы Log");
  EXPECT_EQ(requests_[0].filters[0].pattern, "*.log");
  EXPECT_EQ(requests_[0].filters[1].pattern, "*.*");
  EXPECT_EQ(ReadFile(path),
            "10:05:07.250\tСчётчик : Линия 1\tПодключение установлено\r\n"
            "10:05:08.250\tЛиния 1\tTransport closed\r\n");
  EXPECT_TRUE(warnings_.empty());

  // Saving over it replaces it whole; a cancelled dialog writes nothing.
  view->OnCommand(app::kClearCommand);
  // The dialog still answers with the same path. An empty view formats to an empty string, so the
  // earlier two lines have to vanish from the file.
  view->OnCommand(app::kSaveAsCommand);
  EXPECT_EQ(ReadFile(path), "");
  view->OnEvent(Line("ещё"));
  // The view now holds a line, so a save that ran in spite of the cancel would leave the file
  // non-empty.
  AnswerSaveWith("");
  view->OnCommand(app::kSaveAsCommand);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(DeviceLogViewTest, AFailedSaveWarnsWithTheFileAndTheSystemTextAndLosesNothing) {
  const std::string file = folder_.path() + "/file.log";
  const std::string kept = "старое содержимое\r\n";
  // The temporary stream is closed at the end of this statement, so the contents are on disk
  // before the first save.
  std::ofstream(file, std::ios::binary) << kept;
  const std::string sub_folder = folder_.path() + "/папка";
  ASSERT_EQ(mkdir(sub_folder.c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string system_text;
  };
  // Each path fails in its own way: the folder does not exist, a file stands where a folder is
  // needed, and the target is itself a folder.
  const Case kCases[] = {
      {folder_.path() + "/нет/x.log", base::GetSystemErrorTextA(base::ResultFromErrno(ENOENT))},
      {file + "/x.log", base::GetSystemErrorTextA(base::ResultFromErrno(ENOTDIR))},
      {sub_folder, base::GetSystemErrorTextA(base::ResultFromErrno(EISDIR))},
  };
  auto view = MakeView();
  view->OnEvent(Line("первая"));
  view->OnEvent(Line("вторая"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Emptied for each case, so that the count of one proves a single warning per failed save.
    warnings_.clear();
    AnswerSaveWith(c.path);
    view->OnCommand(app::kSaveAsCommand);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "Наблюдение: Не удалось сохранить файл \"" + c.path + "\": " +
                                c.system_text);
    EXPECT_EQ(view->line_count(), 2u);
  }
  // The second case used this file as a folder, and its contents have to survive that.
  EXPECT_EQ(ReadFile(file), kept);
  struct stat info {};
  // The third case aimed at this folder, which must not have been replaced by a file.
  ASSERT_EQ(stat(sub_folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  // The lines are all there for a save that works.
  AnswerSaveWith(file);
  // The file that the failed saves left alone is now the target itself, and the new text replaces
  // its old contents.
  view->OnCommand(app::kSaveAsCommand);
  EXPECT_EQ(ReadFile(file), view->FormatLines());
  EXPECT_NE(ReadFile(file).find("\tпервая\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(file).find("\tвторая\r\n"), std::string::npos);
}

TEST_F(DeviceLogViewTest, TheContextMenuChecksPauseAndRunsTheChoiceOnce) {
  auto view = MakeView();
  view->OnEvent(Line("строка"));
  struct Case {
    int32_t answer;
    bool paused_before;
    int32_t pause_flags;
    bool paused_after;
    size_t lines_after;
  };
  // The cases share one view and build on each other: nothing, pause, resume, clear. Each
  // paused_before is the paused_after of the case above it.
  const Case kCases[] = {
      {0, false, 0, false, 1},
      {app::kPauseCommand, false, 0, true, 1},
      {app::kPauseCommand, true, ui::ToolbarMenuItem::kChecked, false, 1},
      {app::kClearCommand, false, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(view->paused(), c.paused_before);
    menu_.answer = c.answer;
    view->OnContextMenu(100, 200);
    ASSERT_EQ(menu_.items.size(), 5u);
    // Id 0 marks the separators; the loop below derives the expected kind from it.
    const int32_t ids[] = {app::kPauseCommand, 0, app::kSaveAsCommand, 0, app::kClearCommand};
    const char* texts[] = {"Пауза", "", "Сохранить как...", "", "Очистить"};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(menu_.items[i].command_id, ids[i]);
      EXPECT_EQ(menu_.items[i].text, texts[i]);
      EXPECT_EQ(menu_.items[i].kind, ids[i] == 0 ? ui::ToolbarMenuItem::kSeparator
                                                 : ui::ToolbarMenuItem::kCommand);
    }
    // The check shows the state when the menu was opened, before the choice took effect.
    EXPECT_EQ(menu_.items[0].flags, c.pause_flags);
    // A choice carried out twice would toggle the pause back and fail here.
    EXPECT_EQ(view->paused(), c.paused_after);
    EXPECT_EQ(view->line_count(), c.lines_after);
  }
}

TEST_F(DeviceLogViewTest, StateNamesTheDeviceByPath) {
  struct Case {
    const char* name;
    const char* path;  // null: no "Item" section
    RowRef device;
    const char* title;
    const char* saved;  // null: no section saved
  };
  // Kind number 3 is read but written back as the table's name. The deleted device keeps its
  // reference and its path through a save although nothing can be shown for it, so the caption
  // falls back to the type's title.
  const Case kCases[] = {
      {"a port", "MODBUS_PORTS.4", kPort, "Линия 1", "MODBUS_PORTS.4"},
      {"a device by kind number", "3.7", kDevice, "Счётчик : Линия 1", "MODBUS_DEVICES.7"},
      {"a deleted device", "MODBUS_DEVICES.99", RowRef{model::TABLE_MODBUS_DEVICES, 99},
       "Наблюдение", "MODBUS_DEVICES.99"},
      {"a path that names nothing", "нет такого", RowRef{}, "Наблюдение", nullptr},
      {"an empty path", "", RowRef{}, "Наблюдение", nullptr},
      {"no section", nullptr, RowRef{}, "Наблюдение", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto view = MakeView(c.path);
    EXPECT_EQ(view->device(), c.device);
    EXPECT_EQ(view->GetTitle(), c.title);
    EXPECT_EQ(view->line_count(), 0u);
    EXPECT_FALSE(view->subscribed());  // no connection in this test
    // Saved into a fresh descriptor, so a section found there can only come from the view and not
    // from the one it was restored from.
    app::WindowDescriptor saved(app::FindWindowType(DeviceLogView::kWindowType));
    view->Save(saved);
    const app::StateSection* item = saved.FindSection("Item");
    if (c.saved == nullptr) {
      EXPECT_EQ(item, nullptr);
    } else {
      // Stops the test before item is dereferenced.
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->GetValue("path", ""), c.saved);
    }
  }
}

TEST_F(DeviceLogViewTest, TheFactoryMakesTheViewAndOtherCommandsGoToTheBase) {
  // Registered first, since the factory finds the view by its window type.
  RegisterDeviceLogView();
  std::unique_ptr<app::ViewWindow> made = app::ViewFactory(
      DeviceLogView::kWindowType, app::ViewContext{.config_store = &configuration_.store});
  // The factory returns the base type; the cast proves which class was made and gives access to
  // its grid.
  auto* view = dynamic_cast<DeviceLogView*>(made.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->content_element(), view->grid());
  EXPECT_EQ(view->grid()->columns().size(), 3u);
  EXPECT_EQ(view->grid()->flags() & ui::GridElement::kGridLines, 0u);
  // An id outside the view's three commands is passed to the base class, which has no target for
  // it here.
  EXPECT_EQ(view->FindCommandTarget(57643), nullptr);
  // The view does answer this command, but only pause can carry a check.
  EXPECT_FALSE(view->IsCommandChecked(app::kClearCommand));
  // Takes the creator out again, as the registration would otherwise outlast this test.
  app::RegisterViewCreator(DeviceLogView::kWindowType, nullptr);
}

}  // namespace
}  // namespace views

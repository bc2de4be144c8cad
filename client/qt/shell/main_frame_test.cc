// The main frame without a server: the operator's menu (no configure
// right), lists filled as menus open, accelerators, status, title,
// placement and the JSON dump.
#include "client/qt/shell/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/profile_store.h"
#include "client/app/view_factory.h"
#include "client/app/window_type.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/hosted_loop.h"
#include "client/qt/message_box.h"
#include "client/qt/shell/placeholder_view.h"
#include "client/ui/key_codes.h"
#include "common/base/exit_callback.h"
#include "testing/test_support.h"

namespace client {
namespace {

// The fixture runs a frame on a profile and placeholder views alone, with no application object
// and so no server. Each test first shapes profile_, then calls Create, because the frame reads
// its place and active page from the profile as it is made.
class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPlaceholderViews();
    profile_.AddDefaultPage();
    profile_.active_page = 1;
  }
  // The frame goes first, while the creators its page was built with are still registered. The
  // registry outlives a test, so a null creator for each window type keeps the placeholder views
  // out of the tests that follow.
  void TearDown() override {
    frame_.reset();
    for (const app::WindowType& type : app::WindowTypes())
      app::RegisterViewCreator(type.id, nullptr);
  }
  void Create() {
    frame_ = std::make_unique<MainFrame>(nullptr, app::ViewContext{.profile = &profile_});
    ASSERT_TRUE(frame_->Create());
    frame_->Show(false);
  }
  // Titles are compared without their mnemonic marks, so a test can name a menu by its plain text
  // whatever letter it was given. Null when the bar has no such menu.
  QMenu* Menu(const std::string& title) {
    for (QMenu* menu : frame_->menus())
      if (ui::PlainMenuText(menu->title().toStdString()) == title) return menu;
    return nullptr;
  }
  // The texts of a menu's commands after it opened.
  std::vector<std::string> Texts(QMenu* menu) {
    // Filling here stands for the opening of the menu: the lists and states are those a user would
    // see at this moment. Separators are left out below, so indexes into the result are not action
    // indexes.
    frame_->FillMenu(menu);
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts.push_back(ui::PlainMenuText(action->text().toStdString()));
    }
    return texts;
  }
  // Looks through this menu's own items and not its sub-menus. List entries have ids only after
  // the menu was filled, so a test calls Texts or FillMenu before it asks for one.
  QAction* Action(QMenu* menu, int32_t id) {
    for (QAction* action : menu->actions())
      if (ui::MenuCommandId(action) == id) return action;
    return nullptr;
  }
  PageHost* host() { return frame_->page_container()->page_host(); }

  // Members are destroyed in reverse order, so the loop, the exit callbacks and the profile
  // declared before frame_ outlive it. The frame needs the profile to the end, as closing writes
  // the placement and the page back into it.
  ui::HostedMessageLoop loop_;
  base::ExitCallbackStack exit_callbacks_;
  // The operator's profile the frame keeps its place and pages in.
  app::ProfileStore profile_;
  std::unique_ptr<MainFrame> frame_;
};

// A frame made with just a profile has no configure right and takes the operator's resource. The
// test tells two outcomes apart: commands the resource lacks altogether, and commands it has but
// shows disabled.
TEST_F(MainFrameTest, AnOperatorGetsMenu219) {
  Create();
  EXPECT_EQ(frame_->menu_id(), MainFrame::kMenuOperator);
  std::vector<std::string> titles;
  for (QMenu* menu : frame_->menus()) titles.push_back(ui::PlainMenuText(menu->title().toStdString()));
  EXPECT_EQ(titles, (std::vector<std::string>{"Схема", "График", "Таблица", "Объект", "Далее",
                                              "Окно", "Настройки", "Справка", "Лист"}));
  const std::vector<std::string> next = Texts(Menu("Далее"));
  EXPECT_NE(std::find(next.begin(), next.end(), "Подсистемы"), next.end());
  EXPECT_EQ(std::find(next.begin(), next.end(), "Оборудование"), next.end());
  // These two are absent, not disabled: Action returns null for them although Texts has just
  // filled the menu.
  EXPECT_EQ(Action(Menu("Далее"), 127), nullptr);
  EXPECT_EQ(Action(Menu("Далее"), 2017), nullptr);
  // Types that need the configure right are there but disabled.
  for (int32_t id : {105, 107, 109}) {
    SCOPED_TRACE(id);
    ASSERT_NE(Action(Menu("Далее"), id), nullptr);
    EXPECT_FALSE(Action(Menu("Далее"), id)->isEnabled());
  }
  EXPECT_TRUE(Action(Menu("Далее"), 122)->isEnabled());
  // The toolbar's place is checked; the status line finds a target.
  QMenu* options = Menu("Настройки");
  frame_->FillMenu(options);
  // The first item of the menu is a sub-menu, which gets a FillMenu call of its own, as it would
  // when it opens, before its check marks are read.
  QMenu* toolbar = options->actions().front()->menu();
  ASSERT_NE(toolbar, nullptr);
  frame_->FillMenu(toolbar);
  EXPECT_TRUE(Action(toolbar, 32989)->isChecked());
  EXPECT_FALSE(Action(toolbar, 32990)->isChecked());
  EXPECT_TRUE(Action(options, 59393)->isEnabled());
}

TEST_F(MainFrameTest, ListsAreFilledEachTimeAMenuOpens) {
  app::ProfileStore& profile = profile_;
  // Page 3 beside the default page 1 leaves a gap in the ids, so the test can tell an entry's
  // index from its page's id: entry 0 is page 1 (40300), entry 1 is page 3 (40301).
  profile.pages[3] = app::Page(3);
  profile.pages[3].title = "Котельная";
  Create();
  QMenu* sheets = Menu("Лист");
  const std::vector<std::string> once = Texts(sheets);
  EXPECT_EQ(Texts(sheets), once);  // opened twice: listed once
  EXPECT_EQ(once, (std::vector<std::string>{"Новый", "Удалить", "Переименовать", "Лист 1",
                                            "Котельная"}));
  EXPECT_TRUE(Action(sheets, 40300)->isChecked());
  EXPECT_FALSE(Action(sheets, 40301)->isChecked());

  QMenu* window = Menu("Окно");
  std::vector<std::string> windows = Texts(window);
  EXPECT_NE(std::find(windows.begin(), windows.end(), "Корзина пуста"), windows.end());
  // A window is listed after its number.
  EXPECT_NE(std::find_if(windows.begin(), windows.end(),
                         [](const std::string& text) {
                           // The key is one ASCII digit, thus one byte, so substr(1) starts at the
                           // space after it even though the title is UTF-8. Any digit from 1 to 9
                           // passes, as the window's place in the list does not matter here.
                           return text.size() > 2 && text[0] >= '1' && text[0] <= '9' &&
                                  text.substr(1) == " График";
                         }),
            windows.end());
  // The text of the empty bin stands under the first id of the bin's range, 40600, and is disabled
  // so that it cannot be chosen as an entry.
  EXPECT_FALSE(Action(window, 40600)->isEnabled());
  EXPECT_EQ(Texts(Menu("Схема")), std::vector<std::string>{"Нет мнемосхем"});

  // Closing the table puts it into the recycle bin; its entry restores it.
  app::ViewWindow* table = host()->FindViewByType(270);
  ASSERT_NE(table, nullptr);
  frame_->page_container()->CloseView(table);
  windows = Texts(window);
  // Keyed by its number, as the windows are.
  EXPECT_NE(std::find(windows.begin(), windows.end(), "1 Восстановить Таблица"), windows.end());
  // Index 0 of the bin's range: the table closed just above is its one entry. Restoring takes it
  // out of the bin and makes the new view the active one.
  ASSERT_TRUE(frame_->OnMenuCommand(40600));
  EXPECT_NE(host()->FindViewByType(270), nullptr);
  EXPECT_TRUE(profile.recycle_bin.windows.empty());
  EXPECT_EQ(frame_->page_container()->GetActiveView(), host()->FindViewByType(270));
  // An index past the list does nothing.
  EXPECT_TRUE(frame_->OnMenuCommand(40699));
  // A window whose view cannot be made stays in the bin.
  frame_->page_container()->CloseView(host()->FindViewByType(270));
  // With no creator for type 270 the restore cannot make the view. The command still counts as
  // handled and returns true, but the entry must stay, or the window would be lost; registering
  // the creators again lets the same command succeed.
  app::RegisterViewCreator(270, nullptr);
  EXPECT_TRUE(frame_->OnMenuCommand(40600));
  EXPECT_EQ(host()->FindViewByType(270), nullptr);
  EXPECT_EQ(profile.recycle_bin.windows.size(), 1u);
  RegisterPlaceholderViews();
  ASSERT_TRUE(frame_->OnMenuCommand(40600));

  // Another page: the live one is saved first.
  ASSERT_TRUE(frame_->OnMenuCommand(40301));
  // 40301 is index 1, which selects the page with id 3.
  EXPECT_EQ(host()->live_page().id, 3);
  EXPECT_EQ(profile.active_page, 3);
  EXPECT_NE(frame_->window()->windowTitle().toStdString().find("Котельная"), std::string::npos);
  // Page 1 is back to six windows because the table was restored before the switch; had it still
  // been in the bin, one would be missing from the saved page.
  EXPECT_EQ(profile.pages.at(1).windows.size(), 6u);
}

// A menu of the bar holds the active view from its filling: one about to
// show that then does not (Объект without items), or one about to show
// again before it hid, leaves no hold behind once it is down.
TEST_F(MainFrameTest, AMenuThatDidNotShowLeavesNoHold) {
  Create();
  app::ViewWindow* view = frame_->page_container()->OpenWindowByType(270, true);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(frame_->page_container()->GetActiveView(), view);
  QMenu* object = Menu("Объект");
  ASSERT_NE(object, nullptr);
  struct Case {
    const char* what;
    int shows;
    int hides;
  };
  const Case kCases[] = {{"about to show, never shown", 1, 0},
                         {"about to show twice, hidden once", 2, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Emitting the signals by hand runs the frame's handlers without putting a menu on the screen,
    // which is just the case of a menu that was filled but did not show.
    for (int i = 0; i < c.shows; ++i) emit object->aboutToShow();
    // The hold is there as soon as the menu is filled. In the second case two fillings are
    // followed by a single hide, so the hold must not count how often it was taken.
    EXPECT_TRUE(view->held());
    for (int i = 0; i < c.hides; ++i) emit object->aboutToHide();
    // The window system's turn: Qt's own timers.
    QDeadlineTimer deadline(5000);
    while (view->held() && !deadline.hasExpired()) QCoreApplication::processEvents();
    // The hold is dropped at a later turn of the event loop, not inside the signal, hence the loop
    // above. It ends early once the view is free, and the five seconds bound a failing run.
    EXPECT_FALSE(view->held());
  }
}

// Windows of one title are told apart in Окно by their number among them,
// as the list shows them; their titles stay as they are. The recycle bin's
// entries are keyed by number as the windows are.
TEST_F(MainFrameTest, WindowsOfOneTitleAreNumberedInTheList) {
  Create();
  // The default page already has one table, so three more make four, listed as "Таблица", then
  // with 2, 3 and 4 after the title.
  for (int i = 0; i < 3; ++i) frame_->page_container()->OpenWindowByType(270, true);
  std::vector<std::string> tables;
  for (const std::string& text : Texts(Menu("Окно"))) {
    // Cutting from the title on drops the entry's leading key number and leaves the number among
    // equal titles. Bin entries contain the same title, so they are sorted out by their verb.
    const size_t at = text.find("Таблица");
    if (at != std::string::npos && text.find("Восстановить") == std::string::npos)
      tables.push_back(text.substr(at));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"Таблица", "Таблица 2", "Таблица 3", "Таблица 4"}));
  for (app::ViewWindow* view : host()->views()) {
    if (view->window_type()->id == 270) {
      EXPECT_EQ(view->GetTitle(), "Таблица");
    }
  }

  // Each pass closes one table and so moves it into the bin, until no view of the type is left.
  while (app::ViewWindow* table = host()->FindViewByType(270))
    frame_->page_container()->CloseView(table);
  std::vector<std::string> bin;
  for (const std::string& text : Texts(Menu("Окно")))
    if (text.find("Восстановить") != std::string::npos) bin.push_back(text);
  ASSERT_EQ(bin.size(), 4u);
  for (size_t i = 0; i < bin.size(); ++i)
    EXPECT_EQ(bin[i], std::to_string(i + 1) + " Восстановить Таблица");
}

// A list's commands are a range of 100 ids: the 101st page would run the
// first colour command.
TEST_F(MainFrameTest, AListShowsItsFirstHundredEntries) {
  app::ProfileStore& profile = profile_;
  // With the default page 1 this makes 120 pages with ids free of gaps, so entry i of the list is
  // page i + 1.
  for (int32_t id = 2; id <= 120; ++id) {
    profile.pages[id] = app::Page(id);
    profile.pages[id].title = "Лист " + std::to_string(id);
  }
  Create();
  QMenu* sheets = Menu("Лист");
  const std::vector<std::string> texts = Texts(sheets);
  // Three fixed commands come before the list, which stops at 100 entries. The last one is index
  // 99, id 40399, and so page 100; 40400 already belongs to the colours.
  ASSERT_EQ(texts.size(), 3u + 100u);
  EXPECT_EQ(texts.back(), "Лист 100");
  EXPECT_NE(Action(sheets, 40399), nullptr);
  EXPECT_EQ(Action(sheets, 40400), nullptr);
  ASSERT_TRUE(frame_->OnMenuCommand(40399));
  EXPECT_EQ(host()->live_page().id, 100);
}

// Choosing the page that is already live means going back to its saved form. The table opened here
// is an unsaved change: it survives the answer No and is gone after Yes.
TEST_F(MainFrameTest, ChoosingTheActivePageAsksBeforeDroppingItsChanges) {
  Create();
  const size_t windows = host()->live_page().windows.size();
  frame_->page_container()->OpenWindowByType(270, true);
  std::vector<std::string> questions;
  // The answerer captures this variable by reference, so changing it between the two commands
  // changes the reply without installing a second answerer.
  int32_t answer = ui::kAnswerNo;
  ui::ScopedMessageBoxAnswerer answerer([&](const ui::MessageBoxRequest& request) {
    questions.push_back(request.caption + ": " + request.text);
    return answer;
  });
  frame_->OnMenuCommand(40300);
  EXPECT_EQ(host()->live_page().windows.size(), windows + 1);
  answer = ui::kAnswerYes;
  frame_->OnMenuCommand(40300);
  EXPECT_EQ(host()->live_page().windows.size(), windows);
  // Both runs must ask, with the same caption and text: answering No the first time does not
  // silence the question.
  EXPECT_EQ(questions,
            (std::vector<std::string>(2, "Лист: Вернуться к сохраненному листу Лист 1?")));
}

TEST_F(MainFrameTest, AcceleratorsAfterTheActiveView) {
  struct Case {
    uint32_t key;
    uint32_t modifiers;
    int32_t command;
  };
  // Letter keys are counted from kKeyA, so 'T' - 'A' adds 19. Shift, Control and Alt must match
  // exactly, which is why Ctrl+Shift+T gives 0, while the keypad flag is ignored and Ctrl+E with
  // it still gives 122.
  const Case kCases[] = {
      {ui::kKeyA + 'T' - 'A', ui::kModifierControl, 131},
      {ui::kKeyA + 'Z' - 'A', ui::kModifierControl, 57643},
      {ui::kKeyBack, ui::kModifierAlt, 57643},
      {ui::kKeyInsert, ui::kModifierControl, 32887},
      {ui::kKeyInsert, ui::kModifierShift, 32889},
      {ui::kKeyF1 + 5, 0, 57680},
      {ui::kKeyF1 + 5, ui::kModifierShift, 57681},
      {ui::kKeyA + 'E' - 'A', ui::kModifierControl, 122},
      {ui::kKeyA + 'T' - 'A', ui::kModifierControl | ui::kModifierShift, 0},
      {ui::kKeyA + 'T' - 'A', 0, 0},
      {ui::kKeyA + 'E' - 'A', ui::kModifierControl | ui::kModifierKeypad, 122},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.key << "/" << c.modifiers);
    EXPECT_EQ(MainFrame::FindAccelerator(c.key, c.modifiers), c.command);
  }
  Create();
  // These messages carry no target widget, so the rule for editors with the focus does not come
  // into play until the cases further down.
  auto press = [&](uint32_t key) {
    ui::KeyMessage message;
    message.key = key;
    message.modifiers = ui::kModifierControl;
    return frame_->PreTranslateMessage(message);
  };
  // Ctrl+Z finds no target: taken, and nothing happens.
  const size_t windows = host()->views().size();
  EXPECT_EQ(frame_->page_container()->FindCommandTarget(57643), nullptr);
  // True means the key is used up, not that a command ran: the accelerator matched, but there was
  // no target for it.
  EXPECT_TRUE(press(ui::kKeyA + 'Z' - 'A'));
  EXPECT_EQ(host()->views().size(), windows);
  // Ctrl+E toggles the events view; Ctrl+Q is no accelerator.
  EXPECT_TRUE(press(ui::kKeyA + 'E' - 'A'));
  EXPECT_NE(host()->FindViewByType(122), nullptr);
  EXPECT_TRUE(press(ui::kKeyA + 'E' - 'A'));
  EXPECT_EQ(host()->FindViewByType(122), nullptr);
  // False hands the key on, as no accelerator matches it.
  EXPECT_FALSE(press(ui::kKeyA + 'Q' - 'A'));

  // An editor with the focus keeps its editing keys; the frame's other
  // accelerators still act.
  QLineEdit editor(frame_->window());
  QPlainTextEdit lines(frame_->window());
  QLabel label(frame_->window());
  struct EditorCase {
    QObject* target;
    uint32_t key;
    uint32_t modifiers;
    bool taken;
  };
  // The same Ctrl+V is left to a line edit or a text edit but taken when the target is a label.
  // Ctrl+T is no editing key, so it is taken even from an editor.
  const EditorCase kEditorCases[] = {
      {&editor, ui::kKeyA + 'V' - 'A', ui::kModifierControl, false},
      {&editor, ui::kKeyA + 'C' - 'A', ui::kModifierControl, false},
      {&editor, ui::kKeyA + 'X' - 'A', ui::kModifierControl, false},
      {&editor, ui::kKeyA + 'Z' - 'A', ui::kModifierControl, false},
      {&editor, ui::kKeyInsert, ui::kModifierControl, false},
      {&editor, ui::kKeyInsert, ui::kModifierShift, false},
      {&editor, ui::kKeyDelete, ui::kModifierShift, false},
      {&editor, ui::kKeyDelete, ui::kModifierControl, false},
      {&lines, ui::kKeyA + 'V' - 'A', ui::kModifierControl, false},
      {&editor, ui::kKeyA + 'T' - 'A', ui::kModifierControl, true},
      {&label, ui::kKeyA + 'V' - 'A', ui::kModifierControl, true},
  };
  for (const EditorCase& c : kEditorCases) {
    SCOPED_TRACE(testing::Message() << c.target->metaObject()->className() << " " << c.key << "/"
                                    << c.modifiers);
    ui::KeyMessage message;
    message.key = c.key;
    message.modifiers = c.modifiers;
    message.target = c.target;
    EXPECT_EQ(frame_->PreTranslateMessage(message), c.taken);
  }
}

TEST_F(MainFrameTest, ColourItemsShowTheirColour) {
  Create();
  QMenu menu;
  ui::InsertMenuCommand(&menu, -1, 1, "Толщина", 0);
  ui::InsertMenuCommand(&menu, -1, 32864, "<Цвета>", 0);
  frame_->FillMenu(&menu);
  // The placeholder at index 1 gives way to eight colours, so 1 + 8 = 9 items. Colours start at
  // index 1 with id 40400; the red one at index 4 is therefore 40400 + 4 - 1 = 40403.
  ASSERT_EQ(menu.actions().size(), 9);
  struct Case {
    int index;
    const char* name;
    QRgb rgb;
  };
  const Case kCases[] = {{1, "Черный", qRgb(0, 0, 0)},     {4, "Красный", qRgb(255, 0, 0)},
                         {5, "Зеленый", qRgb(0, 255, 0)},  {7, "Голубой", qRgb(0, 255, 255)},
                         {8, "Малиновый", qRgb(255, 0, 255)}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QAction* action = menu.actions()[c.index];
    EXPECT_EQ(ui::MenuCommandId(action), 40400 + c.index - 1);
    EXPECT_EQ(ui::PlainMenuText(action->text().toStdString()), c.name);
    const QImage square = action->icon().pixmap(16, 16).toImage();
    // The pixel in the middle of the 16 by 16 icon avoids a border, if one is drawn. The mask
    // drops the alpha byte, so just red, green and blue are compared.
    EXPECT_EQ(square.pixel(8, 8) & 0xFFFFFF, c.rgb & 0xFFFFFF);
  }
}

TEST_F(MainFrameTest, StatusTitlePlacementAndDump) {
  app::ProfileStore& profile = profile_;
  profile.left = 30;
  profile.top = 40;
  profile.width = 900;
  profile.height = 700;
  Create();
  EXPECT_EQ(frame_->window()->width(), 900);
  EXPECT_EQ(frame_->window()->height(), 700);
  frame_->UpdateStatusBar();
  // The last two parts, user and connection, are empty because the frame has no application object
  // to ask.
  EXPECT_EQ(frame_->StatusTexts(), (std::vector<std::string>{"Готов", "Нет событий", "", ""}));
  EXPECT_EQ(frame_->window()->windowTitle().toStdString(),
            "Dutyboard - Лист 1 (Сервер: Локальный)");

  const std::string path = testing::TempDir() + "/frame.json";
  ASSERT_TRUE(frame_->WriteDump(path));
  const nlohmann::json dump = nlohmann::json::parse(test_support::ReadFile(path));
  for (const char* key : {"title", "status", "menus", "panes"}) EXPECT_TRUE(dump.contains(key)) << key;
  EXPECT_EQ(dump["panes"].size(), 3u);
  EXPECT_EQ(dump["panes"][2]["tabs"], nlohmann::json({"График", "Таблица"}));
  EXPECT_TRUE(dump["panes"][2]["central"].get<bool>());
  // The folder does not exist, so the temporary file cannot be made; the failure comes back as
  // false.
  EXPECT_FALSE(frame_->WriteDump("/nonexistent/frame.json"));
  std::filesystem::remove(path);

  // Closed maximized: the flag and the normal rectangle.
  static_cast<QMainWindow*>(frame_->window())->showMaximized();
  frame_->Close();
  EXPECT_TRUE(profile.maximized);
  EXPECT_EQ(profile.width, 900);
  EXPECT_EQ(profile.height, 700);
  // The page went back into the profile.
  EXPECT_EQ(profile.pages.at(1).windows.size(), 6u);
  // Close takes the page container down at once, while the frame object itself lives on until
  // TearDown, so callers must expect null from here on.
  EXPECT_EQ(frame_->page_container(), nullptr);
}

}  // namespace
}  // namespace client

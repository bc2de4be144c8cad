#include "client/qt/controls/command_menu.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/toolbar.h"
#include "client/qt/controls/install.h"
#include "client/qt/element_window.h"
#include "client/ui/ui_resources.h"
#include "gtest/gtest.h"

namespace ui {
namespace {

// Answers the next popup menu once it is shown: the action whose command
// id is given (0: closes it with Escape).
void AnswerNextPopup(int32_t id) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, id] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    timer->stop();
    timer->deleteLater();
    for (QAction* action : menu->actions()) {
      if (id != 0 && MenuCommandId(action) == id) {
        QPointer<QMenu> open(menu);
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        // A disabled entry is not taken: the menu stays until Escape.
        if (open && open->isVisible()) QTest::keyClick(open, Qt::Key_Escape);
        return;
      }
    }
    QTest::keyClick(menu, Qt::Key_Escape);
  });
  timer->start();
}

std::vector<std::string> Texts(QMenu* menu) {
  std::vector<std::string> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return texts;
}

class ToolbarPopupTest : public testing::Test, public ToolbarListener {
 protected:
  void SetUp() override {
    InstallQtControls();
    window_.Create(nullptr);
    content_ = new Element;
    window_.SetContent(content_);
    toolbar_ = new ToolbarElement;
    toolbar_->set_listener(this);
    toolbar_->SetImage(0, UiResources::Get().GetImage(102));
    content_->AddChild(toolbar_);
    toolbar_->SetBounds(Rect{0, 0, 300, 29});
    ToolbarItem button;
    button.command_id = 1;
    button.image_index = 0;
    ToolbarItem drop;
    drop.kind = ToolbarItem::kDropDown;
    drop.command_id = 2;
    drop.text = "Вид";
    drop.menu = {{ToolbarMenuItem::kCommand, 11, 0, "Первый"},
                 {ToolbarMenuItem::kSeparator, 0, 0, ""},
                 {ToolbarMenuItem::kCommand, 12, 0, "Второй"},
                 {ToolbarMenuItem::kCommand, 13, ToolbarMenuItem::kDisabled, "Третий"}};
    toolbar_->SetItems({button, drop});
    window_.Show(Size{300, 100}, "toolbar");
  }
  void OnCommand(ToolbarElement* toolbar, int32_t id) override {
    commands_.push_back(id);
    if (delete_on_command_) delete toolbar;
  }
  QImage Picture() { return window_.widget()->grab().toImage(); }
  bool PressDropDown() {
    ButtonElement* b = toolbar_->button(1);
    return b->OnMouseDown(MouseEvent{MouseEvent::kDown, 5, 5, kLeftButton});
  }

  ElementWindow window_;
  Element* content_ = nullptr;
  ToolbarElement* toolbar_ = nullptr;
  std::vector<int32_t> commands_;
  bool delete_on_command_ = false;
};

TEST_F(ToolbarPopupTest, ADisabledButtonIsFaded) {
  const Rect b = toolbar_->button(0)->bounds();
  const QPoint centre(b.x + b.width / 2, b.y + b.height / 2);
  // The darkest pixel of the image area, enabled and disabled.
  const auto darkest = [&] {
    const QImage image = Picture();
    int dark = 255 * 3;
    for (int y = centre.y() - 8; y < centre.y() + 8; ++y)
      for (int x = centre.x() - 8; x < centre.x() + 8; ++x) {
        const QColor c = image.pixelColor(x, y);
        dark = std::min(dark, c.red() + c.green() + c.blue());
      }
    return dark;
  };
  const int enabled = darkest();
  toolbar_->SetItemState(0, ToolbarItem::kDisabled, 0);
  const int disabled = darkest();
  EXPECT_GT(disabled, enabled + 100);
  toolbar_->SetItemState(0, 0, ToolbarItem::kDisabled);
  EXPECT_EQ(darkest(), enabled);
}

TEST_F(ToolbarPopupTest, PressDragOutAndReleaseIsNoClick) {
  QWidget* host = window_.widget();
  const Rect b = toolbar_->button(0)->bounds();
  const QPoint inside(b.x + 5, b.y + 5);
  const QPoint outside(b.x + 5, 80);
  QTest::mousePress(host, Qt::LeftButton, {}, inside);
  EXPECT_EQ(toolbar_->button(0)->state(), ButtonElement::kPressed);
  QTest::mouseMove(host, outside);
  EXPECT_EQ(toolbar_->button(0)->state(), ButtonElement::kNormal);
  QTest::mouseRelease(host, Qt::LeftButton, {}, outside);
  EXPECT_TRUE(commands_.empty());
  // Pressed and released inside: a click.
  QTest::mouseClick(host, Qt::LeftButton, {}, inside);
  EXPECT_EQ(commands_, (std::vector<int32_t>{1}));
}

TEST_F(ToolbarPopupTest, ThePopupReturnsTheChosenCommand) {
  AnswerNextPopup(12);
  EXPECT_FALSE(PressDropDown());  // the button never holds the mouse
  EXPECT_EQ(commands_, (std::vector<int32_t>{12}));
  EXPECT_EQ(toolbar_->button(1)->state(), ButtonElement::kNormal);
  // Closed without a choice: nothing.
  AnswerNextPopup(0);
  PressDropDown();
  EXPECT_EQ(commands_.size(), 1u);
  // A disabled entry cannot be chosen.
  AnswerNextPopup(13);
  PressDropDown();
  EXPECT_EQ(commands_.size(), 1u);
}

TEST_F(ToolbarPopupTest, ACommandMayDeleteItsToolbar) {
  delete_on_command_ = true;
  AnswerNextPopup(11);
  EXPECT_FALSE(PressDropDown());
  EXPECT_EQ(commands_, (std::vector<int32_t>{11}));
  EXPECT_TRUE(content_->children().empty());
}

// A command list that counts its openings and can grow while it opens.
class CountingList : public CommandList {
 public:
  using CommandList::CommandList;
  void OnOpen() override {
    ++opened;
    if (grow_on_open) AddCommand(100 + opened, "ещё " + std::to_string(opened));
  }
  void OnHighlight(int32_t index) override { highlighted.push_back(index); }
  int opened = 0;
  bool grow_on_open = false;
  std::vector<int32_t> highlighted;
};

struct Target : CommandTarget {
  void Execute(int32_t id) override { ids.push_back(id); }
  std::vector<int32_t> ids;
};

TEST(CommandMenuTest, BuildsCommandsSeparatorsAndSubmenus) {
  Target target;
  CountingList second(&target), first(&target), top(&target);
  second.AddCommand(31, "Глубоко");
  first.AddCommand(21, "Вложенная");
  first.AddSubmenu("Дальше", &second);
  top.AddCommand(1, "Открыть");
  top.AddSeparator();
  top.AddSubmenu("Ещё", &first);
  top.AddSubmenu("Пусто", nullptr);  // no model: no item
  top.AddCommand(2, "Закрыть");
  CommandMenu menu(&top);
  menu.Build();
  EXPECT_EQ(Texts(menu.menu()), (std::vector<std::string>{"Открыть", "-", "Ещё", "Закрыть"}));
  ASSERT_NE(menu.child(2), nullptr);
  EXPECT_EQ(menu.child(0), nullptr);
  EXPECT_EQ(menu.child(7), nullptr);
  EXPECT_EQ(menu.child(-1), nullptr);
  CommandMenu* level2 = menu.child(2)->child(1);
  ASSERT_NE(level2, nullptr);

  // Opening the second-level submenu rebuilds that one only.
  second.grow_on_open = true;
  CommandMenu* level1 = menu.child(2);
  emit level2->menu()->aboutToShow();
  EXPECT_EQ(second.opened, 1);
  EXPECT_EQ(first.opened, 0);
  EXPECT_EQ(Texts(level2->menu()), (std::vector<std::string>{"Глубоко", "ещё 1"}));
  EXPECT_EQ(menu.child(2), level1);
  EXPECT_EQ(level1->child(1), level2);

  // Commands run the model's Execute with their id; hovering highlights.
  level1->menu()->actions()[0]->hover();
  EXPECT_EQ(first.highlighted, (std::vector<int32_t>{0}));
  level2->menu()->actions()[1]->trigger();
  EXPECT_EQ(target.ids, (std::vector<int32_t>{101}));
  // A popup returns the chosen command, executed already.
  AnswerNextPopup(2);
  EXPECT_EQ(menu.Popup(Point{10, 10}), 2);
  EXPECT_EQ(target.ids, (std::vector<int32_t>{101, 2}));
  EXPECT_EQ(top.opened, 1);
}

TEST(MenuHelpersTest, InsertDeleteAndTrim) {
  QMenu menu;
  InsertMenuCommand(&menu, -1, 1, "один", 0);
  InsertMenuCommand(&menu, 0, 2, "два", kMenuDisabled);
  InsertMenuSeparator(&menu, 1);
  InsertMenuCommand(&menu, 99, 3, "три", kMenuChecked);
  QMenu sub;
  InsertSubMenu(&menu, 1, "подменю", &sub);
  EXPECT_EQ(Texts(&menu), (std::vector<std::string>{"два", "подменю", "-", "один", "три"}));
  EXPECT_FALSE(menu.actions()[0]->isEnabled());
  EXPECT_TRUE(menu.actions()[4]->isChecked());
  EXPECT_EQ(DeleteMenuCommand(&menu, 1), 3);
  EXPECT_EQ(DeleteMenuCommand(&menu, 1), -1);
  EXPECT_EQ(DeleteMenuCommand(&menu, 0), -1);  // separators and submenus have no id

  struct Case {
    std::vector<int32_t> ids;  // 0: a separator
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{0, 1, 0, 0, 2, 0}, {"1", "-", "2"}},
      {{0, 0}, {}},
      {{1, 2}, {"1", "2"}},
      {{1, 0, 0, 0, 2}, {"1", "-", "2"}},
  };
  for (const Case& c : cases) {
    QMenu m;
    for (int32_t id : c.ids) {
      if (id == 0) InsertMenuSeparator(&m, -1);
      else InsertMenuCommand(&m, -1, id, std::to_string(id), 0);
    }
    TrimMenuSeparators(&m);
    EXPECT_EQ(Texts(&m), c.want);
  }
}

// Keys go to word starts first, then to any letter or digit of the text;
// an item whose letters are taken gets one from an item before it that can
// move on; a name is never changed, so one whose letters cannot be had has
// no key. A key fixed by its text ("&...") stays.
TEST(MenuHelpersTest, AssignMnemonicsKeepsNamesAsTheyAre) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"word starts, then letters", {"Новый лист", "Новая таблица", "Нет"},
       {"&Новый лист", "Новая &таблица", "Н&ет"}},
      {"a fixed key stays and is taken", {"&Параметры", "Печать"}, {"&Параметры", "П&ечать"}},
      // The tables of the configuration: SIM_ITEM's letters are all taken
      // until SUBS moves on to B.
      {"a key given up for a later item",
       {"TS", "TIT", "MODBUS_DEVICES", "GROUP", "USER", "HISTORICAL_DB", "SUBS", "EXPR",
        "SIM_ITEM"},
       {"&TS", "T&IT", "&MODBUS_DEVICES", "&GROUP", "&USER", "&HISTORICAL_DB", "SU&BS", "&EXPR",
        "&SIM_ITEM"}},
      {"no key rather than a changed name", {"аб", "ба", "а"}, {"&аб", "&ба", "а"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMenu menu;
    for (const std::string& text : c.texts) InsertMenuCommand(&menu, -1, 1, text, 0);
    AssignMnemonics(&menu);
    std::vector<std::string> got;
    for (QAction* action : menu.actions()) got.push_back(action->text().toStdString());
    EXPECT_EQ(got, c.want);
  }
}

// A list's entries (the windows of "Окно", the tables of "Данные") are
// keyed by their number, the first nine; the windows past them have no
// key, never a digit inside a title, the tables past them their letters;
// the menu's other items keep or get theirs.
TEST(MenuHelpersTest, ListEntriesAreKeyedByTheirNumberOrNotAtAll) {
  struct Case {
    const char* name;
    std::vector<std::string> fixed;    // the menu's own items, before the list
    std::vector<std::string> entries;  // the list
    std::vector<std::string> want;     // the texts of all, in menu order
    bool rest_by_letters = false;
  };
  const Case cases[] = {
      {"twelve windows with digits in their titles",
       {"&Переименовать", "В &избранное", "Закрыть"},
       {"ТИТ 1", "10", "Схема 2", "Граф", "а", "б", "в", "г", "д", "ТИТ 11", "12", "Е"},
       {"&Переименовать", "В &избранное", "&Закрыть", "&1 ТИТ 1", "&2 10", "&3 Схема 2",
        "&4 Граф", "&5 а", "&6 б", "&7 в", "&8 г", "&9 д", "ТИТ 11", "12", "Е"}},
      {"the tables, past the ninth by their letters",
       {},
       {"TS", "TIT", "MODBUS_DEVICES", "GROUP", "USER", "HISTORICAL_DB", "SUBS", "EXPR",
        "SIM_ITEM", "IEC_LINK", "IEC_DEV"},
       {"&1 TS", "&2 TIT", "&3 MODBUS_DEVICES", "&4 GROUP", "&5 USER", "&6 HISTORICAL_DB",
        "&7 SUBS", "&8 EXPR", "&9 SIM_ITEM", "&IEC_LINK", "IEC_&DEV"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMenu menu;
    for (const std::string& text : c.fixed) InsertMenuCommand(&menu, -1, 1, text, 0);
    std::vector<QAction*> entries;
    for (const std::string& text : c.entries)
      entries.push_back(InsertMenuCommand(&menu, -1, 2, EscapeMenuText(text), 0));
    NumberMenuEntries(entries, c.rest_by_letters);
    AssignMnemonics(&menu);
    std::vector<std::string> got;
    for (QAction* action : menu.actions()) got.push_back(action->text().toStdString());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace ui

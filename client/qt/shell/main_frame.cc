#include "client/qt/shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QString>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "client/app/client_log.h"
#include "client/app/command_ids.h"
#include "client/app/command_table.h"
#include "client/app/favorites_model.h"
#include "client/app/named_color.h"
#include "client/app/portfolio_list.h"
#include "client/app/profile_store.h"
#include "client/app/window_type.h"
#include "client/link/client_connection.h"
#include "client/controls/grid.h"
#include "client/qt/dialogs/shell_dialogs.h"
#include "client/views/sheet/cells_view.h"
#include "client/qt/controls/command_menu.h"
#include "client/qt/element_window.h"
#include "client/qt/message_box.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/views/tree_views.h"
#include "client/ui/key_codes.h"
#include "client/views/shell/documentation_view.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/record_types.h"
#include "client/app/scheme_index.h"
#include "client/views/scheme/scheme_view.h"
#include "platform/replace_file.h"
#include "platform/settings_file.h"

namespace client {
namespace {

constexpr char kProgramTitle[] = "Dutyboard";
constexpr char kReady[] = "Готов";
constexpr int32_t kStatusPartWidth = 100;

// Placeholders of the lists filled when a menu opens, and the ranges of
// their commands.
constexpr int32_t kSchemes = 40100;
constexpr int32_t kReports = 40200;
constexpr int32_t kPages = 40300;
constexpr int32_t kWindows = 40500;
constexpr int32_t kRecycleBin = 40600;
constexpr int32_t kTables = 40700;
constexpr int32_t kTableFavorites = 40800;
constexpr int32_t kGraphFavorites = 40900;
// The login dialog again, while the connection is down (a session taken
// over by another login does not come back by itself).
constexpr int32_t kLoginCommand = 32800;
constexpr int32_t kRangeSize = 100;
constexpr int32_t kColorCount = 8;

// The favourites the table menu (types 270 and 112) or the graph menu
// (104) offers, in the favourites' order; none without favourites.
std::vector<const app::WindowDescriptor*> MenuFavorites(const app::FavoritesModel* store,
                                                        int32_t range) {
  std::vector<const app::WindowDescriptor*> result;
  if (store == nullptr) return result;
  for (app::Page* folder : store->folders()) {
    for (const app::WindowDescriptor* favorite : store->favorites(folder)) {
      const int32_t type = favorite->type != nullptr ? favorite->type->id : 0;
      const bool wanted = range == kGraphFavorites ? type == 104 : type == 270 || type == 112;
      if (wanted) result.push_back(favorite);
    }
  }
  return result;
}

// A part of the status line: one line of text, cut with "…" where the part
// is narrower than its text. Parts shrink down to nothing rather than hold
// their width, so that on a narrow window they never overlap and draw over
// each other; `width` (0: the text's) is what a part takes when there is
// room.
class StatusPart : public QLabel {
 public:
  explicit StatusPart(const QString& text, int width = 0) : QLabel(text), width_(width) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (width_ > 0) setMaximumWidth(width_);
  }
  // The text as drawn.
  QString ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
  }
  QSize sizeHint() const override {
    const QSize hint = QLabel::sizeHint();
    return width_ > 0 ? QSize(width_, hint.height()) : hint;
  }
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), ShownText(), foregroundRole());
  }

 private:
  const int width_;
};

bool IsListPlaceholder(int32_t id) {
  switch (id) {
    case kSchemes:
    case kReports:
    case kPages:
    case kWindows:
    case kRecycleBin:
    case kTables:
    case kTableFavorites:
    case kGraphFavorites:
      return true;
    default:
      return false;
  }
}

// One item of a menu resource: a command (id > 0), a separator (0) or a
// submenu (its items follow until kEnd).
struct MenuItem {
  int32_t id;
  const char* text;
};
constexpr int32_t kSeparator = 0;
constexpr int32_t kSubmenu = -1;
constexpr int32_t kEnd = -2;

struct Accelerator {
  uint32_t key;
  uint32_t modifiers;
  int32_t command;
};

constexpr uint32_t kCtrl = ui::kModifierControl;
constexpr uint32_t kShift = ui::kModifierShift;
constexpr uint32_t kAlt = ui::kModifierAlt;
constexpr uint32_t Letter(char c) { return ui::kKeyA + static_cast<uint32_t>(c - 'A'); }

// Accelerator table 128: the first matching entry wins.
constexpr Accelerator kAccelerators[] = {
    {Letter('C'), kCtrl, app::kCopyCommand},       {ui::kKeyInsert, kCtrl, app::kCopyCommand},
    {ui::kKeyDelete, kShift, 32891},               {Letter('X'), kCtrl, 32891},
    {ui::kKeyDelete, kCtrl, app::kDeleteCommand},  {ui::kKeyBack, kAlt, 57643},
    {Letter('Z'), kCtrl, 57643},                   {Letter('N'), kCtrl, 57600},
    {Letter('O'), kCtrl, 57601},                   {Letter('P'), kCtrl, 57607},
    {Letter('G'), kCtrl, app::kGraphCommand},      {Letter('K'), kCtrl, 112},
    {Letter('E'), kCtrl, 122},                     {Letter('F'), kCtrl, 124},
    {Letter('I'), kCtrl, 127},                     {Letter('L'), kCtrl, 121},
    {ui::kKeyF1 + 5, 0, 57680},                    {ui::kKeyF1 + 5, kShift, 57681},
    {Letter('V'), kCtrl, app::kPasteCommand},      {ui::kKeyInsert, kShift, app::kPasteCommand},
    {Letter('S'), kCtrl, 32885},                   {Letter('T'), kCtrl, app::kTableCommand},
};

// F10 opens the menu bar's first menu, and so does Alt pressed and
// released alone: the frame takes that release, so that the style's own
// Alt navigation never sees it (each bar, the corner's "Лист" too, would
// take Alt for itself, the last one silently winning). Alt+letter stays
// the bars' own.
constexpr uint32_t kMenuBarKey = ui::kKeyF1 + 9;

// Ctrl+T is "Таблица" of the view's current object (131); with no object to
// open it for, it is "Новая таблица" (270), which the "Таблица" menu shows
// the key beside.
int32_t AcceleratorFallback(int32_t command) {
  return command == app::kTableCommand ? 270 : 0;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The menu the active view's object commands fill.
constexpr char kObjectMenuTitle[] = "&Объект";
// The one item of a menu with nothing to choose.
constexpr char kNoCommands[] = "Нет команд";

// The main window: closing it is the frame's end.
}  // namespace

class MainFrame::Window : public QMainWindow {
 public:
  explicit Window(MainFrame* frame) : frame_(frame) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    frame_->OnDestroy();
  }

 private:
  MainFrame* frame_;
};

MainFrame::MainFrame(ClientApp* app, app::ViewContext views, ContainerSite* site)
    : app_(app), views_(std::move(views)), site_(site) {
  if (views_.profile == nullptr) throw std::logic_error("MainFrame needs the operator's profile");
  if (app_ != nullptr) app_->frames().insert(this);
}

MainFrame::~MainFrame() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OnDestroy();
  element_window_.reset();
  if (ui::GetMainWindowHandle() == window_.get()) ui::SetMainWindowHandle(nullptr);
  window_.reset();
  if (app_ != nullptr) app_->frames().erase(this);
}

QWidget* MainFrame::window() const { return window_.get(); }

QMenuBar* MainFrame::menu_bar() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return window_ ? window_->menuBar() : nullptr;
}

bool MainFrame::Create() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  menu_id_ = views_.HasConfigureRight() ? kMenuConfigure : kMenuOperator;
  window_ = std::make_unique<Window>(this);
  const app::ProfileStore& profile = *views_.profile;
  if (profile.width != 0 && profile.height != 0) {
    QPoint origin;
    if (QScreen* screen = QGuiApplication::primaryScreen()) origin = screen->availableGeometry().topLeft();
    window_->setGeometry(profile.left + origin.x(), profile.top + origin.y(), profile.width,
                         profile.height);
  } else {
    window_->resize(1024, 768);
  }
  window_->setWindowTitle(kProgramTitle);
  ui::SetMainWindowHandle(window_.get());

  element_window_ = std::make_unique<ui::ElementWindow>();
  element_window_->Create(window_.get());
  window_->setCentralWidget(element_window_->widget());

  BuildMenus();

  auto* status = window_->statusBar();
  status->setSizeGripEnabled(true);
  auto* ready = new StatusPart(kReady);
  status->addWidget(ready, 1);
  status_parts_.push_back(ready);
  for (int i = 0; i < 3; ++i) {
    auto* part = new StatusPart(QString(), kStatusPartWidth);
    status->addPermanentWidget(part);
    status_parts_.push_back(part);
  }

  auto container = new PageContainer(views_, site_);
  page_container_ = container;
  container->set_manual_address(views::OnlineManualAddress());
  element_window_->SetContent(container);
  container->Init(this, element_window_->GetFocusTracker());
  UpdateTitle();
  UpdateStatusBar();

  if (ui::HostedMessageLoop* loop = ui::HostedMessageLoop::Current()) {
    loop->AddMessageFilter(this);
    filter_added_ = true;
  }
  return true;
}

void MainFrame::Show(bool maximized) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (maximized) {
    window_->showMaximized();
  } else {
    window_->show();
  }
  // The status line's size grip comes after its layout was last applied
  // (the bar keeps layout requests to itself): apply it again, or the grip
  // stays unplaced over the first part until the window's size changes.
  if (QLayout* layout = window_->statusBar()->layout()) {
    layout->invalidate();
    layout->activate();
  }
}

void MainFrame::BuildMenus() {
  const bool configure = menu_id_ == kMenuConfigure;
  // The menu resources: 219 lacks "Данные", "Статус" and "Базы данных" and
  // names the equipment "Подсистемы".
  std::vector<std::pair<const char*, std::vector<MenuItem>>> bar;
  if (configure) bar.push_back({"&Данные", {{kTables, "<Список>"}}});
  bar.push_back({"&Схема", {{kSchemes, "<Схемы>"}}});
  bar.push_back({"&График", {{104, "&Новый"}, {kSeparator, ""}, {kGraphFavorites, "<Избранное>"}}});
  bar.push_back({"&Таблица",
                 {{270, "&Новая таблица\tCtrl+T"},
                  {112, "Новая &п-таблица\tCtrl+K"},
                  {114, "Новая таблица &значений"},
                  {kSeparator, ""},
                  {kTableFavorites, "<Избранное>"}}});
  bar.push_back({kObjectMenuTitle, {{configure ? 33013 : 33011, "<Items>"}}});
  std::vector<MenuItem> next = {{121, "&Объекты\tCtrl+L"}, {122, "&События\tCtrl+E"},
                                {124, "&Избранное\tCtrl+F"}, {125, "&Портфолио"},
                                {108, configure ? "Обо&рудование" : "По&дсистемы"},
                                {123, "&Журнал событий"}};
  if (configure) next.push_back({127, "Ст&атус\tCtrl+I"});
  next.insert(next.end(), {{kSeparator, ""}, {105, "&Форматы"}, {107, "&Эмулируемые сигналы"},
                           {109, "По&льзователи"}});
  if (configure) next.push_back({2017, "&Базы данных"});
  bar.push_back({"Д&алее", next});
  bar.push_back({"О&кно",
                 {{164, "&Переименовать"},
                  {101, "В &избранное"},
                  {165, "&Закрыть"},
                  {kSeparator, ""},
                  {kWindows, "<Список>"},
                  {kSeparator, ""},
                  {kRecycleBin, "<Корзина>"}}});
  bar.push_back({"&Настройки",
                 {{kSubmenu, "&Панель инструментов"},
                  {32989, "&Сверху"},
                  {32990, "С&лева"},
                  {253, "С&крыта"},
                  {kEnd, ""},
                  {59393, "&Строка состояния"},
                  {kSeparator, ""},
                  {32921, "Подтверждение &управления"},
                  {32893, "С&ообщение об успешном управлении"},
                  {kSeparator, ""},
                  {32895, "По&казывать события при появлении"},
                  {32897, "Ск&рывать события при квитировании"},
                  {32979, "&Мигание основного окна по событию"},
                  {32980, "&Звуковая сигнализация по событию"},
                  {kSeparator, ""},
                  {kLoginCommand, "&Вход в систему..."}}});
  bar.push_back(
      {"С&правка", {{33009, "&Документация"}, {kSeparator, ""}, {57664, "&О программе..."}}});

  auto connect_menu = [this](QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
      OnMenuShown(menu);
      FillMenu(menu);
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [this, menu] { OnMenuHidden(menu); });
  };
  auto fill = [&](QMenu* top, const std::vector<MenuItem>& items) {
    QMenu* current = top;
    for (const MenuItem& item : items) {
      if (item.id == kSubmenu) {
        current = top->addMenu(Q(item.text));
        connect_menu(current);
      } else if (item.id == kEnd) {
        current = top;
      } else if (item.id == kSeparator) {
        current->addSeparator();
      } else {
        ui::InsertMenuCommand(current, -1, item.id, item.text, 0);
      }
    }
  };
  QMenuBar* menu_bar = window_->menuBar();
  for (const auto& [title, items] : bar) {
    QMenu* menu = menu_bar->addMenu(Q(title));
    connect_menu(menu);
    fill(menu, items);
    menus_.push_back(menu);
    if (std::string(title) == kObjectMenuTitle) object_menu_ = menu;
  }
  // "Лист" stands apart, in the bar's right corner.
  auto* corner = new QMenuBar(menu_bar);
  QMenu* sheets = corner->addMenu("&Лист");
  connect_menu(sheets);
  fill(sheets, {{34122, "&Новый"},
                {32787, "&Удалить"},
                {32875, "&Переименовать"},
                {kSeparator, ""},
                {kPages, "<Список>"}});
  menus_.push_back(sheets);
  menu_bar->setCornerWidget(corner, Qt::TopRightCorner);

  // A rebuild (FollowRights) connects the bar anew.
  QObject::disconnect(menu_bar, &QMenuBar::triggered, window_.get(), nullptr);
  for (QMenuBar* source : {menu_bar, corner}) {
    QObject::connect(source, &QMenuBar::triggered, window_.get(), [this](QAction* action) {
      const int32_t id = ui::MenuCommandId(action);
      // The command runs under the holds of the menus it was chosen in.
      const MenuHolds holds = std::exchange(menu_holds_, {});
      if (id != 0) OnMenuCommand(id);
    });
  }
}

// --- Menus -----------------------------------------------------------------

std::vector<MainFrame::MenuEntry> MainFrame::ListEntries(int32_t placeholder,
                                                         std::string* empty_text) const {
  std::vector<MenuEntry> entries;
  const app::ProfileStore& profile = *views_.profile;
  PageHost* host = page_container_ != nullptr ? page_container_->page_host() : nullptr;
  switch (placeholder) {
    case kSchemes: {
      *empty_text = "Нет мнемосхем";
      const app::SchemeIndex* catalog = views_.scheme_catalog ? views_.scheme_catalog() : nullptr;
      if (catalog == nullptr) break;
      for (const std::u16string& name : catalog->files()) {
        entries.push_back({base::WideToNarrow(catalog->GetTitle(name)), false, false, true});
      }
      break;
    }
    case kReports:
      *empty_text = "Нет отчетов";
      for (const app::ReportEntry& report : app::ReportList()) entries.push_back({report.title});
      break;
    case kPages:
      *empty_text = "Нет листов";
      for (const auto& [id, page] : profile.pages) {
        const bool active = host != nullptr && id == host->live_page().id;
        entries.push_back({active ? host->live_page().GetTitle() : page.GetTitle(), true, active, true});
      }
      break;
    case kWindows:
      *empty_text = "Нет окон";
      if (host != nullptr) {
        // Windows of one title are told apart in the list by their number
        // among them ("Таблица", "Таблица 2", ...); their titles stay.
        std::map<std::string, int> seen;
        for (app::ViewWindow* view : host->views()) {
          std::string title = view->GetTitle();
          if (const int n = ++seen[title]; n > 1) title += " " + std::to_string(n);
          entries.push_back({std::move(title), true, view == host->active_view(), true});
        }
      }
      break;
    case kRecycleBin:
      *empty_text = "Корзина пуста";
      for (const app::WindowDescriptor& d : profile.recycle_bin.windows)
        entries.push_back({"Восстановить " + d.GetTitle(views_.config_store)});
      break;
    case kTables:
      *empty_text = "Нет таблиц";
      if (views_.config_store != nullptr) {
        for (int kind = 1; kind <= model::kTableKindCount; ++kind)
          entries.push_back({model::KindName(static_cast<uint8_t>(kind))});
      }
      break;
    case kTableFavorites:
    case kGraphFavorites:
      *empty_text = "Избранное";
      for (const app::WindowDescriptor* favorite : MenuFavorites(views_.favorites, placeholder))
        entries.push_back({favorite->GetTitle()});
      break;
    default:
      break;
  }
  // A list's commands are its range: it shows the first kRangeSize entries,
  // the rest are reached from their own views.
  if (entries.size() > static_cast<size_t>(kRangeSize)) entries.resize(kRangeSize);
  return entries;
}

void MainFrame::OnMenuShown(QMenu* menu) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (page_container_ == nullptr) return;
  // The menu's own hold, replacing any it had: nothing is counted. The
  // view counts the holds of the menus up together, so moving along the
  // bar keeps the object of the first.
  menu_holds_[menu] =
      std::make_unique<app::ViewWindow::MenuHold>(page_container_->GetActiveView());
  // A menu about to show may not show (one left without items): then no
  // hide follows, and its hold goes at the next turn.
  DropMenuHoldLater(menu);
}

void MainFrame::OnMenuHidden(QMenu* menu) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A command chosen is triggered after its menu hid, in the same turn: it
  // takes the hold over first.
  DropMenuHoldLater(menu);
}

void MainFrame::DropMenuHoldLater(QMenu* menu) {
  QTimer::singleShot(0, window_.get(), [this, menu = QPointer<QMenu>(menu), key = menu] {
    if (menu == nullptr || !menu->isVisible()) menu_holds_.erase(key);
  });
}

void MainFrame::FillObjectMenu(QMenu* menu) {
  menu->clear();
  app::ViewWindow* view = page_container_ != nullptr ? page_container_->GetActiveView() : nullptr;
  if (view == nullptr) return;
  for (const app::CommandEntry* entry : app::CommandTable::Instance().Entries()) {
    app::CommandTarget* target = view->FindCommandTarget(entry->id);
    if (target == nullptr) continue;
    uint32_t state = target->IsCommandEnabled(entry->id) ? 0u : static_cast<uint32_t>(ui::kMenuDisabled);
    if (target->IsCommandChecked(entry->id)) state |= ui::kMenuChecked;
    // Each command with its own key, the same for every object and view.
    ui::InsertMenuCommand(menu, -1, entry->id, entry->menu_caption, state);
  }
}

void MainFrame::FillMenu(QMenu* menu) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (menu == object_menu_) FillObjectMenu(menu);
  else FillCommandMenu(menu);
  // A menu that pops up empty has no size, and Qt then never maps its
  // window again, whatever it holds later: the menu would look open to Qt
  // (and take the keys) with nothing on the screen, for good. One with
  // nothing to choose says so instead, as the lists do.
  if (menu->actions().isEmpty()) {
    ui::InsertMenuCommand(menu, -1, 0, kNoCommands, ui::kMenuDisabled);
    ui::AssignMnemonics(menu);
  }
}

void MainFrame::FillCommandMenu(QMenu* menu) {
  for (int position = 0; position < menu->actions().size(); ++position) {
    QAction* action = menu->actions()[position];
    if (action->isSeparator() || action->menu() != nullptr) continue;
    const int32_t id = ui::MenuCommandId(action);
    if (IsListPlaceholder(id)) {
      // The placeholder and what was put there the last time go.
      for (int32_t k = id; ui::DeleteMenuCommand(menu, k) >= 0; ++k) {
      }
      std::string empty_text;
      const std::vector<MenuEntry> entries = ListEntries(id, &empty_text);
      if (entries.empty()) {
        ui::InsertMenuCommand(menu, position, id, empty_text, ui::kMenuDisabled);
        continue;
      }
      std::vector<QAction*> inserted;
      for (size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        uint32_t state = entry.enabled ? 0u : static_cast<uint32_t>(ui::kMenuDisabled);
        if (entry.checked) state |= ui::kMenuChecked;
        inserted.push_back(ui::InsertMenuCommand(menu, position + static_cast<int>(i),
                                                 id + static_cast<int32_t>(i),
                                                 ui::EscapeMenuText(entry.text), state));
        if (entry.radio) inserted.back()->setCheckable(true);
      }
      // Windows' titles hold digits, and the tables' names are Latin: their
      // own characters make no keys an operator on a Russian layout types.
      // Tables past the ninth keep their letters.
      if (id == kWindows || id == kRecycleBin || id == kTables)
        ui::NumberMenuEntries(inserted, id == kTables);
      position += static_cast<int>(entries.size()) - 1;
      continue;
    }
    if (id == app::kColorsPlaceholder) {
      ui::DeleteMenuCommand(menu, id);
      for (int32_t i = 0; i < kColorCount; ++i) {
        const app::NamedColor* color = app::NamedColor::Get(i + 1);
        if (color == nullptr) continue;
        QAction* item = ui::InsertMenuCommand(menu, position + i, app::kFirstColorCommand + i,
                                              ui::EscapeMenuText(color->name), 0);
        QPixmap square(16, 16);
        const ui::Color c = color->color;
        square.fill(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        item->setIcon(QIcon(square));
      }
      position += kColorCount - 1;
      continue;
    }
    if (id == kLoginCommand) {
      const ClientConnection* connection = views_.connection;
      action->setEnabled(app_ != nullptr && connection != nullptr && !connection->IsConnected());
      continue;
    }
    if (id == 0 || page_container_ == nullptr) continue;
    app::CommandTarget* target = page_container_->FindCommandTarget(id);
    action->setEnabled(target != nullptr && target->IsCommandEnabled(id));
    const bool checked = target != nullptr && target->IsCommandChecked(id);
    if (checked) action->setCheckable(true);
    if (action->isCheckable()) action->setChecked(checked);
  }  // The lists' entries take the letters the fixed items leave.
  ui::AssignMnemonics(menu);
}

bool MainFrame::OnMenuCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id >= kSchemes && command_id < kGraphFavorites + kRangeSize &&
      (command_id < app::kFirstColorCommand ||
       command_id >= app::kFirstColorCommand + kRangeSize)) {
    RunDynamicCommand(command_id / kRangeSize * kRangeSize, command_id % kRangeSize);
    return true;
  }
  if (command_id == kLoginCommand) {
    const ClientConnection* connection = views_.connection;
    if (app_ == nullptr || connection == nullptr || connection->IsConnected()) return false;
    if (app_->Login()) UpdateTitle();
    return true;
  }
  if (page_container_ == nullptr) return false;
  app::CommandTarget* target = page_container_->FindCommandTarget(command_id);
  if (target == nullptr) return false;
  target->OnCommand(command_id);
  return true;
}

void MainFrame::RunDynamicCommand(int32_t range, int32_t index) {
  if (page_container_ == nullptr) return;
  PageHost* host = page_container_->page_host();
  app::ProfileStore& profile = *views_.profile;
  switch (range) {
    case kPages: {
      if (index >= static_cast<int32_t>(profile.pages.size())) return;
      auto it = std::next(profile.pages.begin(), index);
      if (it->first == host->live_page().id) {
        const std::string question = "Вернуться к сохраненному листу " + it->second.GetTitle() + "?";
        // Captioned by the menu it comes from, not by the program's file.
        if (ui::ShowMessageBox(window_.get(), question, "Лист", ui::MessageBoxKind::kQuestion) !=
            ui::kAnswerYes) {
          return;
        }
        page_container_->LoadPage(it->second);
        return;
      }
      const int32_t id = it->first;
      page_container_->SavePage();
      // Saving may have added the live page: look the page up again.
      page_container_->LoadPage(profile.pages.at(id));
      return;
    }
    case kWindows: {
      const std::vector<app::ViewWindow*> views = host->views();
      if (index < static_cast<int32_t>(views.size())) page_container_->ActivateView(views[index]);
      return;
    }
    case kRecycleBin: {
      auto& bin = profile.recycle_bin.windows;
      if (index >= static_cast<int32_t>(bin.size())) return;
      // A window whose view cannot be made stays in the bin.
      const app::WindowDescriptor descriptor = bin[index];
      if (page_container_->OpenWindow(descriptor, true) == nullptr) return;
      bin.erase(bin.begin() + index);
      return;
    }
    case kTables: {
      const int32_t kind = index + 1;
      const app::WindowType* type = app::FindWindowType(kTables);
      if (views_.config_store == nullptr || kind > model::kTableKindCount || type == nullptr)
        return;
      app::WindowDescriptor descriptor(type);
      descriptor.path = model::KindName(static_cast<uint8_t>(kind));
      page_container_->OpenWindow(descriptor, true);
      return;
    }
    case kSchemes: {
      const app::SchemeIndex* catalog = views_.scheme_catalog ? views_.scheme_catalog() : nullptr;
      if (catalog == nullptr) return;
      const std::vector<std::u16string>& files = catalog->files();
      if (index >= static_cast<int32_t>(files.size())) return;
      if (views::SchemeView* open = views::FindOpenSchemeView(files[index])) {
        page_container_->ActivateView(open);
        return;
      }
      const app::WindowType* type = app::FindWindowType(views::SchemeView::kWindowType);
      if (type == nullptr) return;
      app::WindowDescriptor descriptor(type);
      descriptor.path = base::WideToNarrow(files[index]);
      page_container_->OpenWindow(descriptor, true);
      return;
    }
    case kReports: {
      const std::vector<app::ReportEntry>& reports = app::ReportList();
      const app::WindowType* type = app::FindWindowType(179);
      if (index >= static_cast<int32_t>(reports.size()) || type == nullptr) return;
      app::WindowDescriptor descriptor(type);
      descriptor.path = reports[index].path;
      page_container_->OpenWindow(descriptor, true);
      return;
    }
    case kTableFavorites:
    case kGraphFavorites: {
      const std::vector<const app::WindowDescriptor*> favorites =
          MenuFavorites(views_.favorites, range);
      if (index >= static_cast<int32_t>(favorites.size())) return;
      // A copy: opening may change the store.
      const app::WindowDescriptor descriptor = *favorites[index];
      page_container_->OpenWindow(descriptor, true);
      return;
    }
    default:
      return;
  }
}

// --- Keys ------------------------------------------------------------------

int32_t MainFrame::FindAccelerator(uint32_t key, uint32_t modifiers) {
  modifiers &= kCtrl | kShift | kAlt;
  for (const Accelerator& a : kAccelerators) {
    if (a.key == key && a.modifiers == modifiers) return a.command;
  }
  return 0;
}

bool MainFrame::PreTranslateMessage(const ui::KeyMessage& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (page_container_ == nullptr || window_ == nullptr) return false;
  // Keys of other windows (dialogs, menus) are theirs.
  const auto* widget = qobject_cast<QWidget*>(message.target);
  const bool ours = widget == nullptr || widget->window() == window_.get();
  // Alt pressed and released in the frame with no other key between opens
  // the bar, as F10 does.
  if (message.kind == ui::KeyMessage::kKeyDown && !message.auto_repeat) {
    alt_alone_ = ours && message.key == ui::kKeyMenu && (message.modifiers & (kCtrl | kShift)) == 0;
  }
  if (!ours) return false;
  // Alt+letter of a menu opens it by a shortcut, whose letter no filter
  // sees: an open menu tells that Alt was not alone.
  if (message.key == ui::kKeyMenu && message.kind == ui::KeyMessage::kKeyUp &&
      std::exchange(alt_alone_, false) && QApplication::activePopupWidget() == nullptr) {
    OpenMenuBar();
    return true;
  }
  // An editor with the focus keeps its editing keys: the accelerators of
  // the same keys act on the view only when no editor has the focus.
  if (ui::IsTextEditingKey(message) && ui::IsTextEditor(message.target)) return false;
  if (app::ViewWindow* view = page_container_->GetActiveView()) {
    if (view->PreTranslateMessage(message)) return true;
  }
  if (message.kind != ui::KeyMessage::kKeyDown) return false;
  if (message.key == kMenuBarKey && (message.modifiers & (kCtrl | kShift | kAlt)) == 0) {
    OpenMenuBar();
    return true;
  }
  int32_t command = FindAccelerator(message.key, message.modifiers);
  if (command == 0) return false;
  // The command acts on what the operator chose when the key was pressed,
  // whatever the selection does while it asks.
  const app::ViewWindow::MenuHold hold(page_container_->GetActiveView());
  app::CommandTarget* target = page_container_->FindCommandTarget(command);
  if (target == nullptr) {
    command = AcceleratorFallback(command);
    target = command != 0 ? page_container_->FindCommandTarget(command) : nullptr;
  }
  // A command without a target, or one its target calls disabled, does
  // nothing; the key is taken all the same.
  if (target != nullptr && target->IsCommandEnabled(command)) target->OnCommand(command);
  return true;
}

void MainFrame::OpenMenuBar() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (window_ == nullptr || menus_.empty()) return;
  window_->activateWindow();
  window_->menuBar()->setActiveAction(menus_.front()->menuAction());
}

// --- Status, title, flash ----------------------------------------------------

std::vector<std::string> MainFrame::StatusTexts() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> texts;
  for (QWidget* part : status_parts_) texts.push_back(static_cast<QLabel*>(part)->text().toStdString());
  return texts;
}

std::vector<std::string> MainFrame::StatusShownTexts() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> texts;
  for (QWidget* part : status_parts_)
    texts.push_back(static_cast<StatusPart*>(part)->ShownText().toStdString());
  return texts;
}

void MainFrame::UpdateStatusBar() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (status_parts_.size() < 4) return;
  std::string parts[3];
  const model::EventManager* events = views_.event_manager;
  const size_t count = events != nullptr ? events->active_events().size() : 0;
  parts[0] = count == 0 ? "Нет событий" : "Событий: " + std::to_string(count);
  ClientConnection* connection = views_.connection;
  const model::ConfigStore* store = views_.config_store;
  if (connection != nullptr && connection->user_id() != 0 && store != nullptr)
    parts[1] = store->GetUserName(connection->user_id());
  if (connection != nullptr) parts[2] = connection->GetStatusText();
  for (int i = 0; i < 3; ++i) {
    auto* label = static_cast<QLabel*>(status_parts_[i + 1]);
    const QString text = Q(parts[i]);
    if (label->text() != text) label->setText(text);
  }
  FollowRights();
}

void MainFrame::FollowRights() {
  const int32_t menu = views_.HasConfigureRight() ? kMenuConfigure : kMenuOperator;
  if (window_ == nullptr || destroyed_ || menu == menu_id_) return;
  app::LogPrintf("The user's rights changed: menu %d", menu);
  menu_id_ = menu;
  QMenuBar* bar = window_->menuBar();
  // The old menus go once the loop is back: one of them may be the one
  // whose command logged in.
  for (QMenu* old : menus_) old->deleteLater();
  menus_.clear();
  object_menu_ = nullptr;
  if (QWidget* corner = bar->cornerWidget(Qt::TopRightCorner)) {
    bar->setCornerWidget(nullptr, Qt::TopRightCorner);
    corner->deleteLater();
  }
  bar->clear();
  BuildMenus();
  // A corner set on a bar that is shown already is not shown with it.
  if (QWidget* corner = bar->cornerWidget(Qt::TopRightCorner)) corner->show();
  if (page_container_ != nullptr) page_container_->FollowRights();
}

void MainFrame::UpdateTitle() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (window_ == nullptr) return;
  std::string page;
  if (page_container_ != nullptr) page = page_container_->page_host()->live_page().GetTitle();
  std::string host = app_ != nullptr ? app_->server_host() : std::string();
  if (host.empty()) host = "Локальный";
  window_->setWindowTitle(Q(std::string(kProgramTitle) + " - " + page + " (Сервер: " + host + ")"));
}

void MainFrame::Flash(bool on) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (on == flash_on_) return;
  flash_on_ = on;
  // Qt's alert lasts until the window is activated; there is no call to
  // stop it earlier.
  if (on && window_ != nullptr) QApplication::alert(window_.get(), 0);
}

bool MainFrame::AskText(std::string* text, const std::string& prompt, const std::string& caption) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ui::InputTextDialog::Ask(window_.get(), text, prompt, caption);
}

void MainFrame::SavePlacement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (window_ == nullptr) return;
  app::ProfileStore& profile = *views_.profile;
  const QRect normal = window_->isMaximized() || window_->isMinimized() ? window_->normalGeometry()
                                                                          : window_->geometry();
  QPoint origin;
  if (QScreen* screen = QGuiApplication::primaryScreen()) origin = screen->availableGeometry().topLeft();
  profile.left = normal.x() - origin.x();
  profile.top = normal.y() - origin.y();
  profile.width = normal.width();
  profile.height = normal.height();
  profile.maximized = window_->isMaximized();
}

void MainFrame::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  OnDestroy();
}

void MainFrame::FinishDump() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (dump_path_.empty() || destroyed_) return;
  WriteDump(dump_path_);
  dump_path_.clear();
}

void MainFrame::OnDestroy() {
  if (destroyed_ || window_ == nullptr) return;
  FinishDump();
  destroyed_ = true;
  SavePlacement();
  if (page_container_ != nullptr) {
    PageContainer* container = page_container_;
    page_container_ = nullptr;
    delete container;  // saves the active page; leaves the element tree
  }
  if (filter_added_) {
    if (ui::HostedMessageLoop* loop = ui::HostedMessageLoop::Current()) loop->RemoveMessageFilter(this);
    filter_added_ = false;
  }
  // The last frame ends the run; after the run (the program closing the
  // frame itself) a quit would end the next one instead.
  if (app_ != nullptr && app_->frames().size() == 1 && app_->frames().count(this) == 1) {
    ui::HostedMessageLoop* loop = ui::HostedMessageLoop::Current();
    if (loop != nullptr && loop->run_depth() > 0) loop->Quit(0);
  }
}

// --- Dump --------------------------------------------------------------------

namespace {

nlohmann::json DumpMenu(MainFrame* frame, QMenu* menu) {
  frame->FillMenu(menu);
  nlohmann::json items = nlohmann::json::array();
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      items.push_back({{"separator", true}});
    } else if (action->menu() != nullptr) {
      items.push_back({{"text", ui::PlainMenuText(action->text().toStdString())},
                       {"items", DumpMenu(frame, action->menu())}});
    } else {
      items.push_back({{"id", ui::MenuCommandId(action)},
                       {"text", ui::PlainMenuText(action->text().toStdString())},
                       {"enabled", action->isEnabled()},
                       {"checked", action->isChecked()}});
    }
  }
  return items;
}

void DumpCells(const ui::DockCell* cell, const ui::DockLayout* layout, nlohmann::json* panes) {
  if (cell == nullptr) return;
  if (cell->split) {
    DumpCells(cell->first, layout, panes);
    DumpCells(cell->second, layout, panes);
    return;
  }
  nlohmann::json tabs = nlohmann::json::array();
  ui::DockPaneElement* pane = cell->pane;
  if (pane != nullptr) {
    for (int32_t i = 0; i < pane->entry_count(); ++i) {
      ui::DockTabElement* tab = pane->caption()->tab(i);
      tabs.push_back(tab != nullptr ? tab->text() : std::string());
    }
  }
  const ui::Rect r = cell->rect;
  panes->push_back({{"tabs", tabs},
                    {"shown", pane != nullptr ? pane->current() : -1},
                    {"central", cell == layout->active_cell()},
                    {"rect", {layout->x() + r.x, layout->y() + r.y, r.width, r.height}}});
}

// The items of every tree view on the page, from the top of the control
// down through the expanded ones: text, picture, check and, in the objects
// view, the value beside a signal.
nlohmann::json DumpTrees(const PageHost* host) {
  nlohmann::json trees = nlohmann::json::array();
  for (app::ViewWindow* view : host->views()) {
    auto* tree = dynamic_cast<ui::TreeElement*>(view->content_element());
    if (tree == nullptr || tree->model() == nullptr) continue;
    auto* objects_view = dynamic_cast<ObjectsView*>(view);
    nlohmann::json items = nlohmann::json::array();
    for (ui::TreeItem item = tree->GetFirstVisibleItem(); item != nullptr;
         item = tree->GetNextVisibleItem(item)) {
      nlohmann::json entry = {{"text", tree->model()->GetText(item, 0)},
                              {"image", tree->model()->GetImage(item)},
                              {"checked", tree->model()->IsChecked(item)}};
      if (objects_view != nullptr) {
        const std::string value = objects_view->ValueText(item);
        if (!value.empty()) entry["value"] = value;
      }
      items.push_back(entry);
    }
    trees.push_back({{"title", view->GetTitle()}, {"items", items}});
  }
  return trees;
}

// The texts of one grid as its model gives them: the column titles and
// every row's cells in the grid's column order.
nlohmann::json DumpGrid(ui::GridElement* grid) {
  nlohmann::json columns = nlohmann::json::array();
  for (const ui::GridColumn& column : grid->columns()) columns.push_back(column.title);
  nlohmann::json rows = nlohmann::json::array();
  if (ui::GridModel* model = grid->model()) {
    for (int32_t row = 0; row < model->row_count(); ++row) {
      nlohmann::json cells = nlohmann::json::array();
      for (const ui::GridColumn& column : grid->columns())
        cells.push_back(model->GetCellText(row, column.model_index));
      rows.push_back(cells);
    }
  }
  return {{"columns", columns}, {"rows", rows}};
}

// Every grid in an element's subtree, in tree order.
void DumpGrids(ui::Element* element, nlohmann::json* grids) {
  if (element == nullptr) return;
  if (auto* grid = dynamic_cast<ui::GridElement*>(element)) {
    grids->push_back(DumpGrid(grid));
    return;
  }
  for (ui::Element* child : element->children()) DumpGrids(child, grids);
}

}  // namespace

std::string MainFrame::Dump() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  nlohmann::json dump;
  dump["title"] = window_ != nullptr ? window_->windowTitle().toStdString() : std::string();
  dump["status"] = StatusTexts();
  dump["menu"] = menu_id_;
  nlohmann::json menus = nlohmann::json::array();
  for (QMenu* menu : menus_) {
    menus.push_back({{"title", ui::PlainMenuText(menu->title().toStdString())},
                     {"items", DumpMenu(this, menu)}});
  }
  dump["menus"] = menus;
  nlohmann::json panes = nlohmann::json::array();
  if (page_container_ != nullptr && page_container_->page_host()->layout() != nullptr) {
    const ui::DockLayout* layout = page_container_->page_host()->layout();
    DumpCells(layout->GetRoot(), layout, &panes);
  }
  dump["panes"] = panes;
  dump["trees"] = page_container_ != nullptr ? DumpTrees(page_container_->page_host())
                                              : nlohmann::json::array();
  // The open views' grids, whatever view shows them.
  nlohmann::json views = nlohmann::json::array();
  if (page_container_ != nullptr) {
    for (app::ViewWindow* view : page_container_->page_host()->views()) {
      nlohmann::json grids = nlohmann::json::array();
      DumpGrids(view->content_element(), &grids);
      if (grids.empty()) continue;
      nlohmann::json entry = {{"type", view->window_type() ? view->window_type()->id : 0},
                              {"title", view->GetTitle()},
                              {"grids", grids}};
      // The cells view paints its tiles itself: their lines, filled tiles only.
      if (auto* cells = dynamic_cast<views::CellsView*>(view)) {
        nlohmann::json tiles = nlohmann::json::array();
        for (int32_t row = 0; row < cells->row_count(); ++row) {
          for (int32_t column = 0; column < static_cast<int32_t>(cells->grid()->columns().size()); ++column) {
            std::vector<std::string> lines = cells->TileTexts(row, column);
            if (!lines.empty()) tiles.push_back({{"row", row}, {"column", column}, {"lines", lines}});
          }
        }
        entry["tiles"] = tiles;
      }
      views.push_back(entry);
    }
  }
  dump["grids"] = views;
  return dump.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool MainFrame::WriteDump(const std::string& path) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string text = Dump();
  const int error = platform::ReplaceFile(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
  if (error != 0) {
    app::LogPrintf("The frame could not be written to %s (errno %d)", path.c_str(), error);
    return false;
  }
  return true;
}

}  // namespace client

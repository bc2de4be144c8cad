#include "client/qt/controls/command_menu.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

namespace ui {

namespace {

const char kPositionProperty[] = "scada_position";

QAction* ActionAt(QMenu* menu, int32_t position) {
  const QList<QAction*> actions = menu->actions();
  return position >= 0 && position < actions.size() ? actions[position] : nullptr;
}

}  // namespace

CommandMenu::CommandMenu(CommandModel* model, QMenu* menu)
    : model_(model), menu_(menu ? menu : new QMenu), own_menu_(menu == nullptr) {}

CommandMenu::~CommandMenu() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  children_.clear();
  if (own_menu_) delete menu_;
}

CommandMenu* CommandMenu::child(int32_t position) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return position >= 0 && position < static_cast<int32_t>(children_.size())
             ? children_[position].get()
             : nullptr;
}

void CommandMenu::Build() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!model_) return;
  menu_->clear();
  children_.clear();
  const int32_t count = model_->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t kind = model_->GetKind(i);
    if (kind == CommandModel::kSeparator) {
      menu_->addSeparator();
      continue;
    }
    std::string text;
    model_->GetText(&text, i);
    if (kind == CommandModel::kSubmenu) {
      CommandModel* sub = model_->GetSubmenu(i);
      if (!sub) continue;
      auto child = std::make_unique<CommandMenu>(sub);
      CommandMenu* c = child.get();
      child->menu_->setTitle(QString::fromStdString(text));
      QObject::connect(c->menu_, &QMenu::aboutToShow, c->menu_, [c] {
        c->model_->OnOpen();
        c->Build();
      });
      child->Build();
      QAction* action = menu_->addMenu(child->menu_);
      action->setProperty(kPositionProperty, i);
      if (children_.size() < static_cast<size_t>(i) + 1) children_.resize(i + 1);
      children_[i] = std::move(child);
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(text));
    action->setData(model_->GetId(i));
    action->setProperty(kPositionProperty, i);
    QObject::connect(action, &QAction::triggered, menu_, [this, i] { OnMenuCommand(i); });
    QObject::connect(action, &QAction::hovered, menu_, [this, i] { OnMenuSelect(i); });
  }
}

void CommandMenu::OnMenuCommand(int32_t position) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model_) model_->Execute(position);
}

void CommandMenu::OnMenuSelect(int32_t position) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!model_) return;
  if (model_->GetKind(position) == CommandModel::kSubmenu) {
    if (CommandMenu* c = child(position)) {
      c->model_->OnOpen();
      c->Build();
    }
    return;
  }
  model_->OnHighlight(position);
}

int32_t CommandMenu::Popup(Point screen) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!model_) return 0;
  model_->OnOpen();
  Build();
  QAction* chosen = menu_->exec(QPoint(screen.x, screen.y));
  return chosen ? MenuCommandId(chosen) : 0;
}

int32_t MenuCommandId(const QAction* action) {
  if (!action || action->isSeparator() || action->menu()) return 0;
  return action->data().toInt();
}

QAction* InsertMenuCommand(QMenu* menu, int32_t position, int32_t id, const std::string& text,
                           uint32_t state) {
  auto* action = new QAction(QString::fromStdString(text), menu);
  action->setData(id);
  action->setEnabled((state & kMenuDisabled) == 0);
  if (state & kMenuChecked) {
    action->setCheckable(true);
    action->setChecked(true);
  }
  menu->insertAction(ActionAt(menu, position), action);
  return action;
}

QAction* InsertSubMenu(QMenu* menu, int32_t position, const std::string& text, QMenu* submenu) {
  submenu->setTitle(QString::fromStdString(text));
  QAction* before = ActionAt(menu, position);
  return before ? menu->insertMenu(before, submenu) : menu->addMenu(submenu);
}

QAction* InsertMenuSeparator(QMenu* menu, int32_t position) {
  QAction* before = ActionAt(menu, position);
  return before ? menu->insertSeparator(before) : menu->addSeparator();
}

int32_t DeleteMenuCommand(QMenu* menu, int32_t id) {
  const QList<QAction*> actions = menu->actions();
  for (int32_t i = 0; i < actions.size(); ++i) {
    if (MenuCommandId(actions[i]) == id && !actions[i]->isSeparator() && !actions[i]->menu()) {
      QAction* action = actions[i];
      menu->removeAction(action);
      if (action->parent() == menu) delete action;
      return i;
    }
  }
  return -1;
}

void TrimMenuSeparators(QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  bool previous_separator = true;  // a leading separator goes
  QAction* last_kept = nullptr;
  for (QAction* action : actions) {
    if (action->isSeparator() && previous_separator) {
      menu->removeAction(action);
      if (action->parent() == menu) delete action;
      continue;
    }
    previous_separator = action->isSeparator();
    last_kept = action;
  }
  if (last_kept && last_kept->isSeparator()) {
    menu->removeAction(last_kept);
    if (last_kept->parent() == menu) delete last_kept;
  }
}

std::vector<Rect> ScreenRects() {
  std::vector<Rect> rects;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    rects.push_back(Rect{g.x(), g.y(), g.width(), g.height()});
  }
  return rects;
}

int32_t RunToolbarPopup(const std::vector<ToolbarMenuItem>& items, Point screen, bool) {
  if (items.empty()) return 0;
  QMenu menu;
  for (const ToolbarMenuItem& item : items) {
    if (item.kind == ToolbarMenuItem::kSeparator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    action->setData(item.command_id);
    action->setEnabled((item.flags & ToolbarMenuItem::kDisabled) == 0);
    if (item.flags & ToolbarMenuItem::kChecked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
  const Point at = ClampToScreens(screen, ScreenRects());
  QAction* chosen = menu.exec(QPoint(at.x, at.y));
  return chosen ? MenuCommandId(chosen) : 0;
}

}  // namespace ui

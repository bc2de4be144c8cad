#include "client/qt/controls/command_menu.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <set>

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

std::string EscapeMenuText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&') escaped += '&';
    escaped += c;
  }
  return escaped;
}

std::string PlainMenuText(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

namespace {

// The part of a menu text before the accelerator.
std::u32string Label(const QString& text) {
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  return (tab < 0 ? text : text.left(tab)).toStdU32String();
}

char32_t Lower(char32_t c) {
  const std::u32string one(1, c);
  const std::u32string lower = QString::fromStdU32String(one).toLower().toStdU32String();
  return lower.size() == 1 ? lower[0] : c;
}

bool IsMnemonicCandidate(char32_t c) { return QChar::isLetterOrNumber(c); }

char32_t Mnemonic(const std::u32string& label) {
  for (size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != U'&') continue;
    if (label[i + 1] != U'&') return Lower(label[i + 1]);
    ++i;
  }
  return 0;
}

}  // namespace

char32_t MenuMnemonic(const std::string& text) {
  return Mnemonic(Label(QString::fromStdString(text)));
}

void AssignMnemonics(QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  auto text_of = [](QAction* action) {
    return action->menu() != nullptr ? action->menu()->title() : action->text();
  };
  std::set<char32_t> used;
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    if (const char32_t key = Mnemonic(Label(text_of(action)))) used.insert(key);
  }
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    const QString text = text_of(action);
    const std::u32string label = Label(text);
    if (Mnemonic(label) != 0) continue;
    // Word starts first, then any letter or digit; a marker's '&&' is no
    // candidate.
    size_t chosen = std::u32string::npos;
    for (int pass = 0; pass < 2 && chosen == std::u32string::npos; ++pass) {
      for (size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c == U'&') {
          ++i;
          continue;
        }
        const bool word_start = i == 0 || !IsMnemonicCandidate(label[i - 1]);
        if (!IsMnemonicCandidate(c) || (pass == 0 && !word_start) || used.count(Lower(c)) != 0)
          continue;
        chosen = i;
        break;
      }
    }
    std::u32string marked = text.toStdU32String();
    if (chosen == std::u32string::npos) {
      // All its letters taken (a long list): a free digit before it, as
      // the numbered entries of a list.
      char32_t digit = U'1';
      while (digit <= U'9' && used.count(digit) != 0) ++digit;
      if (digit > U'9') continue;
      used.insert(digit);
      marked.insert(0, std::u32string{U'&', digit, U' '});
    } else {
      used.insert(Lower(label[chosen]));
      marked.insert(chosen, 1, U'&');
    }
    const QString result = QString::fromStdU32String(marked);
    if (action->menu() != nullptr) {
      action->menu()->setTitle(result);
    } else {
      action->setText(result);
    }
  }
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

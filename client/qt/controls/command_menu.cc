/*
 * Fills Qt menus from command models and passes what the user picks back to the model by position;
 * free functions edit, key and show other menus. Positions are captured when Build makes the
 * actions, so a model that has changed needs a rebuild before its menu is used: Popup and a
 * submenu's aboutToShow both call OnOpen and then Build. The helpers share one convention, a
 * command's id in its action's data, read through MenuCommandId. For a numbered list,
 * NumberMenuEntries has to run before AssignMnemonics, which respects the keys and exclusions it
 * leaves on the actions.
 */
#include "client/qt/controls/command_menu.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <functional>
#include <map>
#include <set>

namespace ui {

namespace {

const char kPositionProperty[] = "scada_position";

// Null stands for a position outside the menu, which the insert helpers below turn into an append.
QAction* ActionAt(QMenu* menu, int32_t position) {
  const QList<QAction*> actions = menu->actions();
  return position >= 0 && position < actions.size() ? actions[position] : nullptr;
}

}  // namespace

CommandMenu::CommandMenu(CommandModel* model, QMenu* menu)
    : model_(model), menu_(menu ? menu : new QMenu), own_menu_(menu == nullptr) {}

CommandMenu::~CommandMenu() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // QMenu::addMenu takes no ownership of a submenu, so each child deletes its own QMenu here.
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
  // This frees the child menus, so pointers obtained from child() are good only until the next
  // Build of this menu.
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
      // No action is added, so later actions sit below their model position: with a null submenu
      // at 3, the command at 4 becomes action 3. The handlers capture i for this reason instead of
      // using the action's index.
      if (!sub) continue;
      auto child = std::make_unique<CommandMenu>(sub);
      CommandMenu* c = child.get();
      child->menu_->setTitle(QString::fromStdString(text));
      // The rebuild empties the QMenu about to be shown and frees the children of c, but neither
      // that QMenu nor c itself. The menu is also the connection's context, so the handler ends
      // when c deletes it.
      QObject::connect(c->menu_, &QMenu::aboutToShow, c->menu_, [c] {
        c->model_->OnOpen();
        c->Build();
      });
      // Filled right away too, so that child() reaches the deeper levels before anything is
      // opened. The recursion ends only if no model contains itself as a submenu.
      child->Build();
      QAction* action = menu_->addMenu(child->menu_);
      action->setProperty(kPositionProperty, i);
      // Slots follow model positions: a first submenu at position 2 makes three slots, with 0 and
      // 1 left null.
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
  // Build connects hovered for commands only; a direct call with a submenu's position gives the
  // same refresh as aboutToShow.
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
  // exec runs its own event loop and the triggered handler fires inside it, so the model has
  // executed the command before the id is read. A choice made in a submenu is returned here as
  // well, though that submenu's model executed it.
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
    // MenuCommandId gives 0 for separators and submenus, so without the two extra tests an id of 0
    // would delete the first of them.
    if (MenuCommandId(actions[i]) == id && !actions[i]->isSeparator() && !actions[i]->menu()) {
      QAction* action = actions[i];
      menu->removeAction(action);
      // An action with another parent is only taken out of this menu; its owner may still use it.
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
    // Skips the marker and keeps what follows it: "&File" gives "File" and "R&&D" gives "R&D". A
    // lone '&' at the very end stays.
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
  // A key must be one character, so one whose lower case is longer stands for itself.
  return lower.size() == 1 ? lower[0] : c;
}

// An action AssignMnemonics passes over.
constexpr char kNoKeyProperty[] = "menu_no_key";

bool IsMnemonicCandidate(char32_t c) { return QChar::isLetterOrNumber(c); }

// The first single '&' decides. A pair is stepped over whole, so "A&&B &C" yields 'c' and not '&';
// an '&' at the end marks nothing.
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
  auto text_of = [](QAction* action) {
    return action->menu() != nullptr ? action->menu()->title() : action->text();
  };
  // The items without a key, each with the places in its label a key may
  // stand, word starts first; a marker's '&&' is no place.
  struct Item {
    QAction* action;
    std::u32string label;
    std::vector<size_t> places;
    size_t chosen = std::u32string::npos;
  };
  std::vector<Item> items;
  // The key of every item that has one: its item's index, or -1 for a key
  // the item's text fixes.
  std::map<char32_t, int> owner;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || action->property(kNoKeyProperty).toBool()) continue;
    std::u32string label = Label(text_of(action));
    if (const char32_t key = Mnemonic(label)) {
      // Fixed keys from the whole menu are gathered before any are handed out, so one further down
      // also blocks the items above it. Keys written by an earlier call count as fixed too.
      owner[key] = -1;
      continue;
    }
    Item item{action, std::move(label), {}};
    for (int pass = 0; pass < 2; ++pass) {
      std::set<char32_t> seen;
      for (size_t i = 0; i < item.label.size(); ++i) {
        const char32_t c = item.label[i];
        if (c == U'&') {
          ++i;
          continue;
        }
        const bool word_start = i == 0 || !IsMnemonicCandidate(item.label[i - 1]);
        if (!IsMnemonicCandidate(c) || word_start != (pass == 0)) continue;
        if (seen.insert(Lower(c)).second) item.places.push_back(i);
      }
    }
    items.push_back(std::move(item));
  }
  // In menu order each item takes its first free key; one that finds none
  // takes a key from an item before it that can move to another of its
  // own (an augmenting path), so that a long list of names runs out of
  // keys as late as it can. Names are never changed: an item left without
  // a key has none.
  std::function<bool(int, std::set<char32_t>&)> place = [&](int index,
                                                            std::set<char32_t>& visited) {
    Item& item = items[static_cast<size_t>(index)];
    // The first round takes only free keys, the second tries to displace an owner. A fixed key
    // (-1) can't be displaced, and visited lets each key be tried once per search, which ends the
    // recursion. Example: S, I, M, T and E are taken when SIM_ITEM comes; it asks for S, its owner
    // SUBS finds U taken but B free and moves there, and SIM_ITEM gets S.
    for (const bool steal : {false, true}) {
      for (const size_t i : item.places) {
        const char32_t key = Lower(item.label[i]);
        const auto taken = owner.find(key);
        if (!steal && taken != owner.end()) continue;
        if (steal) {
          if (taken == owner.end() || taken->second < 0 || !visited.insert(key).second) continue;
          if (!place(taken->second, visited)) continue;
        }
        // The former owner has already recorded its new key, so overwriting the entry leaves each
        // key with one owner.
        owner[key] = index;
        item.chosen = i;
        return true;
      }
    }
    return false;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    std::set<char32_t> visited;
    place(static_cast<int>(i), visited);
  }
  // Texts are written only now, since a later item may still have moved an earlier one's choice.
  for (Item& item : items) {
    if (item.chosen == std::u32string::npos) continue;
    // The place was counted in code points of the label. The label is the start of the full text,
    // so the same index fits here, with the accelerator still attached.
    std::u32string marked = text_of(item.action).toStdU32String();
    marked.insert(item.chosen, 1, U'&');
    const QString result = QString::fromStdU32String(marked);
    if (item.action->menu() != nullptr) {
      item.action->menu()->setTitle(result);
    } else {
      item.action->setText(result);
    }
  }
}

void NumberMenuEntries(const std::vector<QAction*>& entries, bool rest_by_letters) {
  for (size_t i = 0; i < entries.size(); ++i) {
    QAction* action = entries[i];
    // Stops at nine because "&10 " would claim the key 1 again. The new marker comes first and so
    // wins over any in the text; a second call would add a second number.
    if (i < 9) {
      action->setText(QStringLiteral("&%1 ").arg(i + 1) + action->text());
    } else if (!rest_by_letters) {
      action->setProperty(kNoKeyProperty, true);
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
  // Runs have been reduced to one separator by now, so a single removal clears the end. If the
  // menu held nothing but separators, last_kept is null.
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
  // The id is read while the local menu still owns the action. No model is involved: acting on the
  // id is left to the caller.
  return chosen ? MenuCommandId(chosen) : 0;
}

}  // namespace ui

/*
 * Shows a tree model in a QTreeWidget and creates rows lazily: children get theirs when the parent
 * is first expanded or an item below it is revealed. map_ leads from a model item to its row and
 * notes whether its children are inserted; the row leads back through the pointer stored under
 * Qt::UserRole. Model notifications patch the rows, while user input goes out to the model (label
 * edits) or the listener (clicks, drags, selection). A move runs from OnItemMoving through a
 * removal and an insertion to OnItemMoved, with move_ carrying the detached row and its state
 * across.
 */
#include "client/qt/controls/tree_element.h"

#include <QFocusEvent>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <utility>

#include "client/qt/shared_blocks.h"
#include "client/qt/widget_window.h"
#include "client/ui/focus_tracker.h"

namespace ui {

// Label edits go to the model instead of the control; the item painter
// paints after each item.
class TreeElement::Delegate : public QStyledItemDelegate {
 public:
  Delegate(TreeElement* element, QObject* parent) : QStyledItemDelegate(parent), element_(element) {}
  // The delegate is a child of the widget, which can outlast its tie to the element; with a null
  // element it paints plainly and drops edits.
  void Disown() { element_ = nullptr; }
  void InitOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    initStyleOption(option, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!element_ || !element_->model_ || !line) return;
    const TreeItem item = reinterpret_cast<TreeItem>(index.data(Qt::UserRole).value<quintptr>());
    // The control keeps its text until the model reports the change.
    if (item) element_->model_->SetText(item, line->text().toStdString());
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const TreeItem item = reinterpret_cast<TreeItem>(index.data(Qt::UserRole).value<quintptr>());
    if (!element_ || !element_->painter_ || !item) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // The item's text keeps clear of what the painter draws at the right.
    QStyleOptionViewItem own(option);
    const int32_t painted = element_->painter_->PaintedWidth(item);
    // With a row from 0 to 199 and 40 pixels painted, the text ends at 159. The clamp keeps a very
    // narrow row from getting a right edge left of its start.
    if (painted > 0) own.rect.setRight(std::max(own.rect.left(), own.rect.right() - painted));
    QStyledItemDelegate::paint(painter, own, index);
    const QRect r = option.rect;
    // The item painter may change pen, brush or clipping; restoring them keeps the change out of
    // the next row.
    painter->save();
    element_->painter_->PaintItem(painter, Rect{r.x(), r.y(), r.width(), r.height()}, item);
    painter->restore();
  }

 private:
  TreeElement* element_;
};

class TreeElement::Widget : public QTreeWidget {
 public:
  Widget(TreeElement* element, QWidget* parent) : QTreeWidget(parent), element_(element) {
    setHeaderHidden(true);
    setColumnCount(1);
    // With the root hidden, the top-level rows are its children and need expand buttons of their
    // own.
    setRootIsDecorated(!element->show_root_);
    setEditTriggers(element->label_editing_
                        ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                        : QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    delegate_ = new Delegate(element, this);
    setItemDelegate(delegate_);
  }
  // Called on detach, after which the widget may still get events; the handlers test element_ for
  // null.
  void Disown() {
    element_ = nullptr;
    delegate_->Disown();
  }
  TreeElement* element() const { return element_; }

  // Fills in the same style option the delegate would paint the row with and asks the style where
  // the check box lies, so the clickable area matches the drawn one.
  bool OnCheckIndicator(QTreeWidgetItem* item, const QPoint& pos) const {
    if (!item || !element_ || !element_->check_boxes_) return false;
    const QModelIndex index = indexFromItem(item);
    QStyleOptionViewItem option;
    const_cast<Widget*>(this)->initViewItemOption(&option);
    option.rect = visualRect(index);
    delegate_->InitOption(&option, index);
    const QRect r = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return r.contains(pos);
  }

 protected:
  bool event(QEvent* event) override {
    WidgetWindow::HandlerScope scope(this);
    return QTreeWidget::event(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    // Qt can move the focus by itself, on a click or the Tab key, so the host's tracker is told
    // here.
    if (element_) {
      if (HostWindow* host = element_->GetHost()) host->GetFocusTracker()->SetFocus(element_);
    }
    QTreeWidget::focusInEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    if (event->button() == Qt::LeftButton && OnCheckIndicator(item, pos)) {
      // The box is the model's: the listener hears of the click, the
      // control does not toggle it.
      swallow_release_ = true;
      const TreeItem model_item = ModelItem(item);
      const bool was_checked = item->checkState(0) != Qt::Unchecked;
      // The listener gets the state before the click. The box changes only when the row is filled
      // again from the model, as OnItemChanged does.
      if (element_->listener_) element_->listener_->OnCheckClicked(element_, model_item, was_checked);
      return;
    }
    if (event->button() == Qt::RightButton) {
      // The base handler can change the current item and so run the listener, which may destroy
      // this widget; the guarded pointer shows whether it did.
      QPointer<Widget> self(this);
      QTreeWidget::mousePressEvent(event);
      if (!self || !element_) return;
      // Makes the clicked row current before the menu opens, so that GetSelectedItem() names the
      // item the menu is for.
      if (QTreeWidgetItem* under = itemAt(pos)) setCurrentItem(under);
      // Set before the listener is called, so that no member is touched once it has run.
      swallow_release_ = true;
      const QPoint screen = event->globalPosition().toPoint();
      element_->OnContextMenu(screen.x(), screen.y());
      return;
    }
    QTreeWidget::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (swallow_release_) {
      swallow_release_ = false;
      return;
    }
    QTreeWidget::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    // The first press of the pair has already reported the box, so a fast double click on it
    // counts as one click.
    if (OnCheckIndicator(itemAt(pos), pos)) return;
    if (element_) element_->OnDoubleClick();
  }
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
    // Without label editing only an explicit EditLabel (editItem) edits.
    if (!element_ || (!element_->label_editing_ && trigger != QAbstractItemView::AllEditTriggers))
      return false;
    const TreeItem item = reinterpret_cast<TreeItem>(index.data(Qt::UserRole).value<quintptr>());
    // The listener can refuse; with no listener the edit goes ahead. Qt also calls edit() for
    // triggers that open no editor, so this question does not mean that editing begins.
    if (element_->listener_ && !element_->listener_->CanEditLabel(element_, item)) return false;
    return QTreeWidget::edit(index, trigger, event);
  }
  // The base class is not called, so Qt starts no drag of its own; the listener carries it out.
  void startDrag(Qt::DropActions) override {
    QTreeWidgetItem* item = currentItem();
    if (!element_ || !item) return;
    setCurrentItem(item);
    if (element_->listener_) element_->listener_->OnBeginDrag(element_, ModelItem(item));
  }

 private:
  TreeElement* element_;
  Delegate* delegate_;
  bool swallow_release_ = false;
};

TreeElement::TreeElement() = default;

TreeElement::~TreeElement() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Unregisters before the window goes, so that no notification arrives during the teardown.
  if (model_) model_->RemoveObserver(this);
  model_ = nullptr;
  DestroyWindow();
}

QTreeWidget* TreeElement::tree_widget() const { return widget_; }

// Null gives null, so the results of currentItem() and itemAt() can be passed in unchecked.
TreeItem TreeElement::ModelItem(const QTreeWidgetItem* handle) {
  return handle ? reinterpret_cast<TreeItem>(handle->data(0, Qt::UserRole).value<quintptr>())
                : nullptr;
}

QTreeWidgetItem* TreeElement::FindTreeItem(TreeItem item) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = map_.find(item);
  return it == map_.end() ? nullptr : it->second.handle;
}

void TreeElement::SetModel(TreeModel* model) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Setting the same model again does nothing, so it cannot serve as a refresh. A null model
  // empties the tree.
  if (model == model_) return;
  if (model_) model_->RemoveObserver(this);
  model_ = model;
  if (model_) model_->AddObserver(this);
  Rebuild();
}

void TreeElement::CreateWindow(NativeWindow* parent) {
  auto* widget = new Widget(this, WidgetWindow::WidgetOf(parent));
  widget_ = widget;
  // The widget is the context of these connections, so they end with it at the latest;
  // DetachWindow cuts them earlier because the lambdas hold this.
  QObject::connect(widget, &QTreeWidget::itemExpanded, widget,
                   [this](QTreeWidgetItem* item) { OnExpanded(item, true); });
  QObject::connect(widget, &QTreeWidget::itemCollapsed, widget,
                   [this](QTreeWidgetItem* item) { OnExpanded(item, false); });
  QObject::connect(widget, &QTreeWidget::currentItemChanged, widget, [this] {
    if (listener_) listener_->OnSelectionChanged(this);
  });
  auto window = std::make_unique<WidgetWindow>(widget, true);
  window->SetParentWindow(parent);
  // The control is being destroyed: only the Qt part of it is left, so it
  // is forgotten, not told.
  window->set_gone_callback([this] {
    // Cleared first, so that DetachWindow neither disconnects nor disowns a half-destroyed
    // control.
    widget_ = nullptr;
    TreeElement::DetachWindow();
  });
  AttachWindow(std::move(window));
  // A model set before the window existed has no rows yet, as Rebuild stops without a widget.
  Rebuild();
}

void TreeElement::DetachWindow() {
  if (widget_) {
    QObject::disconnect(widget_, nullptr, nullptr, nullptr);
    widget_->Disown();
  }
  widget_ = nullptr;
  map_.clear();
  // A row held by an unfinished move is outside the control and would not be freed with it. With
  // widget_ null, this leaves the signal state alone.
  EndMove();
  drop_highlight_ = nullptr;
  WindowElement::DetachWindow();
}

void TreeElement::ApplyItem(QTreeWidgetItem* handle, TreeItem item) {
  handle->setText(0, QString::fromStdString(model_->GetText(item, 0)));
  const int32_t image = model_->GetImage(item);
  // A negative or too large index, or a null image, clears the icon, so a changed item does not
  // keep its old one.
  if (image >= 0 && image < static_cast<int32_t>(images_.size()) && !images_[image].IsNull())
    handle->setIcon(0, QIcon(QPixmap::fromImage(ImageOf(images_[image]))));
  else
    handle->setIcon(0, QIcon());
  if (check_boxes_) handle->setCheckState(0, model_->IsChecked(item) ? Qt::Checked : Qt::Unchecked);
}

// Until the children have rows Qt cannot know of them, so the expand button is set from the
// model's count. The hidden root has no row and is skipped.
void TreeElement::UpdateIndicator(TreeItem item, QTreeWidgetItem* handle) {
  if (!handle) return;
  handle->setChildIndicatorPolicy(model_->GetChildCount(item) > 0
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicator);
}

QTreeWidgetItem* TreeElement::InsertItem(QTreeWidgetItem* parent, int32_t position, TreeItem item) {
  auto* handle = new QTreeWidgetItem;
  handle->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
  // Editable always: the triggers and edit() decide when a label edits.
  const Qt::ItemFlags flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEditable;
  handle->setFlags(flags);
  ApplyItem(handle, item);
  UpdateIndicator(item, handle);
  PlaceItem(parent, position, handle);
  // False because the children get no rows yet; OnExpanded inserts them later.
  map_[item] = Entry{handle, false};
  return handle;
}

void TreeElement::PlaceItem(QTreeWidgetItem* parent, int32_t position, QTreeWidgetItem* handle) {
  const int count = parent ? parent->childCount() : widget_->topLevelItemCount();
  // Out of range means append: with 3 children, both -1 and 7 give position 3.
  const int at = position < 0 || position > count ? count : position;
  if (parent) parent->insertChild(at, handle);
  else widget_->insertTopLevelItem(at, handle);
}

void TreeElement::InsertChildren(TreeItem parent, int32_t first, int32_t count) {
  auto it = map_.find(parent);
  if (it == map_.end()) return;
  QTreeWidgetItem* handle = it->second.handle;
  // The model index serves as the row position too, so the siblings before first must already have
  // their rows.
  for (int32_t i = first; i < first + count; ++i) {
    const TreeItem child = model_->GetChild(parent, i);
    if (move_.held != nullptr && child == move_.item) {
      // The moving item comes back with its subtree as it was.
      PlaceItem(handle, i, std::exchange(move_.held, nullptr));
      continue;
    }
    InsertItem(handle, i, child);
  }
}

TreeElement::Move TreeElement::EndMove() {
  // move_ is emptied first, so a second call finds nothing to do. The returned copy still has the
  // expanded items and the current one.
  Move move = std::exchange(move_, Move{});
  if (move.held) {
    // A row still held has no parent to delete it. Its map_ entries go first, since they are found
    // through the row.
    ForgetSubtree(move.held);
    delete std::exchange(move.held, nullptr);
  }
  // Puts back the earlier state instead of plainly unblocking, in case someone else had blocked
  // the signals before the move.
  if (widget_ && move.blocking) widget_->blockSignals(move.signals_were_blocked);
  return move;
}

void TreeElement::Rebuild() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  EndMove();
  if (!widget_) return;
  {
    // Clearing changes the current item; the listener must not hear of it while map_ still points
    // to deleted rows.
    const QSignalBlocker quiet(widget_);
    widget_->clear();
  }
  map_.clear();
  drop_highlight_ = nullptr;
  if (!model_) return;
  const TreeItem root = model_->GetRoot();
  if (show_root_) {
    QTreeWidgetItem* handle = InsertItem(nullptr, -1, root);
    handle->setExpanded(true);
    // Expanding normally reaches OnExpanded through the itemExpanded signal. If signals are
    // blocked it does not, and the children are inserted here.
    if (!map_[root].children_inserted) OnExpanded(handle, true);
  } else {
    // The hidden root gets an entry without a row, so that changes among its children are found in
    // map_. A null handle stands for the top level.
    map_[root] = Entry{nullptr, true};
    InsertChildren(root, 0, model_->GetChildCount(root));
  }
}

// Serves both signals, and is also called directly to insert children without opening the row. The
// listener hears of collapsing through the same call, with expanding false.
void TreeElement::OnExpanded(QTreeWidgetItem* handle, bool expanding) {
  const TreeItem item = ModelItem(handle);
  auto it = map_.find(item);
  if (it == map_.end() || !model_) return;
  if (expanding && !it->second.children_inserted) {
    // Set before inserting, so that a nested call cannot insert the children twice.
    it->second.children_inserted = true;
    InsertChildren(item, 0, model_->GetChildCount(item));
    // The child rows exist from here on, so Qt can decide about the button by itself.
    handle->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  }
  if (listener_) listener_->OnItemExpanding(this, item, expanding);
}

// Only drops the bookkeeping; the caller deletes the rows afterwards, because the item pointers
// are read from them.
void TreeElement::ForgetSubtree(QTreeWidgetItem* handle) {
  for (int i = 0; i < handle->childCount(); ++i) ForgetSubtree(handle->child(i));
  const TreeItem item = ModelItem(handle);
  if (item == drop_highlight_) drop_highlight_ = nullptr;
  map_.erase(item);
}

void TreeElement::OnItemsInserted(TreeItem parent, int32_t index, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = map_.find(parent);
  // A parent without an entry needs nothing: its children are read from the model once it is shown
  // and expanded.
  if (it == map_.end() || !model_ || !widget_) return;
  if (it->second.children_inserted) {
    // At their places in the model, so that later removals by index find
    // the right items.
    InsertChildren(parent, index, count);
  } else {
    UpdateIndicator(parent, it->second.handle);
  }
}

void TreeElement::OnItemsRemoved(TreeItem parent, int32_t index, int32_t count) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = map_.find(parent);
  if (it == map_.end() || !model_ || !widget_) return;
  QTreeWidgetItem* parent_handle = it->second.handle;
  if (!it->second.children_inserted) {
    // Told before the items go: what remains decides the button.
    if (parent_handle) {
      // With 3 children of which 3 are going, 0 remain and the button disappears; with 2 going it
      // stays.
      parent_handle->setChildIndicatorPolicy(model_->GetChildCount(parent) - count > 0
                                                 ? QTreeWidgetItem::ShowIndicator
                                                 : QTreeWidgetItem::DontShowIndicator);
    }
    return;
  }
  // By identity: the model still holds the items being removed.
  std::vector<QTreeWidgetItem*> doomed;
  // All the rows are looked up before the first one is taken out, which keeps the lookup apart
  // from the changes to the tree.
  for (int32_t i = index; i < index + count; ++i) {
    if (QTreeWidgetItem* handle = FindTreeItem(model_->GetChild(parent, i))) doomed.push_back(handle);
  }
  for (QTreeWidgetItem* handle : doomed) {
    if (move_.item != nullptr && ModelItem(handle) == move_.item) {
      // Taken out whole until the model puts the item back.
      if (parent_handle) parent_handle->removeChild(handle);
      else widget_->takeTopLevelItem(widget_->indexOfTopLevelItem(handle));
      move_.held = handle;
      continue;
    }
    ForgetSubtree(handle);
    delete handle;
  }
}

void TreeElement::OnItemMoving(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  move_ = Move{};
  move_.item = item;
  QTreeWidgetItem* handle = FindTreeItem(item);
  // Without a row only the item's identity is kept, and signals stay unblocked.
  if (!handle || !model_ || !widget_) return;
  // The current item is remembered only if it is the moving item or lies beneath it; a selection
  // elsewhere is not affected.
  for (QTreeWidgetItem* at = widget_->currentItem(); at; at = at->parent()) {
    if (at == handle) {
      move_.current = ModelItem(widget_->currentItem());
      break;
    }
  }
  // Top down, so that each comes back under an expanded parent.
  std::vector<QTreeWidgetItem*> pending{handle};
  while (!pending.empty()) {
    QTreeWidgetItem* at = pending.back();
    pending.pop_back();
    if (!at->isExpanded()) continue;
    move_.expanded.push_back(ModelItem(at));
    // Pushed last to first, so they come off the stack in display order. A collapsed row ends the
    // walk on its branch.
    for (int i = at->childCount() - 1; i >= 0; --i) pending.push_back(at->child(i));
  }
  // The control makes a neighbour current while the item is out: nobody
  // hears of that passing state.
  move_.blocking = true;
  move_.signals_were_blocked = widget_->blockSignals(true);
}

void TreeElement::OnItemMoved(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (item != move_.item) return;
  // An item still held was not put back: its new parent's children are not
  // in the control, or it left the model.
  const Move move = EndMove();
  if (!widget_ || !model_) return;
  const bool kept = model_->GetParent(item) != nullptr;
  if (kept) {
    for (TreeItem expanded : move.expanded) {
      // Signals work again after EndMove, so a newly made row gets its children through OnExpanded
      // here, and the next items in the list can then be found.
      if (QTreeWidgetItem* handle = FindTreeItem(expanded)) handle->setExpanded(true);
    }
  }
  // The selection was outside the moved subtree, so there is nothing to restore or report.
  if (!move.current) return;
  if (QTreeWidgetItem* handle = kept ? Reveal(move.current) : nullptr) {
    if (widget_->currentItem() != handle) widget_->setCurrentItem(handle);
    widget_->scrollToItem(handle);
    return;
  }
  // The current item went with the move: the control's choice stands.
  if (listener_) listener_->OnSelectionChanged(this);
}

QTreeWidgetItem* TreeElement::Reveal(TreeItem item) {
  // The item and its ancestors up to the first one the control holds.
  std::vector<TreeItem> chain;
  TreeItem at = item;
  while (at != nullptr && !map_.contains(at)) {
    chain.push_back(at);
    at = model_->GetParent(at);
  }
  // The climb passed the top without meeting a known item, so this one is not in the shown tree.
  if (at == nullptr) return nullptr;
  // For the path root, folder, file with only root in map_, chain is file, folder. The first pass
  // inserts root's children and steps to folder; the second inserts folder's children and steps to
  // file.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto entry = map_.find(at);
    if (!entry->second.children_inserted) {
      if (QTreeWidgetItem* handle = entry->second.handle) OnExpanded(handle, true);
    }
    at = *it;
    // The model names a parent but does not list the item among that parent's children, so no row
    // came of it.
    if (!map_.contains(at)) return nullptr;
  }
  QTreeWidgetItem* handle = FindTreeItem(item);
  for (QTreeWidgetItem* parent = handle ? handle->parent() : nullptr; parent;
       parent = parent->parent())
    parent->setExpanded(true);
  return handle;
}

void TreeElement::OnItemChanged(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QTreeWidgetItem* handle = FindTreeItem(item);
  if (!handle || !model_) return;
  ApplyItem(handle, item);
}

void TreeElement::OnModelDestroyed(TreeModel* model) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (model != model_) return;
  // Cleared without RemoveObserver, since the model is going away, and before the cleanup, so that
  // nothing below calls into it.
  model_ = nullptr;
  EndMove();
  if (widget_) {
    const QSignalBlocker quiet(widget_);
    widget_->clear();
  }
  map_.clear();
  drop_highlight_ = nullptr;
}

TreeItem TreeElement::GetSelectedItem() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return widget_ ? ModelItem(widget_->currentItem()) : nullptr;
}

TreeItem TreeElement::ItemAt(int32_t x, int32_t y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!widget_) return nullptr;
  const QPoint origin = widget_->viewport()->geometry().topLeft();
  // The arguments count from the widget's corner, itemAt() from the viewport's. With a frame 1
  // pixel wide, (10, 20) becomes (9, 19).
  return ModelItem(widget_->itemAt(QPoint(x, y) - origin));
}

bool TreeElement::IsItemExpanded(TreeItem item, bool with_ancestors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = map_.find(item);
  // The hidden root has no row and so counts as not expanded.
  if (it == map_.end() || !it->second.handle || !it->second.children_inserted) return false;
  QTreeWidgetItem* handle = it->second.handle;
  if (!handle->isExpanded()) return false;
  if (with_ancestors) {
    for (QTreeWidgetItem* p = handle->parent(); p; p = p->parent()) {
      if (!p->isExpanded()) return false;
    }
  }
  return true;
}

void TreeElement::SelectItem(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // widget_ needs no check: map_ is cleared on detach, so a row found in it implies a live
  // control.
  if (QTreeWidgetItem* handle = FindTreeItem(item)) widget_->setCurrentItem(handle);
}

void TreeElement::ExpandItem(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (QTreeWidgetItem* handle = FindTreeItem(item)) handle->setExpanded(true);
}

void TreeElement::InvalidateItem(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (QTreeWidgetItem* handle = FindTreeItem(item))
    widget_->viewport()->update(widget_->visualItemRect(handle));
}

TreeItem TreeElement::GetFirstVisibleItem() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return widget_ ? ModelItem(widget_->itemAt(QPoint(1, 1))) : nullptr;
}

TreeItem TreeElement::GetNextVisibleItem(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QTreeWidgetItem* handle = FindTreeItem(item);
  // itemBelow() follows the display order, passing over the children of collapsed rows, and gives
  // null after the last row.
  return handle ? ModelItem(widget_->itemBelow(handle)) : nullptr;
}

bool TreeElement::IsItemInView(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  QTreeWidgetItem* handle = FindTreeItem(item);
  // A partly visible row counts as in view; one under a collapsed parent has an empty rectangle
  // and does not.
  return handle != nullptr && widget_->visualItemRect(handle).intersects(widget_->viewport()->rect());
}

void TreeElement::SetDropHighlight(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (item == drop_highlight_) return;
  // An empty QVariant removes the background, returning the row to its normal look.
  if (QTreeWidgetItem* old = FindTreeItem(drop_highlight_)) old->setData(0, Qt::BackgroundRole, QVariant());
  drop_highlight_ = nullptr;
  if (QTreeWidgetItem* handle = FindTreeItem(item)) {
    handle->setData(0, Qt::BackgroundRole, widget_->palette().highlight());
    // Stored only if the item has a row, so a later call for the same item tries again. Null just
    // clears the highlight.
    drop_highlight_ = item;
  }
}

void TreeElement::EditLabel(TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Arrives in Widget::edit() with AllEditTriggers, so it works with label editing off, but the
  // listener can still refuse.
  if (QTreeWidgetItem* handle = FindTreeItem(item)) widget_->editItem(handle, 0);
}

void TreeElement::OnDoubleClick() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_) listener_->OnDoubleClick(this);
}

void TreeElement::OnContextMenu(int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (listener_) listener_->OnContextMenu(this, screen_x, screen_y);
}

}  // namespace ui

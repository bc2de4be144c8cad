/*
 * Shows the groups of the object tree on one side and the children of the current group on the
 * other, and returns the selected children. Build creates the widgets and connects them, OnInit
 * fills the group tree once, each change of the current group refills the list, and OnOK reads the
 * selection. Items carry a kind and an id, not node pointers, so a group is looked up afresh
 * whenever it is listed. Refilling drops the earlier selection: a result comes from a single
 * group.
 */
#include "client/qt/dialogs/object_select_dialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QTreeWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "common/model/config_store.h"
#include "common/model/object_tree.h"

namespace ui {
namespace {

constexpr int kPictureSize = 16;
// The value is the position in the strip: the object picture starts at x = 16.
enum Picture { kGroupPicture = 0, kObjectPicture = 1 };
constexpr int kKindRole = Qt::UserRole;
constexpr int kIdRole = Qt::UserRole + 1;

// The picture of the strip 206; empty when it is missing.
QIcon StripPicture(Picture index) {
  const QImage strip(QStringLiteral(":/png/206.png"), "PNG");
  // Picture 1 needs a strip 32 wide, picture 0 only 16. An image that failed to load has width 0
  // and ends here too.
  if (strip.width() < (index + 1) * kPictureSize || strip.height() < kPictureSize) return {};
  return QIcon(QPixmap::fromImage(
      strip.copy(index * kPictureSize, 0, kPictureSize, kPictureSize)));
}

model::ObjectTree* ObjectsTree(const model::ConfigStore* store) {
  return store != nullptr ? store->FindTree(model::TABLE_GROUP) : nullptr;
}

// The kind is stored as an int and cast back by RefOf, so both must use the same roles. Tree items
// also need a column, hence the separate overloads for lists.
void Remember(QTreeWidgetItem* item, model::RowRef ref) {
  item->setData(0, kKindRole, static_cast<int>(ref.kind));
  item->setData(0, kIdRole, ref.id);
}
void Remember(QListWidgetItem* item, model::RowRef ref) {
  item->setData(kKindRole, static_cast<int>(ref.kind));
  item->setData(kIdRole, ref.id);
}
model::RowRef RefOf(const QTreeWidgetItem* item) {
  return {static_cast<model::TableKind>(item->data(0, kKindRole).toInt()),
          item->data(0, kIdRole).toInt()};
}
model::RowRef RefOf(const QListWidgetItem* item) {
  return {static_cast<model::TableKind>(item->data(kKindRole).toInt()),
          item->data(kIdRole).toInt()};
}

}  // namespace

ObjectSelectDialog::ObjectSelectDialog(const model::ConfigStore* store)
    : ModalDialog(243, "Выбор объектов"), store_(store) {}

void ObjectSelectDialog::Build(QWidget* content) {
  auto* layout = new QHBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tree = new QTreeWidget(content);
  tree->setObjectName(QString::number(kTree));
  tree->setHeaderHidden(true);
  tree->setIconSize(QSize(kPictureSize, kPictureSize));
  tree->setMinimumSize(240, 320);
  layout->addWidget(tree, 1);
  auto* list = new QListWidget(content);
  list->setObjectName(QString::number(kList));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setIconSize(QSize(kPictureSize, kPictureSize));
  list->setMinimumSize(240, 320);
  layout->addWidget(list, 1);
  // The connection goes when content is destroyed. With no current item FillList still runs and
  // clears the list.
  QObject::connect(tree, &QTreeWidget::currentItemChanged, content,
                   [this](QTreeWidgetItem* current) {
                     FillList(current != nullptr ? RefOf(current) : model::RowRef{});
                   });
}

void ObjectSelectDialog::OnInit() {
  result_.clear();
  auto* tree = qobject_cast<QTreeWidget*>(GetItem(kTree));
  model::ObjectTree* objects = ObjectsTree(store_);
  if (tree == nullptr || objects == nullptr) return;
  const QIcon group_picture = StripPicture(kGroupPicture);
  // The groups, depth first without recursion: each node with the item its
  // children go under (null: the top level).
  std::vector<std::pair<const model::ObjectTreeNode*, QTreeWidgetItem*>> pending;
  for (auto* node = objects->root()->first_child(); node != nullptr; node = node->next_sibling())
    pending.emplace_back(node, nullptr);
  // Taken from the back: reversed so that siblings come out in order.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    // A copy, not a reference, because pop_back destroys the entry.
    const auto [node, parent] = pending.back();
    pending.pop_back();
    // Skips the node together with everything below it, as its children are never pushed.
    if (node->ref().kind != model::TABLE_GROUP) continue;
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(node->GetName()));
    item->setIcon(0, group_picture);
    Remember(item, node->ref());
    // Marks where this node's children begin, so that the reversal leaves the waiting siblings
    // alone. With A and B waiting and A holding C, the order is A, C, B.
    const size_t first = pending.size();
    for (auto* child = node->first_child(); child != nullptr; child = child->next_sibling())
      pending.emplace_back(child, item);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

void ObjectSelectDialog::FillList(model::RowRef group) {
  auto* list = qobject_cast<QListWidget*>(GetItem(kList));
  if (list == nullptr) return;
  // Cleared before the lookup, so a group that has gone leaves an empty list and not the previous
  // group's rows.
  list->clear();
  model::ObjectTree* objects = ObjectsTree(store_);
  // Found again by reference: the group may have gone meanwhile.
  const model::ObjectTreeNode* node = objects != nullptr ? objects->FindNode(group) : nullptr;
  if (node == nullptr) return;
  // Indexed by Picture, so the order must match the enum.
  const QIcon pictures[] = {StripPicture(kGroupPicture), StripPicture(kObjectPicture)};
  for (auto* child = node->first_child(); child != nullptr; child = child->next_sibling()) {
    auto* item = new QListWidgetItem(
        pictures[child->ref().kind == model::TABLE_GROUP ? kGroupPicture : kObjectPicture],
        QString::fromStdString(child->GetName()), list);
    Remember(item, child->ref());
  }
}

void ObjectSelectDialog::OnOK() {
  result_.clear();
  if (auto* list = qobject_cast<QListWidget*>(GetItem(kList))) {
    // References come from the items as listed; the store is not asked again. With nothing
    // selected the set is empty and the dialog still ends with 1.
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->isSelected()) result_.insert(RefOf(list->item(row)));
  }
  EndModal(1);
}

}  // namespace ui

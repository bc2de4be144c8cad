/*
 * Joins tree controls over the configuration's category trees to the commands, the edit history
 * and the live values. The base view turns selection, clicks and drags into calls on the services
 * of its context, handing objects on by reference rather than by node. The derived view keeps a
 * set of value links in step with the rows that appear, vanish or expand. A change on a link only
 * invalidates its row; the painter then formats the link's value afresh. Blink ticks go the same
 * way for the rows on the screen.
 */
#include "client/qt/views/tree_views.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <string>

#include "client/app/chosen_object.h"
#include "client/app/colored_text.h"
#include "client/app/current_objects.h"
#include "client/app/dragged_object.h"
#include "client/app/edit_history.h"
#include "client/app/profile_store.h"
#include "client/app/view_factory.h"
#include "client/link/link_values.h"
#include "client/qt/canvas.h"
#include "client/qt/message_box.h"
#include "client/qt/shared_blocks.h"
#include "client/ui/data_object.h"
#include "client/ui/ui_resources.h"
#include "client/views/objects/object_windows.h"
#include "client/views/tree/objects_tree_model.h"
#include "client/views/tree/value_specs.h"

namespace client {
namespace {

// The gap between a value's text and the row's right edge.
constexpr int32_t kValueMargin = 5;
// The least gap between an object's name and its value.
constexpr int32_t kValueGap = 8;

// Passed to the gone-object notice, the question and the deletion alike, so that all three name
// the action the same way.
constexpr char kDeleteAction[] = "Удаление";
constexpr char kRenameAction[] = "Переименовать";

// Null both for no item and for a node of another kind, so callers need a single test.
views::ObjectNode* ObjectNodeOf(ui::TreeItem item) {
  return item != nullptr ? dynamic_cast<views::ObjectNode*>(views::NodeOf(item)) : nullptr;
}

// Asked anew at each use, because the current view can change while the tree stays open. Null
// without the service or without such a view.
app::ViewWindow* CurrentObjectsView(const app::ViewContext& context) {
  return context.current_objects != nullptr ? context.current_objects->GetCurrentObjectsView()
                                            : nullptr;
}

}  // namespace

EquipmentTree::EquipmentTree(const app::ViewContext& context,
                             std::unique_ptr<views::ObjectTreeModel> model)
    : ViewWindow(context), model_(std::move(model)) {
  auto tree = std::make_unique<ui::TreeElement>();
  // Ownership passes to the content element below; this plain pointer stays good until the
  // destructor clears that element.
  tree_ = tree.get();
  model_->set_edit_history(context.edit_history);
  model_->Attach();
  tree_->set_show_root(true);
  // F2 (or a click on the selected node) renames, as "Переименовать" does.
  tree_->set_label_editing(true);
  // Only the tree of all objects has boxes: the objects view's.
  tree_->set_check_boxes(model_->tree() == model_->store()->trees()[0].get());
  tree_->set_images(ui::LoadPictureStrip(kPictures, ui::kTreePictureSize));
  tree_->SetModel(model_.get());
  // Set after the model, so that filling the control cannot call back into a view still under
  // construction.
  tree_->set_listener(this);
  SetContentElement(std::move(tree));
}

EquipmentTree::~EquipmentTree() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The listener goes first: letting go of the model may change the selection, and that must not
  // reach a view being destroyed.
  tree_->set_listener(nullptr);
  tree_->SetModel(nullptr);
  SetContentElement(nullptr);
  model_.reset();
}

app::CommandTarget* EquipmentTree::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kDeleteCommand || command_id == app::kRenameCommand) {
    // Without the right the search ends here with null and the base is not asked. With the right
    // but no object, it goes on to the base below.
    if (!context().HasConfigureRight()) return nullptr;
    if (!CommandObject().is_null()) return this;
  }
  // The create commands are the object commands' (they make the object
  // below the current node).
  return ViewWindow::FindCommandTarget(command_id);
}

bool EquipmentTree::CanEditLabel(ui::TreeElement*, ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const views::ObjectNode* node = ObjectNodeOf(item);
  return node != nullptr && !node->object()->is_root();
}

void EquipmentTree::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command_id == app::kDeleteCommand) {
    DeleteCurrent();
  } else if (command_id == app::kRenameCommand) {
    // The object comes from CommandObject, not straight from the selection, which is why its row
    // is selected before the editor opens.
    const model::RowRef object = CommandObject();
    if (object.is_null() || app::TellIfObjectGone(context().config_store, object, kRenameAction))
      return;
    // Two lookups: from the reference to the category tree's node, then to the node shown for it.
    // Either may find nothing, and then no editing starts.
    model::ObjectTreeNode* node = model_->tree()->FindNode(object);
    views::ViewNode* shown = node != nullptr ? model_->FindNode(node) : nullptr;
    if (shown == nullptr) return;
    tree_->SelectItem(views::ItemOf(shown));
    tree_->EditLabel(views::ItemOf(shown));
  } else {
    ViewWindow::OnCommand(command_id);
  }
}

// Falls back to the root instead of null, so callers test is_root() and may dereference the result
// at once.
model::ObjectTreeNode* EquipmentTree::GetCurrentNode() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (views::ObjectNode* node = ObjectNodeOf(tree_->GetSelectedItem())) return node->object();
  return model_->tree()->root();
}

model::RowRef EquipmentTree::CurrentObject() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ObjectTreeNode* current = GetCurrentNode();
  // The root stands for no object, so it becomes the null reference.
  return current->is_root() ? model::RowRef{} : current->ref();
}

void EquipmentTree::DeleteCurrent() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked here as well as in FindCommandTarget, because this method is public and can be called
  // without it.
  if (!context().HasConfigureRight()) return;
  // The id, never the node: the node goes with its object, and another
  // object's may come to stand at its address while the question is up.
  const model::RowRef object = CommandObject();
  model::ConfigStore* store = context().config_store;
  if (object.is_null() || app::TellIfObjectGone(store, object, kDeleteAction)) return;
  const model::ObjectTreeNode* node = model_->tree()->FindNode(object);
  if (node == nullptr) return;
  // The path is copied out before the question, so that nothing below it needs the node again.
  const std::string path = node->GetPath();
  const std::string text = "Вы действительно хотите удалить " + path + "?";
  if (ui::ShowMessageBox(ui::GetMainWindowHandle(), text, kDeleteAction,
                         ui::MessageBoxKind::kWarning,
                         ui::MessageButtons::kOkCancel) != ui::kAnswerOk)
    return;
  app::EditHistory* history = context().edit_history;
  if (history == nullptr) return;
  // The single reference is passed as a span of one; the subtree scope brings in what lies below
  // it.
  app::DeleteChosenObjects(*history, store, {&object, 1}, app::DeleteScope::kSubtree,
                           kDeleteAction, path);
}

void EquipmentTree::OnDoubleClick(ui::TreeElement*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Goes by the selection, not by a clicked item; with nothing selected this is the root, which
  // opens nothing.
  model::ObjectTreeNode* current = GetCurrentNode();
  if (!current->is_root())
    views::OpenObjectView(context().config_store, context().object_windows, current->ref(), 0);
}

void EquipmentTree::OnContextMenu(ui::TreeElement*, int32_t screen_x, int32_t screen_y) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ShowContextMenu(kContextMenu, ui::Point{screen_x, screen_y}, kRightButton);
}

void EquipmentTree::OnSelectionChanged(ui::TreeElement*) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  model::ObjectTreeNode* current = GetCurrentNode();
  // With object commands present they are told of the new object, and the root clears it with a
  // null reference. The base handler runs only when there are none.
  if (app::ObjectCommands* commands = object_commands())
    commands->SetObject(current->is_root() ? model::RowRef{} : current->ref());
  else
    ViewWindow::OnSelectionChanged();
}

void EquipmentTree::OnBeginDrag(ui::TreeElement*, ui::TreeItem item) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  views::ObjectNode* node = ObjectNodeOf(item);
  if (node == nullptr || node->object()->is_root()) return;
  // This reference keeps the data alive for the whole drag, since DoDragDrop returns only when the
  // drag has ended.
  base::RefPtr<ui::DataObject> data = ui::DataObject::Create();
  app::SetDraggedObject(data.get(), node->object()->ref());
  // The drag's own loop runs until the drop, Esc or the right button.
  if (ui::HostWindow* host = tree_->GetHost()) host->DoDragDrop(data.get());
}

void EquipmentTree::OnCheckClicked(ui::TreeElement*, ui::TreeItem item, bool was_checked) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  app::ViewWindow* view = CurrentObjectsView(context());
  views::ObjectNode* node = ObjectNodeOf(item);
  if (view == nullptr || node == nullptr || node->object()->is_root()) return;
  const model::RowRef object = node->object()->ref();
  // was_checked is the state before the click, so a checked box means removal. The box itself is
  // not touched here.
  if (was_checked) view->RemoveObject(object);
  else view->AddObject(object, kAppendObject);
}

ObjectsView::ObjectsView(const app::ViewContext& context, model::ConfigStore* store)
    : EquipmentTree(context,
                    std::make_unique<views::ObjectsTreeModel>(store, context.current_objects)),
      store_(store),
      links_(store, context.metrix_data, this) {
  model()->AddObserver(this);
  tree()->set_item_painter(this);
  if (app::BlinkTimer* blink = context.blink) blink->AddListener(this);
  // Opened after the current objects view was activated: its objects now.
  if (app::ViewWindow* current = CurrentObjectsView(context))
    static_cast<views::ObjectsTreeModel*>(model())->ObjectsReplaced(current->GetObjects());
}

// Runs before the base destructor, so the tree and the model still exist. The painter and the
// observer must be off by the end of it: both use links_, which is destroyed before the base takes
// the control down.
ObjectsView::~ObjectsView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (app::BlinkTimer* blink = context().blink) blink->RemoveListener(this);
  tree()->set_item_painter(nullptr);
  model()->RemoveObserver(this);
}

void ObjectsView::OnItemExpanding(ui::TreeElement*, ui::TreeItem item, bool expanding) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (item == nullptr) return;
  // The links ask back which nodes are expanded, as only the control knows that. The const_cast
  // merely forms an item handle; the node is not changed.
  links_.OnExpanding(views::NodeOf(item), expanding, [this](const views::ViewNode* node) {
    return tree()->IsItemExpanded(views::ItemOf(const_cast<views::ViewNode*>(node)), false);
  });
}

void ObjectsView::OnItemsInserted(ui::TreeItem parent, int32_t index, int32_t count) {
  if (parent == nullptr) return;
  links_.OnInserted(views::NodeOf(parent), index, count, tree()->IsItemExpanded(parent, true));
}

void ObjectsView::OnItemsRemoved(ui::TreeItem parent, int32_t index, int32_t count) {
  if (parent != nullptr) links_.OnRemoved(views::NodeOf(parent), index, count);
}

std::string ObjectsView::ValueText(ui::TreeItem item) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::ItemLink* link = item != nullptr ? links_.Find(views::NodeOf(item)) : nullptr;
  // Formatted as in PaintItem, so this is the text the row shows.
  return link != nullptr ? FormatCurrentValue(*store_, *link, kValueFormat) : std::string();
}

bool ObjectsView::Blinks(const model::ItemLink* link) {
  // A link may have no source yet; such a row does not blink.
  return link != nullptr && link->source() != nullptr && link->source()->event_flag();
}

void ObjectsView::PaintItem(QPainter* painter, const ui::Rect& rect, ui::TreeItem item) {
  const model::ItemLink* link = links_.Find(views::NodeOf(item));
  // An empty rectangle would give a null QImage, which cannot be painted on.
  if (link == nullptr || rect.width <= 0 || rect.height <= 0) return;
  const std::string text = FormatCurrentValue(*store_, *link, kValueFormat);
  // Any one bit of the mask is enough: a qualifier of 0x20 gives 0x20 & 0x2e1 = 0x20 and dims the
  // text, while 0x02 gives 0 and leaves it black.
  const ui::Color color = (link->SourceValue().qualifier & kDimQuality) != 0
                              ? app::DimTextColour(context().profile)
                              : ui::kBlack;
  const ui::FontRef& font = ui::UiResources::Get().GetFont(0);
  const app::BlinkTimer* blink = context().blink;
  // Yellow needs a timer, its phase on and a link with waiting events. Otherwise the window colour
  // is used with its alpha byte forced to full, as 0x00F0F0F0 becomes 0xFFF0F0F0, so that the fill
  // covers what lies under the value.
  const ui::Color background = blink != nullptr && blink->phase() && Blinks(link)
                                   ? ui::kYellow
                                   : (ui::SystemColor(ui::kColorWindow) | 0xFF000000u);
  // The value's colour marks are drawn by the toolkit's canvas, on a layer
  // over the row the control has drawn.
  QImage layer(rect.width, rect.height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without this they would be drawn over the item's name.
  layer.fill(Qt::transparent);
  {
    // The inner block ends the canvas before the layer is drawn onto the row.
    ui::ImageCanvas canvas(&layer);
    constexpr uint32_t kFlags = ui::kTextRight | ui::kTextVCenter;
    // Measured in the very box it is drawn in, so that the background lies
    // under the text and nowhere else.
    const ui::Rect box{0, 0, rect.width - kValueMargin, rect.height};
    // In a row 200 wide the box is 195 wide. A text of 40 is measured at x = 155, so the fill runs
    // from 155 to 195 and the margin of 5 stays free.
    ui::Rect measured = box;
    app::ColoredText::Measure(canvas, font, &measured, text, kFlags);
    canvas.FillRectColor(ui::Rect{measured.x, 0, measured.width, rect.height}, background);
    app::ColoredText::Draw(canvas, font, color, box, text, kFlags);
  }
  // The layer has its own origin at 0, 0; the row's position is applied only here.
  painter->drawImage(rect.x, rect.y, layer);
}

int32_t ObjectsView::PaintedWidth(ui::TreeItem item) {
  const model::ItemLink* link = item != nullptr ? links_.Find(views::NodeOf(item)) : nullptr;
  if (link == nullptr) return 0;
  const std::string text = FormatCurrentValue(*store_, *link, kValueFormat);
  if (text.empty()) return 0;
  // Nothing is drawn on this image: measuring needs a canvas, and one pixel is enough for that.
  QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
  ui::ImageCanvas canvas(&scratch);
  ui::Rect measured{0, 0, 0, 0};
  app::ColoredText::Measure(canvas, ui::UiResources::Get().GetFont(0), &measured, text, 0);
  // The room to keep beside the name: a text of 40 gives 40 + 5 + 8 = 53. Rows without a link or
  // text ask for 0.
  return measured.width + kValueMargin + kValueGap;
}

// Does nothing for a link that has no node; otherwise it marks the row, and PaintItem reads the
// value later.
void ObjectsView::Repaint(const model::ItemLink* link) {
  if (const views::ViewNode* node = links_.NodeOfLink(link))
    tree()->InvalidateItem(views::ItemOf(const_cast<views::ViewNode*>(node)));
}

// Repaints whatever the new state is, since the event flag decides whether the row blinks.
void ObjectsView::OnState(model::ItemLink* link, model::EventState*) { Repaint(link); }

void ObjectsView::OnChange(model::ItemLink* link, uint32_t mask) {
  // The mask may carry several changes; those without the value bit cause no repaint.
  if ((mask & model::kChangeValue) != 0) Repaint(link);
}

// The phase argument is not needed, as PaintItem reads it from the timer. Rows are invalidated in
// both phases, so the yellow goes off as well as on; the walk stops at the first row out of view.
void ObjectsView::OnBlink(bool) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // From the top row down to the last one on the screen.
  for (ui::TreeItem item = tree()->GetFirstVisibleItem();
       item != nullptr && tree()->IsItemInView(item); item = tree()->GetNextVisibleItem(item)) {
    if (Blinks(links_.Find(views::NodeOf(item)))) tree()->InvalidateItem(item);
  }
}

// The creators run each time a view is opened, with that view's context. Without a configuration
// store they return null and no view is made.
void RegisterTreeViews() {
  app::RegisterViewCreator(EquipmentTree::kTypeId,
                           [](const app::ViewContext& context) -> std::unique_ptr<app::ViewWindow> {
                             model::ConfigStore* store = context.config_store;
                             if (store == nullptr) return nullptr;
                             // The states come from a callable that may be empty; the model is
                             // then built with null.
                             app::EquipmentStates* specs =
                                 context.equipment_states ? context.equipment_states() : nullptr;
                             return std::make_unique<EquipmentTree>(
                                 context,
                                 std::make_unique<views::SubsystemTreeModel>(store, specs));
                           });
  app::RegisterViewCreator(ObjectsView::kTypeId,
                           [](const app::ViewContext& context) -> std::unique_ptr<app::ViewWindow> {
                             model::ConfigStore* store = context.config_store;
                             // Needed before construction, because the view dereferences the store
                             // when it formats values.
                             if (store == nullptr) return nullptr;
                             return std::make_unique<ObjectsView>(context, store);
                           });
}

}  // namespace client

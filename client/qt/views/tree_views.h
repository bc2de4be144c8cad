// The equipment tree (window type 108) and the objects view (121): a tree
// control over a category tree of the configuration. The operator opens an
// object's view by double click, drags objects into other views, deletes an
// object with everything below it, renames it, and reaches the object
// commands of the selected node through the context menu (215).
//
// The objects view shows the tree of all objects with the objects of the
// page's current objects view checked; a click on a box adds the object to
// that view or removes it (the box follows when the view reports back).
// Beside every visible TS and TIT it paints the live value, right-aligned,
// dim when bad, on yellow every other blink while events wait for
// acknowledgement.
//
// Ownership: the view owns its model and (as the content element) its tree
// control; the control is dropped before the model.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

#include "client/app/blink_timer.h"
#include "client/app/command_ids.h"
#include "client/app/view_window.h"
#include "client/qt/controls/tree_element.h"
#include "client/views/tree/object_value_links.h"
#include "client/views/tree/view_nodes.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"

namespace client {

class EquipmentTree : public app::ViewWindow, public ui::TreeListener {
 public:
  static constexpr int32_t kTypeId = 108;
  static constexpr int32_t kContextMenu = 215;
  // The node pictures: a strip of 16 x 16 images.
  static constexpr int32_t kPictures = 206;

  // Takes the model, builds its nodes and shows them.
  EquipmentTree(const app::ViewContext& context, std::unique_ptr<views::ObjectTreeModel> model);
  ~EquipmentTree() override;

  // app::CommandTarget: "Удалить" and "Переименовать" for an object node
  // when the user may configure; the object commands for the rest.
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;
  // The selected node's object; the tree's root with nothing selected.
  model::ObjectTreeNode* GetCurrentNode() override;
  model::RowRef CurrentObject() override;
  using app::ViewWindow::OnSelectionChanged;

  // Asks, then records the deletion of the object the command is for
  // (CommandObject) and everything below it. The object is held by its id
  // across the question and found again on OK: one gone meanwhile is told
  // and nothing is deleted.
  void DeleteCurrent();

  ui::TreeElement* tree() const { return tree_; }
  views::ObjectTreeModel* model() const { return model_.get(); }

  // ui::TreeListener
  void OnDoubleClick(ui::TreeElement* tree) override;
  void OnContextMenu(ui::TreeElement* tree, int32_t screen_x, int32_t screen_y) override;
  // An object's name (the server refuses a rename from a user who may not
  // configure); the root's never.
  bool CanEditLabel(ui::TreeElement* tree, ui::TreeItem item) override;
  void OnSelectionChanged(ui::TreeElement* tree) override;
  void OnBeginDrag(ui::TreeElement* tree, ui::TreeItem item) override;
  void OnItemExpanding(ui::TreeElement*, ui::TreeItem, bool) override {}
  void OnCheckClicked(ui::TreeElement* tree, ui::TreeItem item, bool was_checked) override;

 private:
  std::unique_ptr<views::ObjectTreeModel> model_;
  ui::TreeElement* tree_;  // the content element
  SEQUENCE_CHECKER(sequence_checker_);
};

class ObjectsView : public EquipmentTree,
                    private ui::TreeModelObserver,
                    private ui::TreeItemPainter,
                    private model::ItemLinkListener,
                    private app::BlinkListener {
 public:
  static constexpr int32_t kTypeId = 121;
  // The format flags of the value texts.
  static constexpr uint32_t kValueFormat = 15;
  // Quality bits that dim a value.
  static constexpr uint32_t kDimQuality = 0x2e1;

  ObjectsView(const app::ViewContext& context, model::ConfigStore* store);
  ~ObjectsView() override;

  const views::ObjectValueLinks& value_links() const { return links_; }
  // The value text painted beside an item; empty when it has no link.
  std::string ValueText(ui::TreeItem item) const;

  // ui::TreeListener
  void OnItemExpanding(ui::TreeElement* tree, ui::TreeItem item, bool expanding) override;
  // app::BlinkListener: repaints the visible items whose values blink.
  void OnBlink(bool phase) override;

 private:
  // ui::TreeModelObserver
  void OnItemsInserted(ui::TreeItem parent, int32_t index, int32_t count) override;
  void OnItemsRemoved(ui::TreeItem parent, int32_t index, int32_t count) override;
  void OnItemChanged(ui::TreeItem) override {}
  // ui::TreeItemPainter
  void PaintItem(QPainter* painter, const ui::Rect& rect, ui::TreeItem item) override;
  int32_t PaintedWidth(ui::TreeItem item) override;
  // model::ItemLinkListener
  void OnState(model::ItemLink* link, model::EventState* state) override;
  void OnChange(model::ItemLink* link, uint32_t mask) override;
  void Repaint(const model::ItemLink* link);
  static bool Blinks(const model::ItemLink* link);

  model::ConfigStore* store_;
  views::ObjectValueLinks links_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Registers both views with the view factory.
void RegisterTreeViews();

}  // namespace client

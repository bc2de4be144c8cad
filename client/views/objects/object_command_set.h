// The object commands of one view: the view tells it its current object
// (none, one object, an item link, or several objects) and it answers the
// commands of the command table that act on that object — open a graph, a
// table or the journal for it, acknowledge its events, control it, remove
// its lock, enable or disable a device, create objects below it... The
// view's command routing falls back to it; what a command offers and
// enables follows the object's record type, its live value and the user's
// rights (configure: bit 0, control: bit 1).
//
// States: 0 no object, 1 an object without a live value, 2 a value link
// (a TS or TIT, or an item that is no configuration object, such as a
// formula), 3 several objects (the commands ask the view for them).
//
// It follows its link: a change of the item's configuration (mask bit 2)
// reads the record type and id again from the item and tells the view.
//
// Held (a menu open, a key's command running: the view's hold), it keeps
// its object and link, and the commands on several objects take the
// view's selection as it was when the hold began; what the view sets
// meanwhile waits for the release. The commands offered when the hold
// began stay offered and enabled while the object is gone (deleted
// meanwhile): run, each tells the operator so and does nothing. One
// renamed or moved is still the one acted on.
//
// Failures: what a command throws (a missing table, a link that cannot be
// opened) is logged and shown as a warning; nothing leaves OnCommand.
//
// Ownership: made by the view (through the factory the program installs),
// destroyed with it; the view outlives it.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "client/app/command_ids.h"
#include "client/app/object_commands.h"
#include "client/app/view_window.h"
#include "client/ui/data_object.h"
#include "client/views/objects/object_operations.h"
#include "common/base/ref_counted.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/row_ref.h"

namespace views {

class ObjectCommandSet : public app::ObjectCommands, private model::ItemLinkListener {
 public:
  enum State : int32_t { kNone = 0, kObject = 1, kValue = 2, kMultiple = 3 };

  // `owner` (may be null) is told of every change and asked for its
  // selection; `parts` (may be null: nothing opens or runs) is what the
  // commands reach outside the views. Both outlive the set.
  ObjectCommandSet(app::SelectionSource* owner, const ObjectCommandParts* parts);
  ~ObjectCommandSet() override;

  // app::ObjectCommands
  void Clear() override;
  void SetMultiple() override;
  void SetObject(model::RowRef object) override;
  void SetFromRef(const model::ItemLink& link) override;
  void Hold() override;
  void Release() override;

  // app::CommandTarget
  app::CommandTarget* FindCommandTarget(int32_t command_id) override;
  bool IsCommandEnabled(int32_t command_id) override;
  bool IsCommandChecked(int32_t command_id) override;
  void OnCommand(int32_t command_id) override;

  // The configuration row of the bound item, or null (only in state 2).
  const void* GetItemRow() const;
  // The object creation commands (135, 136, 40001-40099).
  bool CanCreate(int32_t command_id) const;
  void CreateObject(int32_t command_id);

  // The current object for a drag or copy: five bytes under the object
  // format, the record type and the row id (little-endian); null without an
  // object.
  base::RefPtr<ui::DataObject> CreateDataObject() const;

  State state() const { return state_; }
  model::RowRef object() const { return object_; }
  // The value link in state 2, else null.
  const model::ItemLink* value_link() const { return bound() ? link_.get() : nullptr; }

 private:
  // model::ItemLinkListener
  void OnChange(model::ItemLink* link, uint32_t mask) override;

  bool bound() const { return link_ && link_->source(); }
  // Held: the view's change waits, as `apply`, for the release.
  bool Deferred(std::function<void()> apply);
  // The object is a configuration row no longer there.
  bool ObjectGone() const;
  // Held over the object's deletion.
  bool HeldGone() const;
  // The node creation commands make objects below: the view's current
  // node, or while held the held object's (or the root the view showed).
  const model::ObjectTreeNode* CreationNode() const;
  void Unbind();
  void Tell();
  bool Offers(int32_t command_id) const;
  void Run(int32_t command_id);
  void RunForSelection(int32_t command_id);
  void RunForItem(int32_t command_id);
  // The record type a creation command makes; TABLE_NONE for none.
  uint8_t CreatedKind(int32_t command_id) const;
  // The journal of the object (TS, TIT or GROUP), with the current events
  // only when asked.
  void OpenJournal(bool current_only);

  app::SelectionSource* const owner_;
  const ObjectCommandParts& parts_;
  app::ObjectWindowSite* const site_;
  State state_ = kNone;
  model::RowRef object_;
  std::unique_ptr<model::ItemLink> link_;
  // Between the view's Hold and Release: the view counts its holds
  // (app::ViewWindow::MenuHold) and tells only the first and the last.
  bool held_ = false;
  // The commands offered when the hold began.
  std::set<int32_t> held_offers_;
  // The view's latest change while held.
  std::function<void()> deferred_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views

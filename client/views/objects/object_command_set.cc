/*
 * Decides which commands apply to a view's selection and runs them. The view sets the selection
 * with SetObject, SetFromRef, SetMultiple or Clear, and the owner is told once it is applied.
 * FindCommandTarget and IsCommandEnabled then answer for menus, and OnCommand carries out the
 * choice through Run. Between Hold and Release such calls wait and only the latest is applied, so
 * an open menu keeps acting on the object it was opened for. Parts can be absent, hence the checks
 * before their use.
 */
#include "client/views/objects/object_command_set.h"

#include <exception>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>

#include "client/app/chosen_object.h"
#include "client/app/command_table.h"
#include "client/app/edit_history.h"
#include "client/app/dragged_object.h"
#include "client/app/operator_prompts.h"
#include "client/app/save_file_prompt.h"
#include "client/views/objects/command_registry.h"
#include "client/views/objects/object_operations.h"
#include "client/views/objects/object_windows.h"
#include "common/model/config_store.h"
#include "common/model/event_manager.h"
#include "common/model/object_tree.h"
#include "common/model/packed_row.h"
#include "common/model/record_types.h"

namespace views {
namespace {

// What a set without parts reaches: nothing.
const ObjectCommandParts kNoParts{};

// The highest id CreatedKind decodes by subtraction; past it, the two link commands aside, an id
// gives no kind.
constexpr int32_t kCreateLastType = app::CreateCommand(model::TABLE_STATISTICS_DEVICES);
constexpr uint8_t kFieldProtocol = 90;
constexpr int32_t kPollCode = 0x203;
constexpr int32_t kSyncClockCode = 0x204;
// The item's configuration changed (the state byte of a current value).
constexpr uint32_t kChangeConfiguration = 0x2;

// The commands that open a window of a type for the object, with its group
// expanded or not.
struct OpenCommand {
  int32_t command;
  int32_t window_type;
  bool expand;
};
// RunForSelection and RunForItem use FindOpenCommand's result without a null check, so the values,
// graph, table and summary entries must stay here.
constexpr OpenCommand kOpenCommands[] = {
    {app::kValuesCommand, kTimeValuesWindow, true},
    {app::kParametersCommand, kRecordEditorWindow, false},
    {app::kElementParametersCommand, kTableEditorWindow, false},
    {app::kGraphCommand, kGraphWindow, true},
    {app::kTableCommand, kValueTableWindow, true},
    {app::kOpenSummaryCommand, kSummaryWindow, true},
    {app::kWatchCommand, kDeviceLogWindow, false},
    {app::kTransmissionCommand, kTransmissionWindow, false},
};

const OpenCommand* FindOpenCommand(int32_t command) {
  for (const OpenCommand& open : kOpenCommands)
    if (open.command == command) return &open;
  return nullptr;
}

// Without a rights function the answer is no, so a set built without parts can neither configure
// nor control.
bool CanConfigure(const ObjectCommandParts& parts) {
  return parts.user_rights && parts.user_rights(0);
}
bool CanControl(const ObjectCommandParts& parts) {
  return parts.user_rights && parts.user_rights(1);
}

}  // namespace

// Null parts become kNoParts, so other methods read parts_ without testing it. site_ is
// initialized from parts_, which must therefore be declared before it in the class.
ObjectCommandSet::ObjectCommandSet(app::SelectionSource* owner, const ObjectCommandParts* parts)
    : owner_(owner), parts_(parts ? *parts : kNoParts), site_(parts_.site) {}

ObjectCommandSet::~ObjectCommandSet() = default;

// Drops only the link; callers set state_ and object_ themselves, as the two must agree with it.
void ObjectCommandSet::Unbind() {
  link_.reset();
}

void ObjectCommandSet::Tell() {
  if (owner_) owner_->OnSelectionChanged();
}

// Records what is offered now, because Offers may answer differently once the object is deleted.
// held_ is set first so that Offers already follows the held rules.
void ObjectCommandSet::Hold() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  held_ = true;
  held_offers_.clear();
  for (const app::CommandEntry* entry : app::CommandTable::Instance().Entries())
    if (Offers(entry->id)) held_offers_.insert(entry->id);
}

void ObjectCommandSet::Release() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!held_) return;
  // Must be cleared before the deferred call runs, or that call would only defer itself again.
  held_ = false;
  held_offers_.clear();
  if (!deferred_) return;
  // Moved out of the member first, so a later Release cannot replay it and the function stays
  // alive while it runs.
  const std::function<void()> latest = std::exchange(deferred_, nullptr);
  latest();
}

// Returns true when the call was stored and the caller must stop. A later call overwrites an
// earlier one: SetObject followed by Clear while held leaves just the Clear.
bool ObjectCommandSet::Deferred(std::function<void()> apply) {
  if (!held_) return false;
  deferred_ = std::move(apply);
  return true;
}

bool ObjectCommandSet::HeldGone() const { return held_ && ObjectGone(); }

bool ObjectCommandSet::ObjectGone() const {
  return app::IsObjectGone(parts_.config_store, object_);
}

// The node under which new objects go. Normally this is the view's current node; while held, the
// view may have moved on, so the node must belong to the held object.
const model::ObjectTreeNode* ObjectCommandSet::CreationNode() const {
  const model::ObjectTreeNode* node = owner_ ? owner_->GetCurrentNode() : nullptr;
  if (!held_) return node;
  // Held with no object, only the root still counts as the place that was chosen.
  if (object_.is_null()) return node && node->is_root() ? node : nullptr;
  if (node && node->ref() == object_) return node;
  const model::ConfigStore* store = parts_.config_store;
  // The view now stands elsewhere, so the held object's own node is looked up; null means there is
  // nowhere to create.
  return store ? store->FindObjectNode(object_.kind, object_.id) : nullptr;
}

void ObjectCommandSet::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Deferred([this] { Clear(); })) return;
  state_ = kNone;
  object_ = {};
  Unbind();
  Tell();
}

// The objects are not kept here; RunForSelection asks the owner for them when a command runs.
void ObjectCommandSet::SetMultiple() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Deferred([this] { SetMultiple(); })) return;
  state_ = kMultiple;
  object_ = {};
  Unbind();
  Tell();
}

// Ends in one of three states: no kind or a zero id clears the set, a signal is bound to its value
// (kValue), and anything else stays a plain object (kObject).
void ObjectCommandSet::SetObject(model::RowRef object) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (Deferred([this, object] { SetObject(object); })) return;
  if (object.kind == model::TABLE_NONE || object.id == 0) {
    Clear();
    return;
  }
  state_ = kObject;
  object_ = object;
  Unbind();
  if (IsSignal(object.kind)) {
    const model::ConfigStore* store = parts_.config_store;
    try {
      // A missing store takes the same path as a name that cannot be resolved: the catch below
      // clears the set.
      if (!store) throw std::runtime_error("no configuration");
      auto link = std::make_unique<model::ItemLink>();
      link->Resolve(parts_.metrix_data, store->FormatObjectPath(object.kind, object.id, false));
      link->set_listener(this);
      // Stored only after Resolve has succeeded, so a failure never leaves a half-opened link in
      // link_.
      link_ = std::move(link);
      state_ = kValue;
    } catch (const std::exception&) {
      // An object whose value cannot be opened offers nothing.
      Clear();
      // Clear has already told the owner; going on would tell it twice.
      return;
    }
  }
  Tell();
}

void ObjectCommandSet::SetFromRef(const model::ItemLink& link) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (held_) {
    // The caller's link may be gone by Release, so a copy is kept. It is shared because
    // std::function needs a callable that can be copied.
    auto held = std::make_shared<model::ItemLink>(link);
    Deferred([this, held] { SetFromRef(*held); });
    return;
  }
  if (!link.source()) {
    Clear();
    return;
  }
  // Copied before the old link goes: the view may hand back this set's own.
  auto copy = std::make_unique<model::ItemLink>(link);
  copy->set_listener(this);
  link_ = std::move(copy);
  state_ = kValue;
  // A source may belong to no configured object; the kind is then TABLE_NONE while the value stays
  // bound, and Run passes such commands to RunForItem.
  object_ = link_->source()->GetRowRef();
  Tell();
}

// Refreshes object_ when the item's configuration changes. Only the 0x2 bit matters: a mask of 0x3
// passes, 0x1 is ignored.
void ObjectCommandSet::OnChange(model::ItemLink* link, uint32_t mask) {
  if (!(mask & kChangeConfiguration) || !owner_ || !link->source()) return;
  object_ = link->source()->GetRowRef();
  Tell();
}

// Untyped because the record depends on the kind; callers must check IsSignal before reading it as
// a TagRecord. Null when no value is bound or its table or row is not found.
const void* ObjectCommandSet::GetItemRow() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (state_ != kValue || !bound()) return nullptr;
  const model::RowRef ref = link_->source()->GetRowRef();
  const model::ConfigTable* table = FindObjectTable(parts_.config_store, ref.kind);
  return table ? table->FindRow(ref.id) : nullptr;
}

// Both link commands make the same kind and differ only in the protocol field. Other ids carry the
// kind as their distance from kCreateCommandBase.
uint8_t ObjectCommandSet::CreatedKind(int32_t command_id) const {
  uint8_t kind = model::TABLE_NONE;
  if (command_id == app::kIec101LinkCommand || command_id == app::kIec104LinkCommand)
    kind = model::TABLE_IEC_LINK;
  else if (command_id >= app::kFirstCreateCommand && command_id <= kCreateLastType)
    kind = static_cast<uint8_t>(command_id - app::kCreateCommandBase);
  // A kind without a table in the store cannot be created, so it counts as none.
  if (kind == model::TABLE_NONE || !FindObjectTable(parts_.config_store, kind))
    return model::TABLE_NONE;
  return kind;
}

// Tries the creation node first, then the object's own node, for views whose current node cannot
// take the kind or that have none.
bool ObjectCommandSet::CanCreate(int32_t command_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!CanConfigure(parts_)) return false;
  const uint8_t kind = CreatedKind(command_id);
  if (kind == model::TABLE_NONE) return false;
  if (const model::ObjectTreeNode* node = CreationNode(); node && node->CanContain(kind))
    return true;
  // While held, CreationNode has already looked up the object's own node, so there is no second
  // place to try.
  if (held_) return false;
  const model::ConfigStore* store = parts_.config_store;
  const model::ObjectTreeNode* own =
      store && object_.kind != model::TABLE_NONE ? store->FindObjectNode(object_.kind, object_.id)
                                                 : nullptr;
  return own && own->CanContain(kind);
}

void ObjectCommandSet::CreateObject(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!CanConfigure(parts_)) return;
  const uint8_t kind = CreatedKind(command_id);
  const model::ConfigTable* table = FindObjectTable(parts_.config_store, kind);
  if (!table) return;
  const model::ObjectTreeNode* node = CreationNode();
  // Held on an object gone meanwhile: nothing is made in the place of it.
  if (!node && held_) return;
  // The node decides the parent; the object's id serves only when the view has no current node.
  const int32_t parent_id = node ? node->ref().id : object_.id;

  model::FieldValueList values(table->type());
  values.SetText(model::FIELD_NAME, parts_.config_store->GetTypeDisplayName(kind));
  // Kinds without a parent field get only their name, preset to the type's display name.
  if (table->type().FindField(model::FIELD_PARENT))
    values.SetValue<int32_t>(model::FIELD_PARENT, parent_id);
  if (command_id == app::kIec101LinkCommand || command_id == app::kIec104LinkCommand)
    values.SetValue<uint8_t>(kFieldProtocol, command_id == app::kIec101LinkCommand ? 1 : 0);
  // The row is inserted through the edit history, so without one the command has no effect.
  if (parts_.edit_history) parts_.edit_history->RecordInsertRows(table->kind(), values.values());
}

// Answers whether a command belongs in the menu at all; IsCommandEnabled decides separately
// whether it can be chosen. Rights, kind, bound value and available parts are weighed here.
bool ObjectCommandSet::Offers(int32_t id) const {
  const bool value = state_ == kValue && bound();
  const uint8_t kind = object_.kind;
  switch (id) {
    case app::kAcknowledgeCommand:
    case app::kValuesCommand:
    case app::kOpenEventsCommand:
    case app::kGroupTableCommand:
      return value;
    case app::kSchemeCommand:
      return value && parts_.scheme_opener;
    case app::kControlCommand:
    case app::kManualInputCommand:
    case app::kRemoveLockCommand:
    case app::kPollDeviceCommand:
    case app::kSyncClockCommand:
      // Needs a bound value whose row is found in the configuration, not just a selected object.
      return CanControl(parts_) && GetItemRow();
    case app::kSetpointsCommand:
      return CanControl(parts_) && kind == model::TABLE_TIT;
    case app::kParametersCommand:
      return CanConfigure(parts_) && kind != model::TABLE_NONE;
    case app::kElementParametersCommand: {
      if (!CanConfigure(parts_) || kind == model::TABLE_NONE) return false;
      const model::ConfigStore* store = parts_.config_store;
      const model::ObjectTreeNode* node = store ? store->FindObjectNode(kind, object_.id) : nullptr;
      // Offered only where the object's tree lets its kind have children whose parameters a table
      // could show.
      return node && node->tree()->CanHaveChildren(kind);
    }
    case app::kGraphCommand:
    case app::kTableCommand:
    case app::kOpenSummaryCommand:
    case app::kEventsCommand:
      // A multiple selection has an empty object_, so its state is tested by itself. These four
      // commands are the ones RunForSelection accepts; keep the two lists in step.
      return state_ == kMultiple || value || kind == model::TABLE_GROUP;
    case app::kWatchCommand:
      return model::IsDeviceKind(kind);
    case app::kSetPasswordCommand:
      return CanConfigure(parts_) && kind == model::TABLE_USER;
    case app::kEnableCommand:
    case app::kDisableCommand: {
      const model::ConfigTable* table = FindObjectTable(parts_.config_store, kind);
      // Kinds whose records lack the disabled field get neither command.
      return CanConfigure(parts_) && table && table->type().FindField(model::FIELD_DISABLED);
    }
    case app::kTransmissionCommand:
      return CanConfigure(parts_) && kind == model::TABLE_IEC_DEV;
    case app::kServiceObjectsCommand:
    case app::kObjectSeriesCommand:
      return CanCreate(app::kFirstCreateCommand);
    case app::kMetricsCommand: {
      if (!parts_.metrics_table_opener || !owner_) return false;
      const model::ObjectTreeNode* node = CreationNode();
      const model::ConfigStore* store = parts_.config_store;
      // The metrics table is offered only on nodes of the TABLE_SUBS tree, compared by the tree's
      // identity.
      return node && store && node->tree() == store->FindTree(model::TABLE_SUBS);
    }
    case app::kIec101LinkCommand:
    case app::kIec104LinkCommand:
      return CanCreate(id);
    default:
      return id >= app::kFirstCreateCommand && id <= app::kLastCreateCommand && CanCreate(id);
  }
}

app::CommandTarget* ObjectCommandSet::FindCommandTarget(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Held on an object gone meanwhile, what the menu offered stays offered
  // and enabled: run, it tells so.
  if (HeldGone()) return held_offers_.contains(command_id) ? this : nullptr;
  return Offers(command_id) ? this : nullptr;
}

bool ObjectCommandSet::IsCommandEnabled(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (HeldGone()) return true;
  switch (command_id) {
    case app::kAcknowledgeCommand: {
      const model::EventState* events =
          bound() ? link_->source()->GetEventState(parts_.event_manager) : nullptr;
      // There must be events to acknowledge; without a bound value there are none.
      return events && events->has_events();
    }
    case app::kControlCommand:
    case app::kRemoveLockCommand: {
      const auto* row = static_cast<const model::TagRecord*>(GetItemRow());
      // The cast above is read only once the kind is known to be a signal.
      if (!row || !IsSignal(link_->source()->GetRowRef().kind)) return false;
      // Control needs a non-empty control item, lock removal a lock that is set.
      return command_id == app::kControlCommand ? !row->control_item.raw().empty()
                                                : row->locked != 0;
    }
    case app::kEnableCommand:
      // A missing object has no flag to read, so enabling and disabling both stay available and
      // Run reports the loss. Otherwise exactly one is enabled: for a disabled object, this one.
      return ObjectGone() || IsObjectDisabled(parts_.config_store, object_);
    case app::kDisableCommand:
      return ObjectGone() || !IsObjectDisabled(parts_.config_store, object_);
    default:
      return true;
  }
}

bool ObjectCommandSet::IsCommandChecked(int32_t) { return false; }

// Exceptions from the handlers stop here and become a warning box titled with the command's
// caption, so a handler may simply throw its message.
void ObjectCommandSet::OnCommand(int32_t command_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  try {
    Run(command_id);
  } catch (const std::exception& e) {
    const app::CommandEntry* entry = app::CommandTable::Instance().Find(command_id);
    app::ShowWarningBox(e.what(), entry ? entry->caption : "Ошибка");
  }
}

// The order of the checks matters. A multiple selection has no single object and leaves first; a
// deleted object is reported before anything acts on it; creation and metrics come before the test
// for an empty object, since they can work from the tree node alone.
void ObjectCommandSet::Run(int32_t id) {
  if (state_ == kMultiple) {
    RunForSelection(id);
    return;
  }
  const app::CommandEntry* entry = app::CommandTable::Instance().Find(id);
  std::string action = entry ? entry->caption : "Команда";
  // The menu's dots do not belong in a message: "Параметры..." becomes "Параметры".
  if (action.ends_with("...")) action.resize(action.size() - 3);
  if (app::TellIfObjectGone(parts_.config_store, object_, action)) return;
  if (id == app::kSetPasswordCommand) {
    if (object_.kind != model::TABLE_USER || object_.id == 0) return;
    if (const auto& change = parts_.dialogs.change_password) {
      // The callback copies the registry and log pointers instead of capturing the set, so the
      // result can arrive after the set is gone. Both pointed-to objects must still exist then.
      change(object_.id, [registry = parts_.command_registry,
                          log = parts_.local_event_log](base::StatusCode result) {
        if (registry != nullptr) registry->Report(log, u"Задать пароль", result);
      });
    }
    return;
  }
  // These act on the view's tree node as much as on its object.
  if (id == app::kIec101LinkCommand || id == app::kIec104LinkCommand ||
      (id >= app::kFirstCreateCommand && id <= app::kLastCreateCommand)) {
    CreateObject(id);
    return;
  }
  if (id == app::kMetricsCommand) {
    if (parts_.metrics_table_opener && owner_)
      parts_.metrics_table_opener(site_, CreationNode());
    return;
  }
  // A bound value without a configured object can still open windows by its name.
  if (object_.kind == model::TABLE_NONE) {
    if (bound()) RunForItem(id);
    return;
  }
  // Commands from the table are finished here, so the switch below needs no cases for them.
  if (const OpenCommand* open = FindOpenCommand(id)) {
    OpenObjectWindow(parts_.config_store, site_, object_, open->window_type, open->expand);
    return;
  }
  const uint8_t kind = object_.kind;
  switch (id) {
    case app::kAcknowledgeCommand:
      if (model::EventManager* manager = parts_.event_manager) manager->AcknowledgeItem(object_);
      return;
    case app::kControlCommand:
    case app::kManualInputCommand:
      // One function serves both commands; the last argument is true for manual input.
      OpenManualInput(parts_.config_store, parts_.metrix_data, parts_.dialogs, object_,
                      id == app::kManualInputCommand);
      return;
    case app::kRemoveLockCommand:
      RemoveObjectLock(parts_.metrix_proxy, object_, parts_.command_registry,
                       parts_.local_event_log);
      return;
    case app::kSetpointsCommand: {
      const model::ConfigTable* table = FindObjectTable(parts_.config_store, model::TABLE_TIT);
      // Reaches the user as a warning through OnCommand, while a missing row below simply ends the
      // command.
      if (!table) throw std::runtime_error("Table doesn't exist");
      const auto* row = table->Find<model::TitRecord>(object_.id);
      if (row && parts_.dialogs.setpoint) parts_.dialogs.setpoint(*row);
      return;
    }
    case app::kSchemeCommand:
      if (bound() && parts_.scheme_opener) parts_.scheme_opener(site_, *link_);
      return;
    case app::kEventsCommand:
    case app::kOpenEventsCommand:
      // Both commands open the journal; kEventsCommand limits it to current events.
      OpenJournal(id == app::kEventsCommand);
      return;
    case app::kGroupTableCommand:
      OpenGroupWindow(parts_.config_store, site_, object_, kValueTableWindow);
      return;
    case app::kPollDeviceCommand:
    case app::kSyncClockCommand: {
      // Offers accepts any bound row, but only signal rows may be read as a TagRecord, so other
      // kinds end here.
      if (!IsSignal(kind)) return;
      const model::ConfigTable* table = FindObjectTable(parts_.config_store, kind);
      const auto* row =
          static_cast<const model::TagRecord*>(table ? table->FindRow(object_.id) : nullptr);
      if (!row) return;
      // The operation is addressed through the signal's c1_item rather than its own id; the
      // registry is passed along with the log for the outcome.
      SendDeviceOperation(parts_.metrix_proxy, row->c1_item.Get(),
                          id == app::kPollDeviceCommand ? kPollCode : kSyncClockCode, {},
                          parts_.command_registry, parts_.local_event_log);
      return;
    }
    case app::kEnableCommand:
    case app::kDisableCommand:
      if (parts_.edit_history)
        SetObjectDisabled(parts_.config_store, *parts_.edit_history, object_,
                          id == app::kDisableCommand);
      return;
    case app::kServiceObjectsCommand:
    case app::kObjectSeriesCommand: {
      // The offer depends only on what the node can contain, so the group is checked again before
      // its id is used.
      if (kind != model::TABLE_GROUP) return;
      const ObjectDialogs& dialogs = parts_.dialogs;
      const auto& run =
          id == app::kServiceObjectsCommand ? dialogs.service_objects : dialogs.object_series;
      if (run) run(object_.id);
      return;
    }
    default:
      return;
  }
}

// The first test also guards the lookup below: the journal command is not in kOpenCommands and
// gets its window type directly, while the other three are found there.
void ObjectCommandSet::RunForSelection(int32_t id) {
  if (id != app::kGraphCommand && id != app::kTableCommand && id != app::kOpenSummaryCommand &&
      id != app::kEventsCommand)
    return;
  if (!owner_) return;
  ObjectSet objects;
  std::string title;
  owner_->GetCommandSelection(&objects, &title);
  OpenObjectsWindow(parts_.config_store, site_, objects,
                    id == app::kEventsCommand ? kJournalWindow : FindOpenCommand(id)->window_type,
                    title);
}

// The caller must have checked bound(), since link_ is used directly. A link without a name is
// opened by its source's text.
void ObjectCommandSet::RunForItem(int32_t id) {
  if (id != app::kValuesCommand && id != app::kGraphCommand && id != app::kTableCommand &&
      id != app::kOpenSummaryCommand)
    return;
  const std::string& name = link_->name();
  OpenItemWindow(site_, name.empty() ? link_->source()->GetText(false) : name,
                 FindOpenCommand(id)->window_type);
}

void ObjectCommandSet::OpenJournal(bool current_only) {
  const uint8_t kind = object_.kind;
  // Only signals and groups have a journal here; for other kinds nothing opens.
  if (!IsSignal(kind) && kind != model::TABLE_GROUP) return;
  app::WindowDescriptor descriptor =
      BuildObjectWindow(parts_.config_store, object_, kJournalWindow, true);
  if (current_only) descriptor.AddSection("Window").SetValue("mode", "Current");
  if (site_ != nullptr) site_->OpenWindow(descriptor, true);
}

// Packs the object for dragging. Null without a single object, which includes a multiple
// selection, as SetMultiple empties object_.
base::RefPtr<ui::DataObject> ObjectCommandSet::CreateDataObject() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (object_.kind == model::TABLE_NONE) return nullptr;
  base::RefPtr<ui::DataObject> data = ui::DataObject::Create();
  app::SetDraggedObject(data.get(), object_);
  return data;
}

}  // namespace views

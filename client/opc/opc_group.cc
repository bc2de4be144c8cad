/*
 * Carries item values from the data model to OPC callbacks. AddItem resolves an item id into a
 * link, stores it under a server handle and makes the group its listener; from then on OnChange
 * finds the item by its link and QueueChange copies the current value into queue_. An entry put
 * into an empty queue posts DeliverChanges, which takes the whole queue to the sinks connected at
 * that moment. items_ owns the links and items_by_link_ points into it, so the two maps must
 * change together.
 */
#include "client/opc/opc_group.h"

#include <new>
#include <stdexcept>

#include "client/link/link_values.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"
#include "common/model/item_formula.h"

namespace opc {
namespace {

// True when an item id of one name plainly names no object of the
// configuration. A kind and an id are checked against the schema at once; the
// row, and an alias, only once the configuration has loaded (before that an
// alias cannot be told from nothing). Formulas and device channel paths
// ("{...}") are left to their items.
bool NamesNoObject(model::ConfigStore* store, std::string_view text) {
  // With no store there is nothing to check against, so the id goes on to Resolve.
  if (store == nullptr) return false;
  model::ItemFormula formula;
  try {
    formula.Compile(text);
  } catch (...) {
    return false;  // Resolve refuses it with its own code
  }
  if (!formula.IsSingleVariable()) return false;
  const std::string& name = formula.variables()[0].name;
  if (name.starts_with('{')) return false;
  // The part after '!' does not belong to the object path: "TIT.99!Quality" is checked as
  // "TIT.99". Without a '!' find gives npos and substr keeps the whole name.
  const std::string_view path = std::string_view(name).substr(0, name.find('!'));
  const model::RowRef ref = store->ParseObjectPath(path);
  // A name with a dot cannot be an alias still to be loaded, so a null ref is final: "NOPE.1" is
  // refused already, while "NOALIAS" passes for now.
  if (!store->loaded()) return ref.is_null() && path.find('.') != std::string_view::npos;
  if (ref.is_null()) return true;
  const model::ConfigTable* table = store->schema().FindTable(static_cast<uint8_t>(ref.kind));
  return table == nullptr || table->FindRow(ref.id) == nullptr;
}

}  // namespace

Variant MakeOpcValue(double value, bool discrete) {
  // Tested before `discrete`, so that a discrete item without a value stays empty instead of
  // turning into a boolean.
  if (model::IsNoValue(value)) return Variant::Empty();
  if (discrete) return Variant::Bool(value != 0);
  return Variant::Double(value);
}

uint16_t MakeOpcQuality(uint32_t qualifier) {
  return (qualifier & model::QUALITY_UNUSABLE_MASK) != 0 ? OPC_QUALITY_BAD : OPC_QUALITY_GOOD;
}

// A missing value replaces only a good quality: with no qualifier bits set the result is 0x20,
// with STALE it stays 0x00.
void MakeOpcChange(const model::TVQ& tvq, bool discrete, Variant* value, uint16_t* quality) {
  *value = MakeOpcValue(tvq.value, discrete);
  *quality = MakeOpcQuality(tvq.qualifier);
  // Nothing known yet is not a good value.
  if (value->type == VT_EMPTY && *quality == OPC_QUALITY_GOOD)
    *quality = OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
}

Result CreateOpcGroup(AddressSpaceBrowser::StoreSource store, model::MetrixData* metrix_data,
                      base::RefPtr<OpcGroup>* out) {
  if (out == nullptr) return E_POINTER;
  // Cleared before the later checks, so a refused call leaves null and not the caller's old group.
  out->reset();
  if (ObjectsStopped()) return CO_E_SERVER_STOPPING;
  try {
    *out = base::RefPtr<OpcGroup>(new OpcGroup(std::move(store), metrix_data));
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

OpcGroup::OpcGroup(AddressSpaceBrowser::StoreSource store, model::MetrixData* metrix_data)
    : SinglePointContainer(this, ids::kOpcDataCallback),
      store_(std::move(store)),
      metrix_data_(metrix_data) {}

OpcGroup::~OpcGroup() {
  queue_.clear();
  items_by_link_.clear();
  items_.clear();
}

std::vector<Guid> OpcGroup::InterfaceIds() const {
  return {ids::kUnknown, ids::kOpcItemMgt, ids::kConnectionPointContainer};
}

void OpcGroup::Init(const std::u16string& name, uint32_t client_group_handle) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  name_ = name;
  client_group_handle_ = client_group_handle;
}

// Changes still queued are left alone; the pending DeliverChanges takes them out and drops them on
// seeing the flag. A second call finds empty maps and alters nothing.
void OpcGroup::MarkDeleted() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  deleted_ = true;
  items_by_link_.clear();
  items_.clear();
}

Result OpcGroup::AddItems(const std::vector<OpcItemDef>& items, std::vector<OpcItemResult>* results,
                          std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (results) results->clear();
  if (errors) errors->clear();
  if (deleted_) return E_FAIL;
  if (results == nullptr || errors == nullptr) return E_INVALIDARG;
  try {
    results->resize(items.size());
    errors->resize(items.size());
  } catch (const std::bad_alloc&) {
    results->clear();
    errors->clear();
    return E_OUTOFMEMORY;
  }
  bool all_ok = true;
  // A refused item does not stop the ones after it. S_FALSE tells the caller to look through the
  // errors; an empty list gives S_OK.
  for (size_t i = 0; i < items.size(); ++i) {
    (*errors)[i] = AddItem(items[i], &(*results)[i]);
    all_ok = all_ok && (*errors)[i] == S_OK;
  }
  return all_ok ? S_OK : S_FALSE;
}

// Whatever can refuse the item by a code comes before the maps are touched, so a refused item uses
// up no handle: good, bad, good in a new group gives handles 0 and 1 to the good ones.
Result OpcGroup::AddItem(const OpcItemDef& item, OpcItemResult* result) {
  *result = OpcItemResult{};
  if (!item.item_id) return E_INVALIDARG;
  auto link = std::make_unique<model::ItemLink>();
  try {
    const std::string text = base::WideToNarrow(*item.item_id);
    if (NamesNoObject(store_ ? store_() : nullptr, text)) return OPC_E_UNKNOWNITEMID;
    link->Resolve(metrix_data_, text);
  } catch (const std::exception&) {
    return E_FAIL;
  } catch (base::StatusCode) {
    return E_FAIL;
  }
  // Handles count upward and a freed one is not reused at once: with 0 and 1 given out and 0
  // removed, the next is still 2. The loop matters after the 32-bit counter wraps, when low
  // handles may be in use.
  uint32_t handle = next_item_handle_;
  while (items_.count(handle)) ++handle;
  next_item_handle_ = handle + 1;
  OpcItem& stored = items_[handle];
  stored.client_handle = item.client_handle;
  stored.link = std::move(link);
  stored.link->set_listener(this);
  // std::map does not move its elements, so this pointer holds until the item is erased.
  items_by_link_[stored.link.get()] = &stored;
  result->server_handle = handle;
  result->access_rights = OPC_READABLE;
  // The current value is queued at once, so the client hears of the item without waiting for a
  // change.
  QueueChange(stored);
  return S_OK;
}

Result OpcGroup::ValidateItems(const std::vector<OpcItemDef>* items, bool,
                               std::vector<OpcItemResult>* results, std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (results) results->clear();
  if (errors) errors->clear();
  if (deleted_) return E_FAIL;
  if (items == nullptr || results == nullptr || errors == nullptr) return E_INVALIDARG;
  return E_NOTIMPL;
}

Result OpcGroup::RemoveItems(const std::vector<uint32_t>* server_handles,
                             std::vector<Result>* errors) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (errors) errors->clear();
  if (deleted_) return E_FAIL;
  if (server_handles == nullptr || errors == nullptr) return E_INVALIDARG;
  errors->resize(server_handles->size());
  bool all_ok = true;
  for (size_t i = 0; i < server_handles->size(); ++i) {
    auto it = items_.find((*server_handles)[i]);
    if (it == items_.end()) {
      (*errors)[i] = E_FAIL;
      all_ok = false;
      continue;
    }
    // The index entry goes first, because its key is read from the item that the next erase
    // destroys. A handle listed twice gets S_OK and then E_FAIL.
    items_by_link_.erase(it->second.link.get());
    items_.erase(it);
    (*errors)[i] = S_OK;
  }
  return all_ok ? S_OK : S_FALSE;
}

Result OpcGroup::SetActiveState() { return E_NOTIMPL; }
Result OpcGroup::SetClientHandles() { return E_NOTIMPL; }
Result OpcGroup::SetDatatypes() { return E_NOTIMPL; }
Result OpcGroup::CreateEnumerator() { return E_NOTIMPL; }

// The mask is not looked at: whatever changed, the whole current record is queued.
void OpcGroup::OnChange(model::ItemLink* link, uint32_t) {
  auto it = items_by_link_.find(link);
  if (it != items_by_link_.end()) QueueChange(*it->second);
}

void OpcGroup::QueueChange(const OpcItem& item) {
  if (deleted_) return;
  DataCallback::Change change;
  const model::TVQ tvq = item.link->SourceValue();
  change.client_handle = item.client_handle;
  MakeOpcChange(tvq, client::IsDiscrete(*item.link), &change.value, &change.quality);
  change.timestamp = tvq.time;
  queue_.push_back(std::move(change));
  // With more than one entry a delivery is already posted and will take this change along.
  if (queue_.size() != 1) return;
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  // An entry left behind here would keep the size from being one again, and no later change would
  // post a delivery.
  if (loop == nullptr) {
    queue_.clear();  // nothing could deliver it
    return;
  }
  loop->PostCallback<OpcGroup>(base::RefPtr<OpcGroup>(this),
                               [](OpcGroup* group) { group->DeliverChanges(); });
}

void OpcGroup::DeliverChanges() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<DataCallback::Change> changes;
  // Emptied before the sinks are called, so a change queued during a callback posts a delivery of
  // its own and the batch being handed out does not grow.
  changes.swap(queue_);
  if (deleted_) return;
  std::vector<std::pair<uint32_t, base::RefPtr<OpcObject>>> sinks;
  // The list holds a reference to each sink, which keeps a sink alive even if it is unadvised
  // during the calls.
  point()->EnumConnections(&sinks);
  if (sinks.empty() || changes.empty()) return;
  Result master_quality = S_OK, master_error = S_OK;
  for (const auto& change : changes) {
    // Waiting (0x20) is below good (0xC0) just as bad (0x00) is, so one item without a value makes
    // the master quality of the batch S_FALSE.
    if (change.quality < OPC_QUALITY_GOOD) master_quality = S_FALSE;
    if (change.error != S_OK) master_error = S_FALSE;
  }
  for (const auto& [cookie, sink] : sinks) {
    // A sink unadvised by an earlier one's call is passed over.
    if (point()->SinkAt(cookie) != sink.get()) continue;
    if (auto* callback = dynamic_cast<DataCallback*>(sink.get()))
      callback->OnDataChange(0, client_group_handle_, master_quality, master_error, changes);
  }
}

}  // namespace opc

/*
 * Serves OPC DA clients through two interfaces on one object: a table of groups keyed by server
 * handle, and a browse position that moves through the address space. Three free functions carry
 * the browsing rules and take the position as a parameter, so OpcServer passes its own position_
 * and keeps only the state. ChangeBrowsePosition sets the place from which later BrowseOPCItemIDs
 * and GetItemID calls read. Groups share the server's store source and data pointer, and are
 * marked deleted before the table lets go of them.
 */
#include "client/opc/opc_server.h"

#include "common/base/string_util.h"

namespace opc {

// Each move is worked out in a local string and copied to *position only at the end, so a failed
// move leaves the caller where it was.
Result ChangePosition(const AddressSpaceBrowser& browser, uint32_t direction,
                      const std::optional<std::u16string>& text, std::u16string* position) {
  std::u16string moved;
  switch (direction) {
    case OPC_BROWSE_UP:
      if (!browser.MoveUp(*position, &moved)) return E_FAIL;
      break;
    case OPC_BROWSE_DOWN:
      if (!text) return E_INVALIDARG;
      if (!browser.MoveDown(*position, *text, &moved)) return E_FAIL;
      break;
    case OPC_BROWSE_TO:
      if (!text) return E_INVALIDARG;
      // A full path is tried before a listed name, so a text that is both is taken as the path.
      // The empty text passes here as the root.
      if (browser.IsValidPosition(*text)) {
        moved = *text;
        break;
      }
      // A browse name listed at the position is accepted too: the listings
      // hand out names, not paths.
      if (!browser.MoveDown(*position, *text, &moved)) return E_FAIL;
      break;
    default:
      return E_INVALIDARG;
  }
  *position = std::move(moved);
  return S_OK;
}

// The id is the path MoveDown would reach, but the position is const and stays put. *item_id is
// cleared before the name is checked, so no failure past the null check leaves an old id behind.
Result ChildItemId(const AddressSpaceBrowser& browser, const std::u16string& position,
                   const std::optional<std::u16string>& name,
                   std::optional<std::u16string>* item_id) {
  if (item_id == nullptr) return E_INVALIDARG;
  item_id->reset();
  if (!name) return E_INVALIDARG;
  std::u16string path;
  if (!browser.MoveDown(position, *name, &path)) return E_FAIL;
  *item_id = std::move(path);
  return S_OK;
}

Result ListAt(const AddressSpaceBrowser& browser, const std::u16string& position, Listing listing,
              base::RefPtr<OpcObject>* out) {
  std::vector<std::u16string> texts;
  const bool listed = listing == Listing::kFlat
                          ? browser.ListFlat(position, &texts)
                          : browser.ListChildren(position, listing == Listing::kBranches, &texts);
  // A position that names nothing fails here; a valid position with no entries goes on and yields
  // S_FALSE with an empty enumerator.
  if (!listed) return E_FAIL;
  return MakeStringEnumerator(std::move(texts), out);
}

// The browser is built from the member store_, because the parameter has been moved from by then.
// This relies on store_ being declared before browser_.
OpcServer::OpcServer(AddressSpaceBrowser::StoreSource store, model::MetrixData* metrix_data)
    : store_(std::move(store)),
      metrix_data_(metrix_data),
      browser_(std::make_unique<AddressSpaceBrowser>(store_)) {}

// Clients may still hold references to groups, so dropping the table's references need not destroy
// them. Marking them first makes such survivors refuse further work.
OpcServer::~OpcServer() {
  for (auto& [handle, group] : groups_) group->MarkDeleted();
  groups_.clear();
}

std::vector<Guid> OpcServer::InterfaceIds() const {
  return {ids::kUnknown, ids::kOpcServer, ids::kOpcBrowseServerAddressSpace};
}

size_t OpcServer::item_count() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  size_t count = 0;
  for (const auto& [handle, group] : groups_) count += group->item_count();
  return count;
}

Result OpcServer::AddGroup(const std::optional<std::u16string>& name, bool,
                           uint32_t requested_update_rate, uint32_t client_group,
                           std::optional<int32_t>, std::optional<float>, uint32_t,
                           const Guid& iid, AddGroupResult* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_INVALIDARG;
  auto taken = [this](const std::u16string& text) {
    for (const auto& [handle, group] : groups_)
      if (group->name() == text) return true;
    return false;
  };
  // A given name must be free, compared exactly. Without one the lowest free number is used: with
  // Group1 and Group3 present the next is Group2, then Group4.
  std::u16string group_name;
  if (name && !name->empty()) {
    if (taken(*name)) return E_FAIL;
    group_name = *name;
  } else {
    for (uint32_t n = 1;; ++n) {
      group_name = base::WStringPrintf("Group%u", n);
      if (!taken(group_name)) break;
    }
  }
  base::RefPtr<OpcGroup> group;
  if (Result result = CreateOpcGroup(store_, metrix_data_, &group); Failed(result)) return result;
  group->Init(group_name, client_group);
  base::RefPtr<OpcObject> answered;
  // The interface is asked for before a handle is assigned, so a refused group is released on
  // return and uses up no handle.
  if (Result result = group->QueryInterface(iid, &answered); Failed(result)) return result;
  // Handles count up from 0, and a removed one is not handed out again at once: after 0 and 1,
  // removing 0 still gives 2. The search for a free handle matters once the counter wraps past the
  // 32-bit maximum.
  uint32_t handle = next_group_handle_;
  while (groups_.count(handle)) ++handle;
  next_group_handle_ = handle + 1;
  groups_[handle] = group;
  out->server_group = handle;
  out->revised_update_rate = group->revised_update_rate();
  out->group = answered;
  // OPC_S_UNSUPPORTEDRATE is a positive code, so Failed() is false for it and the group exists.
  // Callers must read revised_update_rate.
  return requested_update_rate == 0 ? S_OK : OPC_S_UNSUPPORTEDRATE;
}

Result OpcServer::GetErrorString() { return E_NOTIMPL; }

Result OpcServer::GetGroupByName(const std::optional<std::u16string>& name, const Guid& iid,
                                 base::RefPtr<OpcObject>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr || !name) return E_INVALIDARG;
  out->reset();
  for (const auto& [handle, group] : groups_)
    if (group->name() == *name) return group->QueryInterface(iid, out);
  return E_FAIL;
}

Result OpcServer::GetStatus() { return E_NOTIMPL; }

Result OpcServer::RemoveGroup(uint32_t server_group, bool) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = groups_.find(server_group);
  if (it == groups_.end()) return E_FAIL;
  // Marked before erasing, since a client's reference can outlive the table's.
  it->second->MarkDeleted();
  groups_.erase(it);
  return S_OK;
}

Result OpcServer::CreateGroupEnumerator() { return E_NOTIMPL; }

Result OpcServer::QueryOrganization(uint32_t* name_space_type) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (name_space_type == nullptr) return E_INVALIDARG;
  *name_space_type = OPC_NS_HIERARCHIAL;
  return S_OK;
}

Result OpcServer::ChangeBrowsePosition(uint32_t direction,
                                       const std::optional<std::u16string>& text) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ChangePosition(*browser_, direction, text, &position_);
}

Result OpcServer::BrowseOPCItemIDs(uint32_t filter_type,
                                   const std::optional<std::u16string>& criteria,
                                   uint16_t data_type_filter, uint32_t access_rights_filter,
                                   base::RefPtr<OpcObject>* out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_INVALIDARG;
  // Null and empty criteria both mean no filter. This check comes before the filter type is looked
  // at, so a pattern with an unknown type answers OPC_E_INVALIDFILTER.
  if (criteria && !criteria->empty()) return OPC_E_INVALIDFILTER;
  if (data_type_filter != VT_EMPTY || access_rights_filter != 0) return E_FAIL;
  switch (filter_type) {
    case OPC_BRANCH:
      return ListAt(*browser_, position_, Listing::kBranches, out);
    case OPC_LEAF:
      return ListAt(*browser_, position_, Listing::kLeaves, out);
    case OPC_FLAT:
      return ListAt(*browser_, position_, Listing::kFlat, out);
    default:
      return E_INVALIDARG;
  }
}

Result OpcServer::GetItemID(const std::optional<std::u16string>& item_data_id,
                            std::optional<std::u16string>* item_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return ChildItemId(*browser_, position_, item_data_id, item_id);
}

Result OpcServer::BrowseAccessPaths() { return E_NOTIMPL; }

}  // namespace opc

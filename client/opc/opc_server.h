// The OPC DA server object: its groups by server handle, and the browse
// position over the configured objects.
//
// Thread contract: the thread that owns the data model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/opc/address_space_browser.h"
#include "client/opc/opc_group.h"
#include "client/opc/opc_object.h"
#include "common/base/sequence_checker.h"

namespace opc {

// OPCNAMESPACETYPE, OPCBROWSEDIRECTION, OPCBROWSETYPE.
inline constexpr uint32_t OPC_NS_HIERARCHIAL = 1;
inline constexpr uint32_t OPC_NS_FLAT = 2;
inline constexpr uint32_t OPC_BROWSE_UP = 1;
inline constexpr uint32_t OPC_BROWSE_DOWN = 2;
inline constexpr uint32_t OPC_BROWSE_TO = 3;
inline constexpr uint32_t OPC_BRANCH = 1;
inline constexpr uint32_t OPC_LEAF = 2;
inline constexpr uint32_t OPC_FLAT = 3;

class OpcServer : public OpcObject {
 public:
  // The browser and the groups read the store the source gives; the groups
  // open their items through `metrix_data` (not owned; null: no item opens).
  OpcServer(AddressSpaceBrowser::StoreSource store, model::MetrixData* metrix_data);

  std::vector<Guid> InterfaceIds() const override;

  // IOPCServer, in the published order. A null text is an absent optional.
  struct AddGroupResult {
    uint32_t server_group = 0;
    uint32_t revised_update_rate = 0;
    base::RefPtr<OpcObject> group;
  };
  Result AddGroup(const std::optional<std::u16string>& name, bool active,
                  uint32_t requested_update_rate, uint32_t client_group,
                  std::optional<int32_t> time_bias, std::optional<float> percent_deadband,
                  uint32_t lcid, const Guid& iid, AddGroupResult* out);
  Result GetErrorString();
  Result GetGroupByName(const std::optional<std::u16string>& name, const Guid& iid,
                        base::RefPtr<OpcObject>* out);
  Result GetStatus();
  Result RemoveGroup(uint32_t server_group, bool force);
  Result CreateGroupEnumerator();

  // IOPCBrowseServerAddressSpace.
  Result QueryOrganization(uint32_t* name_space_type);
  Result ChangeBrowsePosition(uint32_t direction, const std::optional<std::u16string>& text);
  Result BrowseOPCItemIDs(uint32_t filter_type, const std::optional<std::u16string>& criteria,
                          uint16_t data_type_filter, uint32_t access_rights_filter,
                          base::RefPtr<OpcObject>* out);
  Result GetItemID(const std::optional<std::u16string>& item_data_id,
                   std::optional<std::u16string>* item_id);
  Result BrowseAccessPaths();

  const std::u16string& browse_position() const { return position_; }
  size_t group_count() const { return groups_.size(); }
  // Items in all groups.
  size_t item_count() const;

 private:
  ~OpcServer() override;

  std::map<uint32_t, base::RefPtr<OpcGroup>> groups_;
  uint32_t next_group_handle_ = 0;
  const AddressSpaceBrowser::StoreSource store_;
  model::MetrixData* const metrix_data_;
  std::unique_ptr<AddressSpaceBrowser> browser_;
  std::u16string position_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// What the two browse interfaces share. The position moves (up, down, to):
Result ChangePosition(const AddressSpaceBrowser& browser, uint32_t direction,
                      const std::optional<std::u16string>& text, std::u16string* position);
// The item id of a child named at the position; *item_id cleared first.
Result ChildItemId(const AddressSpaceBrowser& browser, const std::u16string& position,
                   const std::optional<std::u16string>& name,
                   std::optional<std::u16string>* item_id);
enum class Listing { kBranches, kLeaves, kFlat };
// A listing at the position as a string enumerator (S_OK, or S_FALSE when
// empty); E_FAIL when the position names nothing.
Result ListAt(const AddressSpaceBrowser& browser, const std::u16string& position, Listing listing,
              base::RefPtr<OpcObject>* out);

}  // namespace opc

// The OPC DA group: binds item ids to the client's live values through item
// links and pushes every change of a bound value to the advised data
// callbacks in batches. The first change queued posts one delivery task to
// the thread's loop (the task holds a reference to the group); every
// change queued until it runs goes out in the same OnDataChange, in
// arrival order, the same item as often as it changed.
//
// A group marked deleted (RemoveGroup, the end of its server, the end of
// the program) refuses item calls with E_FAIL, has no links any more and
// delivers nothing; outside references keep the object itself alive.
//
// Thread contract: the thread that owns the data model and its loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/opc/address_space_browser.h"
#include "client/opc/lifetime.h"
#include "client/opc/opc_object.h"
#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/metrix_data.h"
#include "common/model/tvq.h"

namespace opc {

// OPCITEMDEF; a null item id is an absent text.
struct OpcItemDef {
  std::optional<std::u16string> access_path;
  std::optional<std::u16string> item_id;
  bool active = true;
  uint32_t client_handle = 0;
  std::vector<uint8_t> blob;
  uint16_t requested_type = VT_EMPTY;
};

// OPCITEMRESULT.
struct OpcItemResult {
  uint32_t server_handle = 0;
  uint16_t canonical_type = VT_EMPTY;
  uint16_t reserved = 0;
  uint32_t access_rights = 0;
  std::vector<uint8_t> blob;
};

inline constexpr uint32_t OPC_READABLE = 1;
inline constexpr uint16_t OPC_QUALITY_BAD = 0x00;
inline constexpr uint16_t OPC_QUALITY_WAITING_FOR_INITIAL_DATA = 0x20;
inline constexpr uint16_t OPC_QUALITY_GOOD = 0xC0;

// The value of a record: VT_EMPTY for no value, VT_BOOL for a discrete
// item, else VT_R8.
Variant MakeOpcValue(double value, bool discrete);
// 0 (bad) when the qualifier has any of BAD, OFFLINE, FAILED, STALE,
// MISCONFIGURED; else 0xC0 (good).
uint16_t MakeOpcQuality(uint32_t qualifier);
// The value and quality of a record as a group delivers it: a record
// without value and without a bad bit is "waiting for initial data" (0x20).
void MakeOpcChange(const model::TVQ& tvq, bool discrete, Variant* value, uint16_t* quality);

class OpcGroup : public OpcObject,
                 public SinglePointContainer,
                 private ShutdownParticipant,
                 private model::ItemLinkListener {
 public:
  // Item ids are checked against the store the source gives (none for an
  // empty source or a null store) and opened through `metrix_data` (not
  // owned; null: none opens).
  OpcGroup(AddressSpaceBrowser::StoreSource store, model::MetrixData* metrix_data);

  std::vector<Guid> InterfaceIds() const override;

  void Init(const std::u16string& name, uint32_t client_group_handle);
  // Deleted from now on: the items and their links go.
  void MarkDeleted();

  // IOPCItemMgt, in the published order.
  Result AddItems(const std::vector<OpcItemDef>& items, std::vector<OpcItemResult>* results,
                  std::vector<Result>* errors);
  Result ValidateItems(const std::vector<OpcItemDef>* items, bool blob_update,
                       std::vector<OpcItemResult>* results, std::vector<Result>* errors);
  Result RemoveItems(const std::vector<uint32_t>* server_handles, std::vector<Result>* errors);
  Result SetActiveState();
  Result SetClientHandles();
  Result SetDatatypes();
  Result CreateEnumerator();

  // IConnectionPointContainer (SinglePointContainer): one point, for
  // IOPCDataCallback.

  const std::u16string& name() const { return name_; }
  uint32_t client_group_handle() const { return client_group_handle_; }
  uint32_t revised_update_rate() const { return 0; }
  bool deleted() const { return deleted_; }
  size_t item_count() const { return items_.size(); }
  size_t queued_count() const { return queue_.size(); }

  // Runs the delivery (the posted task calls it).
  void DeliverChanges();

 private:
  struct OpcItem {
    uint32_t client_handle = 0;
    std::unique_ptr<model::ItemLink> link;
  };

  ~OpcGroup() override;

  Result AddItem(const OpcItemDef& item, OpcItemResult* result);
  void QueueChange(const OpcItem& item);
  void OnShutDown() override { MarkDeleted(); }
  void OnChange(model::ItemLink* link, uint32_t mask) override;

  bool deleted_ = false;
  std::u16string name_;
  uint32_t client_group_handle_ = 0;
  std::map<uint32_t, OpcItem> items_;
  std::map<const model::ItemLink*, OpcItem*> items_by_link_;
  uint32_t next_item_handle_ = 0;
  std::vector<DataCallback::Change> queue_;
  const AddressSpaceBrowser::StoreSource store_;
  model::MetrixData* const metrix_data_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// A new group over the store source and the items' data source with one
// reference in *out; E_POINTER for a null out, E_OUTOFMEMORY when it cannot
// be made, CO_E_SERVER_STOPPING once the objects were shut down.
Result CreateOpcGroup(AddressSpaceBrowser::StoreSource store, model::MetrixData* metrix_data,
                      base::RefPtr<OpcGroup>* out);

}  // namespace opc

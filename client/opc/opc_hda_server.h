// The OPC HDA server object: item handles for object paths and a browser
// over the configured objects. It reads no history: the reads answer
// E_NOTIMPL once their times are checked.
//
// Thread contract: the thread that owns the data model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/opc/address_space_browser.h"
#include "client/opc/lifetime.h"
#include "client/opc/opc_object.h"
#include "common/base/file_time.h"
#include "common/base/sequence_checker.h"
#include "common/model/row_ref.h"

namespace opc {

// OPCHDA_BROWSETYPE and OPCHDA_BROWSEDIRECTION.
inline constexpr uint32_t OPCHDA_BRANCH = 1;
inline constexpr uint32_t OPCHDA_LEAF = 2;
inline constexpr uint32_t OPCHDA_FLAT = 3;
inline constexpr uint32_t OPCHDA_ITEMS = 4;
inline constexpr uint32_t OPCHDA_BROWSE_UP = 1;
inline constexpr uint32_t OPCHDA_BROWSE_DOWN = 2;
inline constexpr uint32_t OPCHDA_BROWSE_DIRECT = 3;

// OPCHDA_TIME: a relative time text when `is_string`, else the file time.
struct OpcHdaTime {
  bool is_string = false;
  std::optional<std::u16string> text;
  base::FileTime time = 0;
};

// A relative time "NOW [+|- count unit]..." (units S, M, H, D, W, MO, Y;
// case and blanks around the pieces ignored), counted in 64 bits from the
// current time. E_INVALIDARG for anything else, and for a result or span
// outside the file-time range.
Result ParseHdaTime(std::u16string_view text, base::FileTime* time);
// The file time of an OPCHDA_TIME; E_INVALIDARG for a null one.
Result ReadHdaTime(const OpcHdaTime* time, base::FileTime* out);

// The object CreateBrowse hands out; independent of its server.
class HdaBrowser : public OpcObject {
 public:
  explicit HdaBrowser(AddressSpaceBrowser::StoreSource store);

  std::vector<Guid> InterfaceIds() const override;

  // IOPCHDA_Browser.
  Result GetEnum(uint32_t browse_type, base::RefPtr<OpcObject>* out);
  Result ChangeBrowsePosition(uint32_t direction, const std::optional<std::u16string>& text);
  Result GetItemID(const std::optional<std::u16string>& node,
                   std::optional<std::u16string>* item_id);
  Result GetBranchPosition(std::optional<std::u16string>* position);

 private:
  AddressSpaceBrowser browser_;
  std::u16string position_;
  SEQUENCE_CHECKER(sequence_checker_);
};

class OpcHdaServer : public OpcObject,
                     public SinglePointContainer,
                     private ShutdownParticipant {
 public:
  explicit OpcHdaServer(AddressSpaceBrowser::StoreSource store);

  std::vector<Guid> InterfaceIds() const override;

  // IOPCHDA_Server, in the published order.
  Result GetItemAttributes();
  Result GetAggregates();
  Result GetHistorianStatus();
  // A null item id is an absent text.
  Result GetItemHandles(const std::vector<std::optional<std::u16string>>* item_ids,
                        const std::vector<uint32_t>* client_handles,
                        std::vector<uint32_t>* server_handles, std::vector<Result>* errors);
  Result ReleaseItemHandles(const std::vector<uint32_t>* server_handles,
                            std::vector<Result>* errors);
  Result ValidateItemIDs();
  // The filters are not applied: each gets OPC_W_NOFILTER.
  Result CreateBrowse(uint32_t count, base::RefPtr<OpcObject>* browser,
                      std::vector<Result>* errors);

  // IOPCHDA_AsyncRead, in the published order.
  Result ReadRaw(uint32_t transaction_id, const OpcHdaTime* start, const OpcHdaTime* end,
                 uint32_t num_values, bool bounds, const std::vector<uint32_t>* server_handles,
                 uint32_t* cancel_id, std::vector<Result>* errors);
  Result AdviseRaw();
  Result ReadProcessed();
  Result AdviseProcessed();
  Result ReadAtTime();
  Result ReadModified();
  Result ReadAttribute();
  Result Cancel();

  // IConnectionPointContainer (SinglePointContainer): one point, for
  // IOPCHDA_DataCallback, never called.

  size_t handle_count() const { return handles_.size(); }

 private:
  struct Handle {
    model::RowRef ref;
    uint32_t client_handle = 0;
  };

  ~OpcHdaServer() override;
  Result AddItemHandle(const std::optional<std::u16string>& item_id, uint32_t client_handle,
                       uint32_t* handle);
  void OnShutDown() override { handles_.clear(); }

  AddressSpaceBrowser::StoreSource store_;
  std::map<uint32_t, Handle> handles_;
  uint32_t next_handle_ = 0;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace opc

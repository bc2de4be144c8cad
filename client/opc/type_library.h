// The type library of the OPC classes ("MarbelquistScadaLib" 1.0): the
// classes, and the interfaces they use with their ids, methods in the
// published order and parameter names. The bridge serves exactly these
// methods, a call naming "<interface>.<method>" with its parameters by
// name; the callbacks are the notifications the bridge sends.
//
// Thread contract: constant data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/opc/opc_object.h"

namespace opc {

// The methods the bridge serves, each named once: a method of the same name
// in two interfaces is one id, which the interface's object answers. The
// callbacks' methods are not served and share one id.
enum class Method : uint8_t {
  // IUnknown
  kQueryInterface,
  kAddRef,
  kRelease,
  // IOPCServer
  kAddGroup,
  kGetErrorString,
  kGetGroupByName,
  kGetStatus,
  kRemoveGroup,
  kCreateGroupEnumerator,
  // IOPCBrowseServerAddressSpace (the first two in IOPCHDA_Browser too)
  kChangeBrowsePosition,
  kGetItemID,
  kQueryOrganization,
  kBrowseOPCItemIDs,
  kBrowseAccessPaths,
  // IOPCItemMgt
  kAddItems,
  kValidateItems,
  kRemoveItems,
  kSetActiveState,
  kSetClientHandles,
  kSetDatatypes,
  kCreateEnumerator,
  // IConnectionPointContainer
  kEnumConnectionPoints,
  kFindConnectionPoint,
  // IConnectionPoint
  kGetConnectionInterface,
  kGetConnectionPointContainer,
  kAdvise,
  kUnadvise,
  kEnumConnections,
  // IEnumString
  kNext,
  kSkip,
  kReset,
  kClone,
  // IOPCHDA_Server
  kGetItemAttributes,
  kGetAggregates,
  kGetHistorianStatus,
  kGetItemHandles,
  kReleaseItemHandles,
  kValidateItemIDs,
  kCreateBrowse,
  // IOPCHDA_Browser
  kGetEnum,
  kGetBranchPosition,
  // IOPCHDA_AsyncRead
  kReadRaw,
  kAdviseRaw,
  kReadProcessed,
  kAdviseProcessed,
  kReadAtTime,
  kReadModified,
  kReadAttribute,
  kCancel,
  // A method of a callback interface.
  kCallback,
};

// One entry of an interface's method table: the bridge finds a call's
// method here by name and serves it by id; the type library publishes the
// name and parameters.
struct MethodInfo {
  Method id;
  const char* name;
  std::vector<const char*> params;
};

struct InterfaceInfo {
  const char* name;
  Guid iid;
  std::vector<MethodInfo> methods;
  bool callback = false;  // implemented by the outside client
};

struct ClassInfo {
  Guid clsid;
  const char* name;  // the coclass
  const char* prog_id;
  const char* version_independent_prog_id;
  const char* default_value;  // the keys' default value
  const char* description;    // the coclass's help string
  std::vector<Guid> categories;
  std::vector<const char*> interfaces;
};

inline constexpr char kTypeLibraryName[] = "MarbelquistScadaLib";
inline constexpr char kTypeLibraryHelp[] = "Marbelquist SCADA 1.0 Type Library";
inline constexpr char kVendor[] = "Marbelquist";

std::span<const InterfaceInfo> TypeLibraryInterfaces();
// The two classes, in the module's order (DA, then HDA).
std::span<const ClassInfo> TypeLibraryClasses();
const InterfaceInfo* FindInterface(std::string_view name);
const InterfaceInfo* FindInterface(const Guid& iid);
const MethodInfo* FindMethod(const InterfaceInfo& info, std::string_view name);

}  // namespace opc

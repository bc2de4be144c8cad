// The type library of the OPC classes ("MarbelquistScadaLib" 1.0): the
// classes, and the interfaces they use with their ids, methods in the
// published order and parameter names. The bridge serves exactly these
// methods, a call naming "<interface>.<method>" with its parameters by
// name; the callbacks are the notifications the bridge sends.
//
// Thread contract: constant data.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "client/opc/opc_object.h"

namespace opc {

struct MethodInfo {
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

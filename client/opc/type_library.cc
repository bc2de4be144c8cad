/*
 * Holds the constant tables of the OPC interfaces and classes and looks up interfaces by name or
 * identifier and methods by name. An interface row lists its methods, each pairing a Method value
 * with the method's name and its parameter names; a class row refers to interfaces by name, which
 * FindInterface can resolve. Both tables are built on first use and not changed afterwards, so the
 * spans and pointers handed out stay valid while the program runs. The searches go through the
 * rows in order and return null when nothing matches.
 */
#include "client/opc/type_library.h"

namespace opc {

// A row gives the name, the identifier, the methods and a closing flag, which is set only for the
// two callback interfaces, IOPCDataCallback and IOPCHDA_DataCallback. All their methods share
// Method::kCallback, so there the name, not the Method value, tells one from another. A Method
// value does not identify an interface either: kGetItemID stands in both browsing interfaces, with
// szItemDataID as the first parameter in one and szNode in the other.
std::span<const InterfaceInfo> TypeLibraryInterfaces() {
  // Must be static: the function returns a view, which would dangle if the vector ended with the
  // call. The language runs the initialisation once, even with several callers. Parameter lists
  // hold inputs and outputs together, so AddGroup names szName, which the probe sends, and ppUnk,
  // which it reads from the result. The spellings are keys in those JSON messages, so changing one
  // breaks the clients that use it. Only the IUnknown row lists QueryInterface, AddRef and
  // Release; the other rows do not repeat them.
  static const std::vector<InterfaceInfo> interfaces = {
      {"IUnknown",
       ids::kUnknown,
       {{Method::kQueryInterface, "QueryInterface", {"riid", "ppvObject"}},
        {Method::kAddRef, "AddRef", {}},
        {Method::kRelease, "Release", {}}}},
      {"IOPCServer",
       ids::kOpcServer,
       {{Method::kAddGroup, "AddGroup",
         {"szName", "bActive", "dwRequestedUpdateRate", "hClientGroup", "pTimeBias",
          "pPercentDeadband", "dwLCID", "phServerGroup", "pRevisedUpdateRate", "riid", "ppUnk"}},
        {Method::kGetErrorString, "GetErrorString", {"dwError", "dwLocale", "ppString"}},
        {Method::kGetGroupByName, "GetGroupByName", {"szName", "riid", "ppUnk"}},
        {Method::kGetStatus, "GetStatus", {"ppServerStatus"}},
        {Method::kRemoveGroup, "RemoveGroup", {"hServerGroup", "bForce"}},
        {Method::kCreateGroupEnumerator, "CreateGroupEnumerator", {"dwScope", "riid", "ppUnk"}}}},
      {"IOPCBrowseServerAddressSpace",
       ids::kOpcBrowseServerAddressSpace,
       {{Method::kQueryOrganization, "QueryOrganization", {"pNameSpaceType"}},
        {Method::kChangeBrowsePosition, "ChangeBrowsePosition", {"dwBrowseDirection", "szString"}},
        {Method::kBrowseOPCItemIDs, "BrowseOPCItemIDs",
         {"dwBrowseFilterType", "szFilterCriteria", "vtDataTypeFilter", "dwAccessRightsFilter",
          "ppIEnumString"}},
        {Method::kGetItemID, "GetItemID", {"szItemDataID", "szItemID"}},
        {Method::kBrowseAccessPaths, "BrowseAccessPaths", {"szItemID", "ppIEnumString"}}}},
      {"IOPCItemMgt",
       ids::kOpcItemMgt,
       {{Method::kAddItems, "AddItems", {"dwCount", "pItemArray", "ppAddResults", "ppErrors"}},
        {Method::kValidateItems, "ValidateItems",
         {"dwCount", "pItemArray", "bBlobUpdate", "ppValidationResults", "ppErrors"}},
        {Method::kRemoveItems, "RemoveItems", {"dwCount", "phServer", "ppErrors"}},
        {Method::kSetActiveState, "SetActiveState", {"dwCount", "phServer", "bActive", "ppErrors"}},
        {Method::kSetClientHandles, "SetClientHandles", {"dwCount", "phServer", "phClient", "ppErrors"}},
        {Method::kSetDatatypes, "SetDatatypes", {"dwCount", "phServer", "pRequestedDatatypes", "ppErrors"}},
        {Method::kCreateEnumerator, "CreateEnumerator", {"riid", "ppUnk"}}}},
      {"IConnectionPointContainer",
       ids::kConnectionPointContainer,
       {{Method::kEnumConnectionPoints, "EnumConnectionPoints", {"ppEnum"}}, {Method::kFindConnectionPoint, "FindConnectionPoint", {"riid", "ppCP"}}}},
      {"IConnectionPoint",
       ids::kConnectionPoint,
       {{Method::kGetConnectionInterface, "GetConnectionInterface", {"pIID"}},
        {Method::kGetConnectionPointContainer, "GetConnectionPointContainer", {"ppCPC"}},
        {Method::kAdvise, "Advise", {"pUnkSink", "pdwCookie"}},
        {Method::kUnadvise, "Unadvise", {"dwCookie"}},
        {Method::kEnumConnections, "EnumConnections", {"ppEnum"}}}},
      {"IEnumString",
       ids::kEnumString,
       {{Method::kNext, "Next", {"celt", "rgelt", "pceltFetched"}},
        {Method::kSkip, "Skip", {"celt"}},
        {Method::kReset, "Reset", {}},
        {Method::kClone, "Clone", {"ppenum"}}}},
      {"IOPCDataCallback",
       ids::kOpcDataCallback,
       {{Method::kCallback, "OnDataChange",
         {"dwTransid", "hGroup", "hrMasterquality", "hrMastererror", "dwCount", "phClientItems",
          "pvValues", "pwQualities", "pftTimeStamps", "pErrors"}},
        {Method::kCallback, "OnReadComplete",
         {"dwTransid", "hGroup", "hrMasterquality", "hrMastererror", "dwCount", "phClientItems",
          "pvValues", "pwQualities", "pftTimeStamps", "pErrors"}},
        {Method::kCallback, "OnWriteComplete", {"dwTransid", "hGroup", "hrMastererr", "dwCount", "pClienthandles", "pErrors"}},
        {Method::kCallback, "OnCancelComplete", {"dwTransid", "hGroup"}}},
       true},
      {"IOPCHDA_Server",
       ids::kOpcHdaServer,
       {{Method::kGetItemAttributes, "GetItemAttributes",
         {"pdwCount", "ppdwAttrID", "ppszAttrName", "ppszAttrDesc", "ppvtAttrDataType"}},
        {Method::kGetAggregates, "GetAggregates", {"pdwCount", "ppdwAggrID", "ppszAggrName", "ppszAggrDesc"}},
        {Method::kGetHistorianStatus, "GetHistorianStatus",
         {"pwStatus", "pftCurrentTime", "pftStartTime", "pwMajorVersion", "pwMinorVersion",
          "pwBuildNumber", "pdwMaxReturnValues", "ppszStatusString", "ppszVendorInfo"}},
        {Method::kGetItemHandles, "GetItemHandles", {"dwCount", "pszItemID", "phClient", "pphServer", "ppErrors"}},
        {Method::kReleaseItemHandles, "ReleaseItemHandles", {"dwCount", "phServer", "ppErrors"}},
        {Method::kValidateItemIDs, "ValidateItemIDs", {"dwCount", "pszItemID", "ppErrors"}},
        {Method::kCreateBrowse, "CreateBrowse",
         {"dwCount", "pdwAttrID", "pOperator", "vFilter", "pphBrowser", "ppErrors"}}}},
      {"IOPCHDA_Browser",
       ids::kOpcHdaBrowser,
       {{Method::kGetEnum, "GetEnum", {"dwBrowseType", "ppIEnumString"}},
        {Method::kChangeBrowsePosition, "ChangeBrowsePosition", {"dwBrowseDirection", "szString"}},
        {Method::kGetItemID, "GetItemID", {"szNode", "pszItemID"}},
        {Method::kGetBranchPosition, "GetBranchPosition", {"pszBranchPos"}}}},
      {"IOPCHDA_AsyncRead",
       ids::kOpcHdaAsyncRead,
       {{Method::kReadRaw, "ReadRaw",
         {"dwTransactionID", "htStartTime", "htEndTime", "dwNumValues", "bBounds", "dwNumItems",
          "phServer", "pdwCancelID", "ppErrors"}},
        {Method::kAdviseRaw, "AdviseRaw",
         {"dwTransactionID", "htStartTime", "ftUpdateInterval", "dwNumItems", "phServer",
          "pdwCancelID", "ppErrors"}},
        {Method::kReadProcessed, "ReadProcessed",
         {"dwTransactionID", "htStartTime", "htEndTime", "ftResampleInterval", "dwNumItems",
          "phServer", "haAggregate", "pdwCancelID", "ppErrors"}},
        {Method::kAdviseProcessed, "AdviseProcessed",
         {"dwTransactionID", "htStartTime", "ftResampleInterval", "dwNumItems", "phServer",
          "haAggregate", "dwNumIntervals", "pdwCancelID", "ppErrors"}},
        {Method::kReadAtTime, "ReadAtTime",
         {"dwTransactionID", "dwNumTimeStamps", "ftTimeStamps", "dwNumItems", "phServer",
          "pdwCancelID", "ppErrors"}},
        {Method::kReadModified, "ReadModified",
         {"dwTransactionID", "htStartTime", "htEndTime", "dwNumValues", "dwNumItems", "phServer",
          "pdwCancelID", "ppErrors"}},
        {Method::kReadAttribute, "ReadAttribute",
         {"dwTransactionID", "htStartTime", "htEndTime", "hServer", "dwNumAttributes",
          "pdwAttributeIDs", "pdwCancelID", "ppErrors"}},
        {Method::kCancel, "Cancel", {"dwCancelID"}}}},
      {"IOPCHDA_DataCallback",
       ids::kOpcHdaDataCallback,
       {{Method::kCallback, "OnDataChange", {"dwTransactionID", "hrStatus", "dwNumItems", "pItemValues", "phrErrors"}},
        {Method::kCallback, "OnReadComplete", {"dwTransactionID", "hrStatus", "dwNumItems", "pItemValues", "phrErrors"}},
        {Method::kCallback, "OnReadModifiedComplete",
         {"dwTransactionID", "hrStatus", "dwNumItems", "pItemValues", "phrErrors"}},
        {Method::kCallback, "OnReadAttributeComplete",
         {"dwTransactionID", "hrStatus", "hClient", "dwNumItems", "pAttributeValues",
          "phrErrors"}},
        {Method::kCallback, "OnReadAnnotations",
         {"dwTransactionID", "hrStatus", "dwNumItems", "pAnnotationValues", "phrErrors"}},
        {Method::kCallback, "OnInsertAnnotations",
         {"dwTransactionID", "hrStatus", "dwCount", "phClients", "phrErrors"}},
        {Method::kCallback, "OnPlayback", {"dwTransactionID", "hrStatus", "dwNumItems", "ppItemValues", "phrErrors"}},
        {Method::kCallback, "OnUpdateComplete", {"dwTransactionID", "hrStatus", "dwCount", "phClients", "phrErrors"}},
        {Method::kCallback, "OnCancelComplete", {"dwCancelID"}}},
       true},
  };
  // The vector converts to a span over its own storage; no row is copied.
  return interfaces;
}

// A row gives the class identifier, its names and description, its component categories and its
// interfaces. Of the two dotted names, the first ends in a version number and the second does not;
// the second is the form the probe uses by default. The interface names must match the table above
// letter for letter, or FindInterface will not find them.
std::span<const ClassInfo> TypeLibraryClasses() {
  // Static for the same reason as the interface table: the returned span points into it.
  static const std::vector<ClassInfo> classes = {
      {ids::kClassOpcServer,
       "OpcServer",
       "Marbelquist.ScadaOpc.3",
       "Marbelquist.ScadaOpc",
       "ScadaOpc",
       "Marbelquist SCADA OPC DA Server Class",
       {ids::kCatOpcDaServer10, ids::kCatOpcDaServer20},
       {"IOPCServer", "IOPCBrowseServerAddressSpace"}},
      {ids::kClassOpcHdaServer,
       "OpcHdaServer",
       "Marbelquist.ScadaOpcHda.1",
       "Marbelquist.ScadaOpcHda",
       "ScadaOpcHda",
       "Marbelquist SCADA OPC HDA Server Class",
       {ids::kCatOpcHdaServer},
       {"IOPCHDA_Server", "IOPCHDA_AsyncRead"}},
  };
  return classes;
}

// Compares the text exactly, case included: "IOPCServer" matches the second row, while
// "iopcserver" gives null. Callers must test the result before they use it.
const InterfaceInfo* FindInterface(std::string_view name) {
  // The loop variable has to be a reference. With a copy, the returned address would point to a
  // local that is gone after the return.
  for (const auto& info : TypeLibraryInterfaces())
    if (name == info.name) return &info;
  return nullptr;
}

// Finds the same rows by identifier, for callers that hold an iid and not a name. Identifiers must
// stay distinct in the table, since the first match wins and a later duplicate could not be
// reached.
const InterfaceInfo* FindInterface(const Guid& iid) {
  for (const auto& info : TypeLibraryInterfaces())
    if (iid == info.iid) return &info;
  return nullptr;
}

// Looks only in the given row and does not fall back to IUnknown: "Release" is found in the
// IUnknown row but gives null for IOPCServer. The name is the bare one, "AddGroup" and not
// "IOPCServer.AddGroup", so a caller with the full form must split it first. The pointer leads
// into info, which must outlive it; rows of the static table do.
const MethodInfo* FindMethod(const InterfaceInfo& info, std::string_view name) {
  for (const auto& method : info.methods)
    if (name == method.name) return &method;
  // An unknown name is an ordinary outcome and is reported as null, not by an exception.
  return nullptr;
}

}  // namespace opc

#include "client/opc/type_library.h"

namespace opc {

std::span<const InterfaceInfo> TypeLibraryInterfaces() {
  static const std::vector<InterfaceInfo> interfaces = {
      {"IUnknown", ids::kUnknown, {{"QueryInterface", {"riid", "ppvObject"}}, {"AddRef", {}}, {"Release", {}}}},
      {"IOPCServer",
       ids::kOpcServer,
       {{"AddGroup",
         {"szName", "bActive", "dwRequestedUpdateRate", "hClientGroup", "pTimeBias",
          "pPercentDeadband", "dwLCID", "phServerGroup", "pRevisedUpdateRate", "riid", "ppUnk"}},
        {"GetErrorString", {"dwError", "dwLocale", "ppString"}},
        {"GetGroupByName", {"szName", "riid", "ppUnk"}},
        {"GetStatus", {"ppServerStatus"}},
        {"RemoveGroup", {"hServerGroup", "bForce"}},
        {"CreateGroupEnumerator", {"dwScope", "riid", "ppUnk"}}}},
      {"IOPCBrowseServerAddressSpace",
       ids::kOpcBrowseServerAddressSpace,
       {{"QueryOrganization", {"pNameSpaceType"}},
        {"ChangeBrowsePosition", {"dwBrowseDirection", "szString"}},
        {"BrowseOPCItemIDs",
         {"dwBrowseFilterType", "szFilterCriteria", "vtDataTypeFilter", "dwAccessRightsFilter",
          "ppIEnumString"}},
        {"GetItemID", {"szItemDataID", "szItemID"}},
        {"BrowseAccessPaths", {"szItemID", "ppIEnumString"}}}},
      {"IOPCItemMgt",
       ids::kOpcItemMgt,
       {{"AddItems", {"dwCount", "pItemArray", "ppAddResults", "ppErrors"}},
        {"ValidateItems",
         {"dwCount", "pItemArray", "bBlobUpdate", "ppValidationResults", "ppErrors"}},
        {"RemoveItems", {"dwCount", "phServer", "ppErrors"}},
        {"SetActiveState", {"dwCount", "phServer", "bActive", "ppErrors"}},
        {"SetClientHandles", {"dwCount", "phServer", "phClient", "ppErrors"}},
        {"SetDatatypes", {"dwCount", "phServer", "pRequestedDatatypes", "ppErrors"}},
        {"CreateEnumerator", {"riid", "ppUnk"}}}},
      {"IConnectionPointContainer",
       ids::kConnectionPointContainer,
       {{"EnumConnectionPoints", {"ppEnum"}}, {"FindConnectionPoint", {"riid", "ppCP"}}}},
      {"IConnectionPoint",
       ids::kConnectionPoint,
       {{"GetConnectionInterface", {"pIID"}},
        {"GetConnectionPointContainer", {"ppCPC"}},
        {"Advise", {"pUnkSink", "pdwCookie"}},
        {"Unadvise", {"dwCookie"}},
        {"EnumConnections", {"ppEnum"}}}},
      {"IEnumString",
       ids::kEnumString,
       {{"Next", {"celt", "rgelt", "pceltFetched"}},
        {"Skip", {"celt"}},
        {"Reset", {}},
        {"Clone", {"ppenum"}}}},
      {"IOPCDataCallback",
       ids::kOpcDataCallback,
       {{"OnDataChange",
         {"dwTransid", "hGroup", "hrMasterquality", "hrMastererror", "dwCount", "phClientItems",
          "pvValues", "pwQualities", "pftTimeStamps", "pErrors"}},
        {"OnReadComplete",
         {"dwTransid", "hGroup", "hrMasterquality", "hrMastererror", "dwCount", "phClientItems",
          "pvValues", "pwQualities", "pftTimeStamps", "pErrors"}},
        {"OnWriteComplete", {"dwTransid", "hGroup", "hrMastererr", "dwCount", "pClienthandles", "pErrors"}},
        {"OnCancelComplete", {"dwTransid", "hGroup"}}},
       true},
      {"IOPCHDA_Server",
       ids::kOpcHdaServer,
       {{"GetItemAttributes",
         {"pdwCount", "ppdwAttrID", "ppszAttrName", "ppszAttrDesc", "ppvtAttrDataType"}},
        {"GetAggregates", {"pdwCount", "ppdwAggrID", "ppszAggrName", "ppszAggrDesc"}},
        {"GetHistorianStatus",
         {"pwStatus", "pftCurrentTime", "pftStartTime", "pwMajorVersion", "pwMinorVersion",
          "pwBuildNumber", "pdwMaxReturnValues", "ppszStatusString", "ppszVendorInfo"}},
        {"GetItemHandles", {"dwCount", "pszItemID", "phClient", "pphServer", "ppErrors"}},
        {"ReleaseItemHandles", {"dwCount", "phServer", "ppErrors"}},
        {"ValidateItemIDs", {"dwCount", "pszItemID", "ppErrors"}},
        {"CreateBrowse",
         {"dwCount", "pdwAttrID", "pOperator", "vFilter", "pphBrowser", "ppErrors"}}}},
      {"IOPCHDA_Browser",
       ids::kOpcHdaBrowser,
       {{"GetEnum", {"dwBrowseType", "ppIEnumString"}},
        {"ChangeBrowsePosition", {"dwBrowseDirection", "szString"}},
        {"GetItemID", {"szNode", "pszItemID"}},
        {"GetBranchPosition", {"pszBranchPos"}}}},
      {"IOPCHDA_AsyncRead",
       ids::kOpcHdaAsyncRead,
       {{"ReadRaw",
         {"dwTransactionID", "htStartTime", "htEndTime", "dwNumValues", "bBounds", "dwNumItems",
          "phServer", "pdwCancelID", "ppErrors"}},
        {"AdviseRaw",
         {"dwTransactionID", "htStartTime", "ftUpdateInterval", "dwNumItems", "phServer",
          "pdwCancelID", "ppErrors"}},
        {"ReadProcessed",
         {"dwTransactionID", "htStartTime", "htEndTime", "ftResampleInterval", "dwNumItems",
          "phServer", "haAggregate", "pdwCancelID", "ppErrors"}},
        {"AdviseProcessed",
         {"dwTransactionID", "htStartTime", "ftResampleInterval", "dwNumItems", "phServer",
          "haAggregate", "dwNumIntervals", "pdwCancelID", "ppErrors"}},
        {"ReadAtTime",
         {"dwTransactionID", "dwNumTimeStamps", "ftTimeStamps", "dwNumItems", "phServer",
          "pdwCancelID", "ppErrors"}},
        {"ReadModified",
         {"dwTransactionID", "htStartTime", "htEndTime", "dwNumValues", "dwNumItems", "phServer",
          "pdwCancelID", "ppErrors"}},
        {"ReadAttribute",
         {"dwTransactionID", "htStartTime", "htEndTime", "hServer", "dwNumAttributes",
          "pdwAttributeIDs", "pdwCancelID", "ppErrors"}},
        {"Cancel", {"dwCancelID"}}}},
      {"IOPCHDA_DataCallback",
       ids::kOpcHdaDataCallback,
       {{"OnDataChange", {"dwTransactionID", "hrStatus", "dwNumItems", "pItemValues", "phrErrors"}},
        {"OnReadComplete", {"dwTransactionID", "hrStatus", "dwNumItems", "pItemValues", "phrErrors"}},
        {"OnReadModifiedComplete",
         {"dwTransactionID", "hrStatus", "dwNumItems", "pItemValues", "phrErrors"}},
        {"OnReadAttributeComplete",
         {"dwTransactionID", "hrStatus", "hClient", "dwNumItems", "pAttributeValues",
          "phrErrors"}},
        {"OnReadAnnotations",
         {"dwTransactionID", "hrStatus", "dwNumItems", "pAnnotationValues", "phrErrors"}},
        {"OnInsertAnnotations",
         {"dwTransactionID", "hrStatus", "dwCount", "phClients", "phrErrors"}},
        {"OnPlayback", {"dwTransactionID", "hrStatus", "dwNumItems", "ppItemValues", "phrErrors"}},
        {"OnUpdateComplete", {"dwTransactionID", "hrStatus", "dwCount", "phClients", "phrErrors"}},
        {"OnCancelComplete", {"dwCancelID"}}},
       true},
  };
  return interfaces;
}

std::span<const ClassInfo> TypeLibraryClasses() {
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

const InterfaceInfo* FindInterface(std::string_view name) {
  for (const auto& info : TypeLibraryInterfaces())
    if (name == info.name) return &info;
  return nullptr;
}

const InterfaceInfo* FindInterface(const Guid& iid) {
  for (const auto& info : TypeLibraryInterfaces())
    if (iid == info.iid) return &info;
  return nullptr;
}

const MethodInfo* FindMethod(const InterfaceInfo& info, std::string_view name) {
  for (const auto& method : info.methods)
    if (name == method.name) return &method;
  return nullptr;
}

}  // namespace opc

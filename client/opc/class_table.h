// The class objects of the program's local server: a table of class id to
// factory that the program starts (empty) before the login dialog, and the
// registration of the OPC classes into it. The bridge makes objects only
// through the table, so a class revoked at the end makes no more.
//
// Registration files stand in for the registry: one file per class in
// RegistrationFolder(), named "<ProgID>.class", of UTF-8 "key=value" lines
// (the user's settings file's format: lines without a plain key before
// an '=' are skipped, so '#' starts a comment; unknown keys are kept):
//   CLSID=<class id>             ProgID=<versioned ProgID>
//   VersionIndependentProgID=<>  CurVer=<versioned ProgID>
//   Name=<default value>         Description=<coclass help string>
//   Vendor=Marbelquist           AppID=<application id>
//   LocalServer32=<path of client>
//   TypeLib=<library id>         TypeLibVersion=1.0
//   Categories=<id>,<id>         Socket=<path of the bridge's socket>
// A reader looks a ProgID up as a file's ProgID, or as its
// VersionIndependentProgID and then the file of its CurVer.
//
// Thread contract: the table belongs to the UI thread; the file functions
// are plain file calls.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/opc/address_space_browser.h"
#include "client/opc/opc_object.h"
#include "client/opc/type_library.h"
#include "common/model/metrix_data.h"
#include "common/base/sequence_checker.h"

namespace opc {

class ClassObjectTable {
 public:
  using Factory = std::function<Result(base::RefPtr<OpcObject>* out)>;

  void Register(const Guid& clsid, Factory factory);
  void Revoke(const Guid& clsid);
  bool Has(const Guid& clsid) const { return factories_.count(clsid) != 0; }
  // A new object of the class asked for the interface:
  // CLASS_E_CLASSNOTAVAILABLE for a class not in the table,
  // CO_E_SERVER_STOPPING once the objects were shut down.
  Result CreateInstance(const Guid& clsid, const Guid& iid, base::RefPtr<OpcObject>* out) const;

 private:
  std::map<Guid, Factory> factories_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// Registers OpcServer and OpcHdaServer; their browsers and groups read the
// store the source gives (the program's, once it has one), and the groups
// open their items through `metrix_data` (not owned; the program's, which
// outlives the objects' shutdown; null: no item opens).
void RegisterClassObjects(ClassObjectTable* table, AddressSpaceBrowser::StoreSource store,
                          model::MetrixData* metrix_data);
void RevokeClassObjects(ClassObjectTable* table);

using RegistrationValues = std::map<std::string, std::string, std::less<>>;

// $XDG_DATA_HOME/Marbelquist (else $HOME/.local/share/Marbelquist).
std::string RegistrationFolder();
// The bridge's socket: "opc-bridge" in the folder "Marbelquist" (0700) of
// $XDG_RUNTIME_DIR when that is an absolute path, else in the pipe folder.
std::string DefaultBridgeSocketPath();

RegistrationValues ParseRegistration(std::string_view text);
// Writes one file per class (made 0600 by rename); an empty path or one
// with a control character is refused. False and the reason on failure.
bool WriteRegistrationFiles(const std::string& folder, const std::string& client_path,
                            const std::string& socket_path, std::string* error);
// Removes the files of the two classes; absent ones are fine. False and the
// reason when one stays.
bool RemoveRegistrationFiles(const std::string& folder, std::string* error);
// The registration of a ProgID (versioned, or through CurVer); nothing when
// no file names it.
std::optional<RegistrationValues> FindRegistration(const std::string& folder,
                                                   std::string_view prog_id);

}  // namespace opc

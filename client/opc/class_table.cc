/*
 * Creates server objects by class id and keeps the per-user files that describe those classes.
 * RegisterClassObjects puts factories into a ClassObjectTable, and CreateInstance runs one and
 * asks the new object for the wanted interface. Separately, WriteRegistrationFiles saves one file
 * for each class of the type library, RemoveRegistrationFiles deletes them, and FindRegistration
 * reads a folder back to find a class by its ProgID. The two halves share the class list but no
 * state.
 */
#include "client/opc/class_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/opc/lifetime.h"
#include "client/opc/opc_hda_server.h"
#include "client/opc/opc_server.h"
#include "common/base/file_path.h"
#include "common/base/net/pipe_transport.h"
#include "platform/pipe_folder.h"
#include "platform/read_file.h"
#include "platform/settings_file.h"

namespace opc {
namespace {

constexpr char kFolderName[] = "Marbelquist";
constexpr char kSocketName[] = "opc-bridge";
// FileOf adds this and FindRegistration filters by it, so both have to use the same suffix.
constexpr char kSuffix[] = ".class";

std::string FileOf(const std::string& folder, const ClassInfo& info) {
  return base::JoinPath(folder, std::string(info.prog_id) + kSuffix);
}

bool HasControlCharacter(const std::string& text) {
  // The bytes are taken as unsigned: where char is signed, the bytes of a non-ASCII UTF-8 path
  // would be negative and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

void ClassObjectTable::Register(const Guid& clsid, Factory factory) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Registering an id again replaces its factory.
  factories_[clsid] = std::move(factory);
}

void ClassObjectTable::Revoke(const Guid& clsid) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  factories_.erase(clsid);
}

Result ClassObjectTable::CreateInstance(const Guid& clsid, const Guid& iid,
                                        base::RefPtr<OpcObject>* out) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (out == nullptr) return E_POINTER;
  // Reset before anything can fail, so a caller does not keep an earlier object when an error is
  // returned.
  out->reset();
  auto it = factories_.find(clsid);
  if (it == factories_.end()) return CLASS_E_CLASSNOTAVAILABLE;
  // Comes after the lookup, so an unknown class is reported as such even while stopping, and
  // before the factory, so no new object is made then.
  if (ObjectsStopped()) return CO_E_SERVER_STOPPING;
  base::RefPtr<OpcObject> made;
  if (Result result = it->second(&made); Failed(result)) return result;
  // The local reference goes when this returns; the caller's own comes from QueryInterface.
  return made->QueryInterface(iid, out);
}

void RegisterClassObjects(ClassObjectTable* table, AddressSpaceBrowser::StoreSource store,
                          model::MetrixData* metrix_data) {
  // The factories hold a copy of the store source but only the bare metrix_data pointer, which
  // must stay valid while the class can be created. Each call makes a new object.
  table->Register(ids::kClassOpcServer, [store, metrix_data](base::RefPtr<OpcObject>* out) {
    *out = base::MakeRefCounted<OpcServer>(store, metrix_data);
    return S_OK;
  });
  table->Register(ids::kClassOpcHdaServer, [store](base::RefPtr<OpcObject>* out) {
    *out = base::MakeRefCounted<OpcHdaServer>(store);
    return S_OK;
  });
}

void RevokeClassObjects(ClassObjectTable* table) {
  // Goes by the type library's list, so a class registered under an id outside that list would
  // stay in the table.
  for (const auto& info : TypeLibraryClasses()) table->Revoke(info.clsid);
}

std::string RegistrationFolder() {
  return base::JoinPath(platform::UserBaseFolder("XDG_DATA_HOME", ".local/share"), kFolderName);
}

std::string DefaultBridgeSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path is taken. "/run/user/1000" gives a socket in a subfolder of it, while an
  // unset, empty or relative value falls back to the pipe folder.
  if (runtime != nullptr && runtime[0] == '/')
    return base::JoinPath(base::JoinPath(runtime, kFolderName), kSocketName);
  return base::JoinPath(base::PipeTransport::PipeFolder(), kSocketName);
}

namespace {

// The file of a class: its ids, names and where it is served.
void FillRegistration(const ClassInfo& info, const std::string& client_path,
                      const std::string& socket_path, platform::SettingsFile* file) {
  std::string categories;
  // The comma goes before each id but the first, so two ids A and B give "A,B".
  for (const Guid& id : info.categories)
    categories += (categories.empty() ? "" : ",") + id.ToString();
  file->Set("CLSID", info.clsid.ToString());
  file->Set("ProgID", info.prog_id);
  file->Set("VersionIndependentProgID", info.version_independent_prog_id);
  // The same value as ProgID: FindRegistration follows it from the version-independent name to the
  // file of the class.
  file->Set("CurVer", info.prog_id);
  file->Set("Name", info.default_value);
  file->Set("Description", info.description);
  file->Set("Vendor", kVendor);
  file->Set("AppID", ids::kAppId.ToString());
  file->Set("LocalServer32", client_path);
  file->Set("TypeLib", ids::kTypeLibrary.ToString());
  file->Set("TypeLibVersion", "1.0");
  file->Set("Categories", categories);
  file->Set("Socket", socket_path);
}

RegistrationValues ValuesOf(const platform::SettingsFile& file) {
  return RegistrationValues(file.values().begin(), file.values().end());
}

}  // namespace

RegistrationValues ParseRegistration(std::string_view text) {
  platform::SettingsFile file("");
  file.Parse(text);
  return ValuesOf(file);
}

bool WriteRegistrationFiles(const std::string& folder, const std::string& client_path,
                            const std::string& socket_path, std::string* error) {
  // A line break in a path would add a key of its own.
  for (const std::string* path : {&client_path, &socket_path}) {
    // Both paths are checked before the folder is made, so a refused one leaves nothing on disk.
    if (path->empty() || HasControlCharacter(*path)) {
      *error = "not a path to register: \"" + *path + "\"";
      return false;
    }
  }
  if (!base::CreateDirectoryRecursive(folder)) {
    *error = "cannot make " + folder;
    return false;
  }
  for (const auto& info : TypeLibraryClasses()) {
    platform::SettingsFile file(FileOf(folder, info));
    FillRegistration(info, client_path, socket_path, &file);
    // Stops at the first failure; files saved before it stay.
    if (!file.Save(error)) return false;
  }
  return true;
}

bool RemoveRegistrationFiles(const std::string& folder, std::string* error) {
  for (const auto& info : TypeLibraryClasses()) {
    const std::string file = FileOf(folder, info);
    // A file that is already gone counts as removed, so the call can be repeated, also after a
    // partial write.
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      *error = file + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::optional<RegistrationValues> FindRegistration(const std::string& folder,
                                                   std::string_view prog_id) {
  std::vector<RegistrationValues> all;
  // A folder that cannot be opened is treated like an empty one, and the search ends with no
  // result.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      // The length test skips a file named just ".class", which has no ProgID in front of the
      // suffix.
      if (name.size() <= std::strlen(kSuffix) || !name.ends_with(kSuffix)) continue;
      // A file that is not read (no regular file, too large...) names no
      // class; it is another program's folder, so nothing is moved.
      std::string text;
      if (platform::ReadRegularFile(base::JoinPath(folder, std::string(name)),
                                    platform::SettingsFile::kMaxFileSize, &text) == 0)
        all.push_back(ParseRegistration(text));
    }
    closedir(dir);
  }
  auto by_prog_id = [&](std::string_view id) -> std::optional<RegistrationValues> {
    // With several files of the same ProgID the first one read wins, and readdir promises no
    // order.
    for (const auto& values : all) {
      auto it = values.find("ProgID");
      if (it != values.end() && it->second == id) return values;
    }
    return std::nullopt;
  };
  // An exact ProgID goes before a version-independent one, whichever file was read first.
  if (auto found = by_prog_id(prog_id)) return found;
  // Takes two steps: for "X.Y", a file whose VersionIndependentProgID is "X.Y" and whose CurVer is
  // "X.Y.1" leads to the file whose ProgID is "X.Y.1". If there is none, the search goes on with
  // the next file.
  for (const auto& values : all) {
    auto independent = values.find("VersionIndependentProgID");
    auto current = values.find("CurVer");
    if (independent != values.end() && independent->second == prog_id &&
        current != values.end())
      if (auto found = by_prog_id(current->second)) return found;
  }
  return std::nullopt;
}

}  // namespace opc

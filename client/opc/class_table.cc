#include "client/opc/class_table.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/opc/lifetime.h"
#include "client/opc/opc_hda_server.h"
#include "client/opc/opc_server.h"
#include "common/base/file_path.h"
#include "common/base/net/pipe_transport.h"
#include "platform/pipe_folder.h"
#include "platform/replace_file.h"

namespace opc {
namespace {

constexpr char kFolderName[] = "Marbelquist";
constexpr char kSocketName[] = "opc-bridge";
constexpr char kSuffix[] = ".class";

std::string FileOf(const std::string& folder, const ClassInfo& info) {
  return base::JoinPath(folder, std::string(info.prog_id) + kSuffix);
}

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void ClassObjectTable::Register(const Guid& clsid, Factory factory) {
  factories_[clsid] = std::move(factory);
}

void ClassObjectTable::Revoke(const Guid& clsid) { factories_.erase(clsid); }

Result ClassObjectTable::CreateInstance(const Guid& clsid, const Guid& iid,
                                        base::RefPtr<OpcObject>* out) const {
  if (out == nullptr) return E_POINTER;
  out->reset();
  auto it = factories_.find(clsid);
  if (it == factories_.end()) return CLASS_E_CLASSNOTAVAILABLE;
  if (ObjectsStopped()) return CO_E_SERVER_STOPPING;
  base::RefPtr<OpcObject> made;
  if (Result result = it->second(&made); Failed(result)) return result;
  return made->QueryInterface(iid, out);
}

void RegisterClassObjects(ClassObjectTable* table, AddressSpaceBrowser::StoreSource store) {
  table->Register(ids::kClassOpcServer, [store](base::RefPtr<OpcObject>* out) {
    *out = base::MakeRefCounted<OpcServer>(store);
    return S_OK;
  });
  table->Register(ids::kClassOpcHdaServer, [store](base::RefPtr<OpcObject>* out) {
    *out = base::MakeRefCounted<OpcHdaServer>(store);
    return S_OK;
  });
}

void RevokeClassObjects(ClassObjectTable* table) {
  for (const auto& info : TypeLibraryClasses()) table->Revoke(info.clsid);
}

std::string RegistrationFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return base::JoinPath(data, kFolderName);
  const char* home = std::getenv("HOME");
  return base::JoinPath(base::JoinPath(home ? home : "", ".local/share"), kFolderName);
}

std::string DefaultBridgeSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    return base::JoinPath(base::JoinPath(runtime, kFolderName), kSocketName);
  return base::JoinPath(base::PipeTransport::PipeFolder(), kSocketName);
}

std::string FormatRegistration(const ClassInfo& info, const std::string& client_path,
                               const std::string& socket_path) {
  std::string categories;
  for (const Guid& id : info.categories)
    categories += (categories.empty() ? "" : ",") + id.ToString();
  std::string text;
  auto add = [&](const char* key, const std::string& value) {
    text += key;
    text += '=';
    text += value;
    text += '\n';
  };
  add("CLSID", info.clsid.ToString());
  add("ProgID", info.prog_id);
  add("VersionIndependentProgID", info.version_independent_prog_id);
  add("CurVer", info.prog_id);
  add("Name", info.default_value);
  add("Description", info.description);
  add("Vendor", kVendor);
  add("AppID", ids::kAppId.ToString());
  add("LocalServer32", client_path);
  add("TypeLib", ids::kTypeLibrary.ToString());
  add("TypeLibVersion", "1.0");
  add("Categories", categories);
  add("Socket", socket_path);
  return text;
}

RegistrationValues ParseRegistration(std::string_view text) {
  RegistrationValues values;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return values;
}

bool WriteRegistrationFiles(const std::string& folder, const std::string& client_path,
                            const std::string& socket_path, std::string* error) {
  // A line break in a path would add a key of its own.
  for (const std::string* path : {&client_path, &socket_path}) {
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
    const std::string text = FormatRegistration(info, client_path, socket_path);
    const int result = platform::ReplaceFile(
        FileOf(folder, info),
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0600);
    if (result != 0) {
      *error = FileOf(folder, info) + ": " + std::strerror(result);
      return false;
    }
  }
  return true;
}

bool RemoveRegistrationFiles(const std::string& folder, std::string* error) {
  for (const auto& info : TypeLibraryClasses()) {
    const std::string file = FileOf(folder, info);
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
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() <= std::strlen(kSuffix) || !name.ends_with(kSuffix)) continue;
      all.push_back(ParseRegistration(ReadFile(base::JoinPath(folder, name))));
    }
    closedir(dir);
  }
  auto by_prog_id = [&](std::string_view id) -> std::optional<RegistrationValues> {
    for (const auto& values : all) {
      auto it = values.find("ProgID");
      if (it != values.end() && it->second == id) return values;
    }
    return std::nullopt;
  };
  if (auto found = by_prog_id(prog_id)) return found;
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

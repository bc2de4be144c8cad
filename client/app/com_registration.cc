/*
 * Writes and removes the files that register the OPC classes for the user. Both directions walk
 * the same class table and build file names with ComRegistrationPath, so removal finds what
 * registration wrote. Each stops at the first failure with a reason, and files already written or
 * removed by then stay so.
 */
#include "client/app/com_registration.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "common/base/file_path.h"
#include "platform/replace_file.h"
#include "platform/settings_file.h"

namespace client {
namespace {

// The ProgID also names the file, so it must differ between entries.
const ComClass kClasses[] = {
    {"{F48299BD-F154-4B14-A74A-BF2DBA88A9DC}",
     "Marbelquist.ScadaOpc.3",
     "Marbelquist.ScadaOpc",
     "ScadaOpc",
     {"{63D5F430-CFE4-11d1-B2C8-0060083BA1FB}", "{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}"}},
    {"{75411DF2-EE35-44C3-9310-1DBB5C506F3C}",
     "Marbelquist.ScadaOpcHda.1",
     "Marbelquist.ScadaOpcHda",
     "ScadaOpcHda",
     {"{7DE5B060-E089-11d2-A5E6-000086339399}"}},
};

// A value takes up one line of the file, so a line break inside it would begin another key. Bytes
// from 0x80 up pass, which lets UTF-8 paths through.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::span<const ComClass> ClientComClasses() { return kClasses; }

std::string ComRegistrationFolder() {
  return platform::UserBaseFolder("XDG_DATA_HOME", ".local/share") + "/Marbelquist";
}

std::string ComRegistrationPath(std::string_view folder, const ComClass& com_class) {
  return base::JoinPath(folder, std::string(com_class.prog_id) + ".class");
}

std::string ComRegistrationText(const ComClass& com_class, std::string_view module_path) {
  std::string categories;
  for (const char* category : com_class.categories) {
    // The comma goes only between categories; a class without one gets an empty value.
    if (!categories.empty()) categories += ',';
    categories += category;
  }
  std::string text;
  auto line = [&text](std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).append("\n");
  };
  line("CLSID", com_class.class_id);
  line("ProgID", com_class.prog_id);
  line("VersionIndependentProgID", com_class.version_independent_prog_id);
  line("Name", com_class.name);
  line("Vendor", kComVendor);
  line("ImplementedCategories", categories);
  line("AppID", kClientAppId);
  line("AppName", kClientAppName);
  line("TypeLib", kClientTypeLibId);
  line("LocalServer32", module_path);
  return text;
}

int RegisterComClasses(const std::string& folder, const std::string& module_path,
                       std::string* error) {
  // Tested before the folder is made, so a refused path leaves nothing on disk.
  if (module_path.empty() || HasControlCharacter(module_path)) {
    *error = "the program's path cannot be registered: " + module_path;
    return 1;
  }
  if (!base::CreateDirectoryRecursive(folder)) {
    *error = "cannot create " + folder + ": " + strerror(errno);
    return 1;
  }
  for (const ComClass& com_class : ClientComClasses()) {
    const std::string path = ComRegistrationPath(folder, com_class);
    const std::string text = ComRegistrationText(com_class, module_path);
    const int result = platform::ReplaceFile(
        path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0644);
    // The result is itself the error number, unlike the folder's failure above, which is read from
    // errno.
    if (result != 0) {
      *error = "cannot write " + path + ": " + strerror(result);
      return 1;
    }
  }
  return 0;
}

int UnregisterComClasses(const std::string& folder, std::string* error) {
  for (const ComClass& com_class : ClientComClasses()) {
    const std::string path = ComRegistrationPath(folder, com_class);
    // A missing file counts as removed, so unregistering works twice in a row and after a
    // registration that stopped halfway.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + path + ": " + strerror(errno);
      return 1;
    }
  }
  return 0;
}

}  // namespace client

// The registration of the workstation's OPC classes for other programs of the
// same user: one file per class in $XDG_DATA_HOME/Marbelquist (default
// ~/.local/share/Marbelquist), named after the class's ProgID with ".class",
// holding `key=value` lines: the class id, the ProgIDs, the class's name and
// vendor, its categories, the application id and name, the type library and
// the path of the `client` executable that serves it. "RegServer" writes
// them, "UnregServer" removes them.
//
// Thread contract: any thread; two registrations at once leave whole files.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace client {

struct ComClass {
  const char* class_id;
  const char* prog_id;
  const char* version_independent_prog_id;
  const char* name;
  std::vector<const char*> categories;
};

// The application id the classes are served under, and its name.
inline constexpr char kClientAppId[] = "{3C1E7A52-9D04-4B8E-A6F1-2B7D5E90C413}";
inline constexpr char kClientAppName[] = "Client";
// The type library that describes the classes.
inline constexpr char kClientTypeLibId[] = "{EAD5358F-1B5C-41F6-8EDC-205C9843FC0C}";
inline constexpr char kComVendor[] = "Marbelquist";

// The OPC DA and OPC HDA servers.
std::span<const ComClass> ClientComClasses();

// $XDG_DATA_HOME/Marbelquist, or ~/.local/share/Marbelquist.
std::string ComRegistrationFolder();
// The file of a class in the folder.
std::string ComRegistrationPath(std::string_view folder, const ComClass& com_class);
// The file's lines for a class served by the executable at module_path.
std::string ComRegistrationText(const ComClass& com_class, std::string_view module_path);

// Writes the file of every class (the folder is made when missing); a module
// path with a control character is refused. 0, or 1 with the reason.
int RegisterComClasses(const std::string& folder, const std::string& module_path,
                       std::string* error);
// Removes the files; one that is already gone is fine. 0, or 1 with the
// reason.
int UnregisterComClasses(const std::string& folder, std::string* error);

}  // namespace client

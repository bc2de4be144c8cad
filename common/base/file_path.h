// Path helpers. Paths are UTF-8 text with '/' separators. The program keeps
// its data ("logs", the configuration, passwords, history) in its data
// folder: the folder named by the environment variable SCADA_DATA_DIR when it
// is set, otherwise the folder of the program's executable.
//
// None of these functions throws; failures show in the result (an empty
// string, false). They never check that a name is a plain name: callers that
// join outside text must do that first.
//
// Thread contract: every function may be called from any thread, as long as
// nobody changes SCADA_DATA_DIR concurrently.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The full path of the running program; empty when it cannot be read.
std::string GetModuleFilePath();

// The path without its last component. Trailing '/' are dropped first;
// a name without '/' gives "."; the root and names right under it give "/".
std::string ParentDirectory(std::string_view path);

// dir + '/' + name; no '/' is added when dir ends in one, and an empty dir
// gives the name.
std::string JoinPath(std::string_view dir, std::string_view name);

// SCADA_DATA_DIR when set and not empty, else the program's folder. Read
// anew on every call.
std::string DataDirectory();

// JoinPath(DataDirectory(), name).
std::string ModuleRelativePath(std::string_view name);

// Creates the directory and any missing parents (mode 0755). True when the
// directory exists afterwards.
bool CreateDirectoryRecursive(std::string_view path);

// Deletes a file (tree false; a directory is refused) or a file or a whole
// directory tree (tree true; symbolic links are removed, never followed).
// True when the path is gone afterwards, including when it was never there.
bool DeletePath(std::string_view path, bool tree);

}  // namespace base

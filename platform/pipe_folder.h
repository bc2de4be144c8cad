// Named pipes are AF_UNIX stream sockets in one private folder: the folder
// belongs to this user and nobody else may enter it (0700), so a peer found
// there is one of this user's own programs. A pipe name from the
// configuration is a plain name (letters, digits, '.', '_' and '-', not "."
// or "..", at most kMaxPipeName bytes); it never becomes a free path.
//
// Thread contract: plain file system calls; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kMaxPipeName = 64;

bool IsValidPipeName(std::string_view name);

// Makes the folder (mode 0700) when it is not there; then checks it as
// CheckPrivateFolder does. 0 or an errno value.
int MakePrivateFolder(const std::string& path);
// 0 when path is a directory (not a link) owned by this user with no access
// for group and others; EPERM when it is not private, else the errno of the
// failed look.
int CheckPrivateFolder(const std::string& path);

}  // namespace platform

// The one way both programs read a whole file that comes from the data
// folder, the user's profile or a setting: whoever can write there can put
// a FIFO, a device or a huge (sparse) file in its place, and none of these
// may hold up a start or fill the memory.
//
// ReadRegularFile opens without waiting (a FIFO with no writer would block
// the open for good), looks at what it opened before reading a byte, and
// reads only a regular file of at most `max_size` bytes, and of that never
// more than `max_size` + 1 bytes, whatever the file grows to meanwhile.
//
// Thread contract: none; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Why a file was not read, besides an errno value (ENOENT: there is none).
inline constexpr int kNotRegularFile = -1;  // a FIFO, a device, a folder...
inline constexpr int kFileTooLarge = -2;    // more than the bound

// The whole file into `bytes`: 0, kNotRegularFile, kFileTooLarge or the
// errno of the step that failed (`bytes` then empty).
[[nodiscard]] int ReadRegularFile(const std::string& path, size_t max_size, std::string* bytes);

// What the result of ReadRegularFile says, to follow the file's name in a
// line: "is not a regular file", "is larger than 16777216 bytes", "cannot
// be read: Permission denied".
std::string ReadFileErrorText(int error, size_t max_size);

// For a path that is a symbolic link to what is not there (a mount not
// there yet), what to follow its name in a line: "is a link to <target>,
// which does not exist"; empty for anything else. A caller that takes a
// missing file for a fresh start asks this first: such a link is no
// missing file.
std::string DanglingLinkText(const std::string& path);

}  // namespace platform

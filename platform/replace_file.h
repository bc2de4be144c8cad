// Writing a file that holds state so that a crash or a full disk never leaves
// it half written: the bytes go to a temporary file beside it, which is
// flushed to the disk and then renamed over the old file; the folder is
// flushed too, so the rename itself survives a crash.
//
// Thread contract: any thread; two writers of the same path must not run at
// once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Replaces the file at `path` with `bytes` (a new file gets `mode`). Returns
// 0, or the errno of the step that failed; the old file is then unchanged and
// no temporary file is left.
int ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

// Renames `from` (already flushed by the caller) over `to`, then flushes the
// folder of `to` so that the rename survives a crash. Returns 0, or the
// errno of the rename (nothing was renamed then); a folder that cannot be
// flushed does not undo the rename.
int RenameDurably(const std::string& from, const std::string& to);

// The folder of `path`: the text before its last '/', "/" for a file in the
// root and "." for a bare name.
std::string ParentFolder(const std::string& path);

}  // namespace platform

// SQLite's write-ahead log read as the library's own recovery reads it, and
// the first page of a database file read without the library, so that a caller
// can tell, before the library opens a file, which file a log beside it was
// written to.
//
// The log: a 32-byte header (magic number, whose last bit says in which byte
// order the checksums take the words, format version, page size, checkpoint
// sequence, two salts, the header's checksum), then frames of a 24-byte
// header (page number, the file's size in pages after a commit, zero for a
// frame that ends no commit, the salts, the running checksum) and one page.
// A frame counts while its salts are the header's and the checksum chain
// holds; the frames taken are those up to the last commit among them, as
// the library takes them. A log whose header is not whole or not valid
// holds nothing.
//
// Reads are bounded by what is there: a log of any size is read frame by
// frame, a FIFO or a device in a file's place is not read at all.
//
// Thread contract: none; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The first bytes of a database file: its header, in page 1.
inline constexpr size_t kStoreHeaderBytes = 100;
using StoreHeader = std::array<uint8_t, kStoreHeaderBytes>;

// The two numbers a database header keeps for the file's owner
// ("user_version" and "application_id" in SQLite's words).
uint32_t UserVersionOf(const StoreHeader& header);
uint32_t ApplicationIdOf(const StoreHeader& header);
// Whether the header says the file keeps a write-ahead log (a copy made by
// "VACUUM INTO", for one, keeps a rollback journal).
bool KeepsLog(const StoreHeader& header);

// What a log holds, as the library's recovery would take it.
struct LogContents {
  // The frames up to the last commit; 0: the log holds no change.
  int64_t committed_frames = 0;
  // The header of page 1 in every one of those frames that holds page 1,
  // in the log's order.
  std::vector<StoreHeader> first_pages;
  // The first of those frames: its whole page, and whether its commit
  // wrote that page alone.
  std::vector<uint8_t> first_page;
  bool first_page_alone = false;
};

// Reads the log at `path` into `contents`: 0, ENOENT when there is none,
// kNotRegularFile (read_file.h) or the errno of the step that failed.
[[nodiscard]] int ReadLog(const std::string& path, LogContents* contents);

// Reads the header of the database file at `path`: 0, ENOENT when there is
// none, EINVAL for a file shorter than a header, kNotRegularFile or the
// errno of the step that failed.
[[nodiscard]] int ReadStoreHeader(const std::string& path, StoreHeader* header);
// Reads the whole first page of the database file at `path` (its size as
// the header gives it): the same results, EINVAL also for a header whose
// page size is not one.
[[nodiscard]] int ReadFirstPage(const std::string& path, std::vector<uint8_t>* page);
// The header at the start of a first page (zeros past a short one).
StoreHeader HeaderOf(const std::vector<uint8_t>& page);

}  // namespace platform

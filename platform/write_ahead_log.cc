/*
 * Parses the log and page 1 with plain preads on a descriptor that each reader opens and closes
 * itself. ReadLog checks the log header, then carries one running checksum from frame to frame and
 * stops at the first frame that does not fit; whatever follows the last commit is dropped. System
 * failures come back as an errno, while a log that is merely invalid gives 0 and empty contents.
 * ReadAt keeps the two apart: false with the error still 0 means the file ended early, which
 * ReadStoreHeader and ReadFirstPage turn into EINVAL.
 */
#include "platform/write_ahead_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/read_file.h"

namespace platform {
namespace {

constexpr size_t kLogHeaderBytes = 32;
constexpr size_t kFrameHeaderBytes = 24;
constexpr uint32_t kLogMagic = 0x377f0682;  // | 1: checksums of big-endian words
constexpr uint32_t kLogVersion = 3007000;
constexpr size_t kUserVersionOffset = 60;
constexpr size_t kApplicationIdOffset = 68;

uint32_t BigEndian(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}
uint32_t LittleEndian(const uint8_t* bytes) {
  return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) |
         bytes[0];
}

// The log's checksum, run on over `size` bytes (a multiple of 8).
void RunChecksum(bool big_endian, const uint8_t* bytes, size_t size, uint32_t sum[2]) {
  // Each sum feeds the other, so the order of the two additions matters, and unsigned wraparound
  // is part of the result. From {0, 0}, the words 1 and 2 give sum[0] = 1, then sum[1] = 2 + 1 =
  // 3.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t first = big_endian ? BigEndian(bytes + i) : LittleEndian(bytes + i);
    const uint32_t second = big_endian ? BigEndian(bytes + i + 4) : LittleEndian(bytes + i + 4);
    sum[0] += first + sum[1];
    sum[1] += second + sum[0];
  }
}

// Opens a regular file for reading without waiting: a descriptor, or -1
// with the error in `*error`.
int OpenRegular(const std::string& path, int* error) {
  // The file's type is known only after the open, and without O_NONBLOCK opening a FIFO that has
  // no writer would hang here.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  struct stat info;
  *error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : kNotRegularFile;
  if (*error == 0) return fd;
  close(fd);
  return -1;
}

// Reads `size` bytes at `offset`: true when all of them were there.
bool ReadAt(int fd, uint8_t* bytes, size_t size, off_t offset, int* error) {
  size_t filled = 0;
  while (filled < size) {
    // pread may return fewer bytes than asked, so each round continues at `filled`; an interrupted
    // call is simply repeated.
    const ssize_t n = pread(fd, bytes + filled, size - filled, offset + static_cast<off_t>(filled));
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n == 0) {
      // End of file leaves `*error` untouched, so a caller that set it to 0 can tell a short file
      // from a failed read.
      return false;
    } else if (errno != EINTR) {
      *error = errno;
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t UserVersionOf(const StoreHeader& header) {
  return BigEndian(header.data() + kUserVersionOffset);
}

uint32_t ApplicationIdOf(const StoreHeader& header) {
  return BigEndian(header.data() + kApplicationIdOffset);
}

bool KeepsLog(const StoreHeader& header) {
  // The versions of the format to write and to read: 2 with the log.
  return header[18] == 2 && header[19] == 2;
}

int ReadLog(const std::string& path, LogContents* contents) {
  *contents = {};
  int error = 0;
  const int fd = OpenRegular(path, &error);
  if (fd < 0) return error;
  uint8_t header[kLogHeaderBytes];
  if (!ReadAt(fd, header, sizeof header, 0, &error)) {
    close(fd);
    return error;
  }
  const uint32_t magic = BigEndian(header);
  const uint32_t page_size = BigEndian(header + 8);
  const bool big_endian = (magic & 1) != 0;
  uint32_t sum[2] = {0, 0};
  // Covers the 24 bytes before the stored checksum. The result is also the starting value for the
  // first frame, so `sum` must not be reset below.
  RunChecksum(big_endian, header, 24, sum);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 & 4999 is
  // not.
  if ((magic & ~1u) != kLogMagic || BigEndian(header + 4) != kLogVersion || page_size < 512 ||
      page_size > 65536 || (page_size & (page_size - 1)) != 0 || sum[0] != BigEndian(header + 24) ||
      sum[1] != BigEndian(header + 28)) {
    close(fd);
    return 0;
  }
  std::vector<uint8_t> frame(kFrameHeaderBytes + page_size);
  std::vector<StoreHeader> pages;
  size_t committed_pages = 0;
  int64_t first_page_index = -1;
  bool after_commit = true;  // the frame at hand begins a commit
  for (int64_t index = 0;; ++index) {
    // With 4096-byte pages a frame takes 4120 bytes, so frame 2 starts at 32 + 2 * 4120 = 8272.
    const off_t offset = static_cast<off_t>(kLogHeaderBytes + index * frame.size());
    // A frame cut off by the end of the file ends the loop with `error` still 0, so the commits
    // before it count.
    if (!ReadAt(fd, frame.data(), frame.size(), offset, &error)) break;
    // Frames left over from an earlier use of the log carry other salts, and end the valid part
    // here.
    if (BigEndian(frame.data()) == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    // Only the first 8 header bytes and the page are summed; the salts and the stored checksum are
    // skipped.
    RunChecksum(big_endian, frame.data(), 8, sum);
    RunChecksum(big_endian, frame.data() + kFrameHeaderBytes, page_size, sum);
    if (sum[0] != BigEndian(frame.data() + 16) || sum[1] != BigEndian(frame.data() + 20)) break;
    const bool commit = BigEndian(frame.data() + 4) != 0;
    if (BigEndian(frame.data()) == 1) {
      StoreHeader& page = pages.emplace_back();
      std::copy_n(frame.data() + kFrameHeaderBytes, page.size(), page.begin());
      if (first_page_index < 0) {
        first_page_index = index;
        contents->first_page.assign(frame.begin() + kFrameHeaderBytes, frame.end());
        // True only for a frame that both begins and ends its commit. Whether that commit counts
        // is settled after the loop.
        contents->first_page_alone = after_commit && commit;
      }
    }
    after_commit = commit;
    if (commit) {
      contents->committed_frames = index + 1;
      // Remembers how many headers belong to finished commits, so that the resize below can drop
      // those of an unfinished one.
      committed_pages = pages.size();
    }
  }
  close(fd);
  pages.resize(committed_pages);
  contents->first_pages = std::move(pages);
  // If the last commit ended at index 2, committed_frames is 3, and a page 1 first seen at index 3
  // was never committed.
  if (first_page_index < 0 || first_page_index >= contents->committed_frames) {
    contents->first_page.clear();
    contents->first_page_alone = false;
  }
  // A failed read discards even the commits already taken, so a caller never sees part of a log as
  // the whole.
  if (error != 0) *contents = {};
  return error;
}

int ReadStoreHeader(const std::string& path, StoreHeader* header) {
  int error = 0;
  const int fd = OpenRegular(path, &error);
  if (fd < 0) return error;
  if (!ReadAt(fd, header->data(), header->size(), 0, &error) && error == 0) error = EINVAL;
  close(fd);
  return error;
}

int ReadFirstPage(const std::string& path, std::vector<uint8_t>* page) {
  page->clear();
  int error = 0;
  const int fd = OpenRegular(path, &error);
  if (fd < 0) return error;
  StoreHeader header;
  if (ReadAt(fd, header.data(), header.size(), 0, &error)) {
    // Big-endian at offset 16; 1 stands for 65536.
    const uint32_t stored = uint32_t{header[16]} << 8 | header[17];
    const uint32_t size = stored == 1 ? 65536 : stored;
    if (size < 512 || (size & (size - 1)) != 0) {
      error = EINVAL;
    } else {
      page->resize(size);
      // Starts again at offset 0, so the page includes the header already read.
      if (!ReadAt(fd, page->data(), size, 0, &error) && error == 0) error = EINVAL;
    }
  } else if (error == 0) {
    error = EINVAL;
  }
  close(fd);
  if (error != 0) page->clear();
  return error;
}

StoreHeader HeaderOf(const std::vector<uint8_t>& page) {
  StoreHeader header{};
  std::copy_n(page.begin(), std::min(page.size(), header.size()), header.begin());
  return header;
}

}  // namespace platform

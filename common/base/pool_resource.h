// A memory resource for many small blocks of a few sizes that come and go
// together: the rows of a table, the nodes of a map. Blocks are cut one
// after another from chunks that grow as the resource fills (doubling while
// it is small, then a huge page each: a pool that grows large mostly grows
// at once, a table loaded at the start, and its memory is first touched a
// huge page at a time); a freed block
// goes to a list of its size and is handed out again before new space is
// cut. Nothing goes back to the heap before the resource is destroyed, so a
// container of N rows costs a few dozen allocations instead of N, and its
// blocks lie together in memory.
//
// Sizes above kLargestPooled and alignments above kAlignment are passed to
// the heap as they come.
//
// Thread contract: one thread at a time, like the containers it serves. It
// must outlive every block it handed out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <vector>

namespace base {

class PoolResource : public std::pmr::memory_resource {
 public:
  static constexpr size_t kAlignment = alignof(std::max_align_t);
  static constexpr size_t kLargestPooled = 1024;
  static constexpr size_t kLargestChunk = 2 * 1024 * 1024;  // a huge page
  // The size from which a pool takes only chunks of kLargestChunk.
  static constexpr size_t kHugeFrom = 512 * 1024;

  PoolResource() = default;
  PoolResource(const PoolResource&) = delete;
  PoolResource& operator=(const PoolResource&) = delete;
  ~PoolResource() override = default;

  // The bytes taken from the heap for chunks so far.
  size_t chunk_bytes() const { return chunk_bytes_; }

 private:
  static constexpr size_t kClassCount = kLargestPooled / kAlignment;
  static constexpr size_t kFirstChunk = 4 * 1024;

  struct FreeBlock {
    FreeBlock* next;
  };

  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* block, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  static bool Pooled(size_t bytes, size_t alignment) {
    return bytes <= kLargestPooled && alignment <= kAlignment;
  }
  // The class of a pooled size: blocks of (class + 1) * kAlignment bytes.
  static size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kAlignment; }

  std::array<FreeBlock*, kClassCount> free_{};
  struct FreeChunk {
    void operator()(std::byte* chunk) const { std::free(chunk); }
  };

  std::vector<std::unique_ptr<std::byte, FreeChunk>> chunks_;
  std::byte* next_ = nullptr;  // the uncut rest of the last chunk
  size_t left_ = 0;
  size_t chunk_bytes_ = 0;
};

}  // namespace base

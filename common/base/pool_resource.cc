#include "common/base/pool_resource.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace base {

void* PoolResource::do_allocate(size_t bytes, size_t alignment) {
  if (!Pooled(bytes, alignment)) return ::operator new(bytes, std::align_val_t(alignment));
  const size_t size_class = ClassOf(bytes);
  if (FreeBlock* block = free_[size_class]) {
    free_[size_class] = block->next;
    return block;
  }
  const size_t size = (size_class + 1) * kAlignment;
  if (left_ < size) {
    // The rest of the old chunk stays unused; chunks double while the pool
    // is small, and once it holds kHugeFrom bytes every chunk is a huge
    // page: a large pool is mostly filled at once (a table loaded at the
    // start), and its memory is first touched a huge page at a time rather
    // than in the 4 KB pages of the chunks on the way there.
    const size_t chunk = chunk_bytes_ >= kHugeFrom
                             ? kLargestChunk
                             : std::min(kLargestChunk, std::max(kFirstChunk, chunk_bytes_));
    void* memory = chunk == kLargestChunk ? std::aligned_alloc(kLargestChunk, chunk)
                                          : std::malloc(chunk);
    if (!memory) throw std::bad_alloc();
    // Its memory comes in huge pages where the system offers them on
    // request, one page fault where there would be 512.
    if (chunk == kLargestChunk) madvise(memory, chunk, MADV_HUGEPAGE);
    chunks_.emplace_back(static_cast<std::byte*>(memory));
    next_ = chunks_.back().get();
    left_ = chunk;
    chunk_bytes_ += chunk;
  }
  void* block = next_;
  next_ += size;
  left_ -= size;
  return block;
}

void PoolResource::do_deallocate(void* block, size_t bytes, size_t alignment) {
  if (!Pooled(bytes, alignment)) return ::operator delete(block, std::align_val_t(alignment));
  const size_t size_class = ClassOf(bytes);
  free_[size_class] = new (block) FreeBlock{free_[size_class]};
}

}  // namespace base

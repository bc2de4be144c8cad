#include "common/base/pool_resource.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

bool Aligned(const void* block, size_t alignment) {
  return reinterpret_cast<uintptr_t>(block) % alignment == 0;
}

// Blocks of several sizes, all live at once, written whole: none overlaps
// another, each is aligned, and many blocks share a chunk.
TEST(PoolResourceTest, LiveBlocksAreDistinctAlignedAndShareChunks) {
  PoolResource pool;
  struct Block {
    uint8_t* data;
    size_t size;
  };
  std::vector<Block> blocks;
  const size_t kSizes[] = {1, 8, 16, 17, 56, 364, 456, PoolResource::kLargestPooled};
  for (int round = 0; round < 200; ++round) {
    for (size_t size : kSizes) {
      auto* data = static_cast<uint8_t*>(pool.allocate(size, 8));
      ASSERT_TRUE(Aligned(data, 8));
      std::memset(data, static_cast<int>(blocks.size() % 251), size);
      blocks.push_back({data, size});
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t b = 0; b < blocks[i].size; ++b)
      ASSERT_EQ(blocks[i].data[b], i % 251) << "block " << i << " was overwritten";
  // 1600 blocks of about 2.5 KB per round: a few dozen chunks at most.
  size_t total = 0;
  for (const Block& block : blocks) total += block.size;
  EXPECT_GE(pool.chunk_bytes(), total);
  EXPECT_LT(pool.chunk_bytes(), total * 2 + 1024 * 1024);
  for (const Block& block : blocks) pool.deallocate(block.data, block.size, 8);
}

// A freed block is handed out again for a request of its size class before
// new space is cut; another class does not take it.
TEST(PoolResourceTest, FreedBlocksAreReusedBySize) {
  PoolResource pool;
  void* a = pool.allocate(364, 8);
  void* b = pool.allocate(40, 8);
  pool.deallocate(a, 364, 8);
  void* c = pool.allocate(40, 8);
  EXPECT_NE(c, a);
  EXPECT_EQ(pool.allocate(360, 8), a);
  const size_t before = pool.chunk_bytes();
  for (int i = 0; i < 1000; ++i) {
    void* d = pool.allocate(200, 8);
    pool.deallocate(d, 200, 8);
  }
  EXPECT_EQ(pool.chunk_bytes(), before);
  pool.deallocate(b, 40, 8);
  pool.deallocate(c, 40, 8);
}

// Sizes and alignments beyond the pool's go to the heap and come back there.
TEST(PoolResourceTest, LargeAndOveralignedBlocksBypassThePool) {
  PoolResource pool;
  void* large = pool.allocate(PoolResource::kLargestPooled + 1, 8);
  void* aligned = pool.allocate(64, 64);
  EXPECT_TRUE(Aligned(aligned, 64));
  EXPECT_EQ(pool.chunk_bytes(), 0u);
  pool.deallocate(large, PoolResource::kLargestPooled + 1, 8);
  pool.deallocate(aligned, 64, 64);
}

// Containers built on the pool behave as on the heap, erasures included.
TEST(PoolResourceTest, ServesAMapThroughManyInsertsAndErasures) {
  PoolResource pool;
  std::pmr::map<int, std::pmr::vector<int>> map(&pool);
  std::map<int, size_t> expected;
  for (int i = 0; i < 5000; ++i) {
    map[i].assign(static_cast<size_t>(i % 7), i);
    expected[i] = static_cast<size_t>(i % 7);
    if (i % 3 == 0) {
      map.erase(i / 2);
      expected.erase(i / 2);
    }
  }
  ASSERT_EQ(map.size(), expected.size());
  for (const auto& [key, size] : expected) {
    ASSERT_EQ(map.at(key).size(), size);
    for (int value : map.at(key)) ASSERT_EQ(value, key);
  }
}

// Chunks double while the pool is small; past kHugeFrom bytes each new
// chunk is a whole huge page, so a large pool is not first touched in the
// small pages of chunks on the way there.
TEST(PoolResourceTest, ALargePoolGrowsAHugePageAtATime) {
  PoolResource pool;
  std::vector<size_t> chunks;  // the size of each new chunk, in order
  std::vector<void*> blocks;
  size_t before = 0;
  while (pool.chunk_bytes() < PoolResource::kHugeFrom + 3 * PoolResource::kLargestChunk) {
    blocks.push_back(pool.allocate(256, 8));
    if (pool.chunk_bytes() != before) chunks.push_back(pool.chunk_bytes() - before);
    before = pool.chunk_bytes();
  }
  ASSERT_GE(chunks.size(), 4u);
  size_t small = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (small >= PoolResource::kHugeFrom) {
      EXPECT_EQ(chunks[i], PoolResource::kLargestChunk) << "chunk " << i;
    } else {
      EXPECT_LT(chunks[i], PoolResource::kLargestChunk) << "chunk " << i;
      if (i > 1) {
        EXPECT_EQ(chunks[i], 2 * chunks[i - 1]) << "chunk " << i;
      }
    }
    small += chunks[i];
  }
  for (void* block : blocks) pool.deallocate(block, 256, 8);
}

}  // namespace
}  // namespace base

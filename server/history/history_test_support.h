// What the history tests share: values made short, and how long a test waits
// for the history worker.
#pragma once

#include <cstdint>

#include "common/base/file_time.h"
#include "common/model/tvq.h"

namespace history {

// The limit of a wait for the history worker, whose disk work runs slowly
// under the sanitizers.
inline constexpr int kWorkerWaitMs = 20000;

inline model::TVQ Value(double value, base::FileTime time, uint32_t qualifier = 0,
                        base::FileTime collection_time = 0) {
  return model::TVQ{value, qualifier, time, collection_time ? collection_time : time + 1};
}

}  // namespace history

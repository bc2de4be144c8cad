// What the history tests share: a logger that keeps its lines and may be
// written from the worker while the test reads, waiting on a loop for a
// condition with a time limit, and values made short.
//
// Thread contract: LineLog may be used from any thread; RunUntil on the
// loop's own thread.
#pragma once

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/logging.h"
#include "common/base/message_loop.h"
#include "common/base/string_util.h"
#include "common/model/tvq.h"

namespace history {

class LineLog : public base::LogTarget {
 public:
  void Write(const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.emplace_back(text);
  }
  void WriteV(const char* format, va_list args) override {
    std::string line = base::StringPrintfV(format, args);
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(line));
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // How many lines hold the text.
  size_t Count(std::string_view text) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t count = 0;
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
    return count;
  }
  bool Has(std::string_view text) const { return Count(text) > 0; }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Turns the loop until `done` holds or the wall clock has run `limit` on
// (the loop's own clock may be a fake one that stands still); false on the
// limit.
template <class Pred>
bool RunUntil(base::IoMessageLoop* loop, Pred&& done,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop->DoWork();
    if (!done()) loop->Wait(1);
  }
  return true;
}

inline model::TVQ Value(double value, base::FileTime time, uint32_t qualifier = 0,
                        base::FileTime collection_time = 0) {
  return model::TVQ{value, qualifier, time, collection_time ? collection_time : time + 1};
}

}  // namespace history

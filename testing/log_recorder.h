// A log target for tests: LogRecorder keeps every line written to it, in
// order, so a test can check what was logged; MainLogRecorder is one that is
// the process's main logger for its lifetime. ComposedTexts hands texts down
// as composed lines.
//
// WriteV formats the arguments straight from the list it is given, using it
// up as a sink that formats into its buffer does; a caller that hands one
// list to two targets shows up as a garbled line.
//
// Thread contract: written from any thread (a worker's logger, say) while the
// test reads; lines() returns a copy. One MainLogRecorder at a time.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/logging.h"

namespace test_support {

class LogRecorder : public base::LogTarget {
 public:
  void Write(const char* text) override { Add(text); }
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0))) {
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(line.data(), line.size() + 1, format, args);
    Add(std::move(line));
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // How many lines contain the text.
  int Count(std::string_view text) const {
    std::lock_guard<std::mutex> hold(lock_);
    int count = 0;
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
    return count;
  }
  bool Has(std::string_view text) const { return Count(text) > 0; }
  // Forgets the lines so far.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(line));
  }

  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

class MainLogRecorder : public LogRecorder {
 public:
  MainLogRecorder() { base::SetMainLogger(this); }
  ~MainLogRecorder() override { base::SetMainLogger(nullptr); }
  MainLogRecorder(const MainLogRecorder&) = delete;
  MainLogRecorder& operator=(const MainLogRecorder&) = delete;
};

// Composes the texts given, each claiming `slack` bytes more room than it
// takes, as a composer whose line sizes vary may.
class ComposedTexts final : public base::LineComposer {
 public:
  explicit ComposedTexts(const std::vector<std::string>& texts, size_t slack = 0)
      : texts_(texts), slack_(slack) {}
  size_t MaxSize(size_t index) const override { return texts_[index].size() + slack_; }
  size_t Put(size_t index, char* out) const override {
    const std::string& text = texts_[index];
    std::copy(text.begin(), text.end(), out);
    return text.size();
  }

 private:
  const std::vector<std::string>& texts_;
  const size_t slack_;
};

}  // namespace test_support

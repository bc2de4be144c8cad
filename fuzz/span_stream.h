// A stream transport for fuzz targets: it hands the input's bytes to its
// listener (a stream adapter) at most `step` at a time, as reads of a socket
// would come, until the bytes run out or the listener stops taking them.
//
// Thread contract: the fuzz target's thread; the bytes outlive the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/base/net/transport.h"

namespace fuzz {

// Gives the bytes of the stream at most `step` at a time.
class SpanStream : public base::Transport {
 public:
  SpanStream(const uint8_t* data, size_t size, uint32_t step)
      : data_(data), size_(size), step_(step) {
    open_ = true;
  }
  // Gives these bytes next, in place of any not given yet: for a target
  // that feeds the stream piece by piece between other steps. Pumps them.
  void Feed(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    offset_ = 0;
    Pump();
  }
  void Pump() {
    while (offset_ < size_ && listener_ != nullptr && open_) {
      size_t before = offset_;
      listener_->OnReadable();
      if (offset_ == before) break;  // the adapter took nothing more
    }
  }
  base::NetError Open() override { return base::net::ERR_NOT_IMPLEMENTED; }
  void Close() override { open_ = false; }
  int Read(uint8_t* buffer, uint32_t size) override {
    size_t n = std::min<size_t>({size, step_, size_ - offset_});
    memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  int Write(const uint8_t*, uint32_t size) override { return static_cast<int>(size); }
  std::string GetName() const override { return "span"; }
  bool IsMessageOriented() const override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  uint32_t step_;
};

}  // namespace fuzz

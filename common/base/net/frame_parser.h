// Frame parsers: they tell how long the next frame of a byte stream is, so
// that the stream adapter (stream_transport.h) can cut whole frames out of a
// stream without ever taking bytes of the following frame. Each parser keeps
// the frame being assembled in a buffer of its own; each protocol brings its
// own parser, and PacketFramer cuts the session protocol's packets
// ([uint16 length L][L bytes], at most 4096 bytes including the length).
//
// Thread contract: one thread at a time. The logger is not owned and must
// outlive the parser.
#pragma once

#include <cstdint>
#include <memory>

#include "common/base/logging.h"

namespace base {

class FrameParser {
 public:
  virtual ~FrameParser();
  FrameParser(const FrameParser&) = delete;
  FrameParser& operator=(const FrameParser&) = delete;

  // A new parser of the same kind and settings, empty.
  virtual std::unique_ptr<FrameParser> Clone() const = 0;
  // Looks at the first `available` bytes of a frame. False: they cannot
  // begin a valid frame. True: *needed is the frame's whole length as far as
  // these bytes tell it (equal to available: the frame is complete; larger:
  // more bytes are needed first). Every parser answers true for no bytes.
  virtual bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) = 0;

  uint32_t capacity() const { return capacity_; }
  uint32_t size() const { return size_; }
  uint32_t position() const { return position_; }
  bool complete() const { return complete_; }
  void set_complete(bool complete) { complete_ = complete; }
  const uint8_t* buffer() const { return buffer_; }
  // Where the next bytes of the stream go (position), and room for
  // capacity - position of them.
  uint8_t* write_pointer() { return buffer_ + position_; }
  // Counts n bytes stored at write_pointer.
  void Advance(uint32_t n);
  // Drops the first buffered byte (resynchronisation).
  void DropFirstByte();
  // Empties the buffer.
  void Reset();

  LogTarget* logger() const { return logger_; }
  // Null restores the shared NullLogger.
  void set_logger(LogTarget* logger);
  // Set: bytes that FrameSize refuses are skipped one at a time until a
  // frame start is found. Clear (the default): a refusal ends the stream.
  bool resync() const { return resync_; }
  void set_resync(bool resync) { resync_ = resync; }

 protected:
  // `buffer` is storage of `capacity` bytes inside the derived object.
  FrameParser(uint8_t* buffer, uint32_t capacity);

 private:
  uint32_t capacity_;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  uint8_t* buffer_;
  bool complete_ = false;
  LogTarget* logger_;
  bool resync_ = false;
};

// The base of a parser whose buffer of Capacity bytes lives in the object,
// and whose Clone is a new, empty parser of the same settings: those that
// settings() of the derived parser returns, when it has any.
template <class Derived, uint32_t Capacity>
class BufferedFrameParser : public FrameParser {
 public:
  static constexpr uint32_t kCapacity = Capacity;

  std::unique_ptr<FrameParser> Clone() const override {
    const Derived& self = static_cast<const Derived&>(*this);
    if constexpr (requires { self.settings(); })
      return std::make_unique<Derived>(self.settings());
    else
      return std::make_unique<Derived>();
  }

 protected:
  BufferedFrameParser() : FrameParser(storage_, Capacity) {}

 private:
  uint8_t storage_[Capacity];
};

// The session protocol's framing: [uint16 length L][L bytes], L at most 4094
// so that a frame fits the 4096-byte buffer. The frame handed on includes
// the length.
class PacketFramer : public BufferedFrameParser<PacketFramer, 4096> {
 public:
  // Fewer than 2 bytes: needs 2. Otherwise L + 2, or false (logging
  // "Size is too long") when L > 4094.
  bool FrameSize(const uint8_t* data, uint32_t available, uint32_t* needed) override;
};

}  // namespace base

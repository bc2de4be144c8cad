// The body of the MODBUS frame fuzz targets: any byte stream, cut into reads
// of sizes the input chooses, goes through the stream adapter with the
// mode's frame parser, and every frame it hands on through ReadFrame, as the
// session's receive path does. Checked: every frame is a piece of the
// stream in order (the next bytes, unless resync skipped some), fits the
// parser, and is a length the parser itself would give; ReadFrame either
// throws std::runtime_error or returns a PDU inside the frame from which
// WriteFrame builds the same frame again (RTU exactly; TCP but for the
// protocol id, which is not checked on receipt).
//
// With resync (a line), a frame handed on also has its CRC (RTU), and the
// unit and function of the reply awaited when one is; and every octet of
// the stream is in a frame, told dropped by the log, or still pending.
//
// Input: octet 0 bit 0 = resync, bit 1 = a reply is awaited, octet 1 = read
// size step; with bit 1 the unit and the function awaited follow; the rest
// is the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base/net/stream_transport.h"
#include "fuzz/span_stream.h"
#include "server/devices/modbus/modbus_framing.h"
#include "testing/comm_test_support.h"
#include "testing/log_recorder.h"

namespace fuzz {

class ModbusFrameChecker : public base::TransportListener {
 public:
  using ReplyStart = devices::modbus::ModbusFrameParser::ReplyStart;

  ModbusFrameChecker(int mode, const uint8_t* stream, size_t size, bool resync,
                     std::optional<ReplyStart> awaited)
      : mode_(mode), stream_(stream), size_(size), resync_(resync), awaited_(awaited) {}

  // Once the stream has closed: every octet of a stream that ran to its end
  // on a line is in a frame, told dropped by `lines`, or was `pending`.
  void CheckAccounted(const std::vector<std::string>& lines, uint64_t pending) const {
    if (!resync_ || closed_) return;
    const uint64_t told =
        base::test::DroppedBytesTold(lines, {"Bad function", "Bad device address",
                                             "Frame dropped - Bad CRC", "Bad frame size"})
            .bytes;
    if (size_ != delivered_ + told + pending) __builtin_trap();
  }

  void OnData(const uint8_t* data, uint32_t size) override {
    using namespace devices::modbus;
    delivered_ += size;
    if (!IsTcpMode(mode_) && resync_) {
      if (!RtuCrcHolds(std::span<const uint8_t>(data, size))) __builtin_trap();
      if (awaited_ && (size < 2 || data[0] != awaited_->unit ||
                       (data[1] & 0x7F) != awaited_->function))
        __builtin_trap();
    }
    std::unique_ptr<base::FrameParser> parser;
    if (IsTcpMode(mode_)) parser = std::make_unique<ModbusTcpFrameParser>();
    else parser = std::make_unique<ModbusFrameParser>();
    uint32_t needed = 0;
    if (closed_ || size == 0 || size > parser->capacity() ||
        !parser->FrameSize(data, size, &needed) || needed != size)
      __builtin_trap();
    const uint8_t* end = stream_ + size_;
    const uint8_t* at = std::search(stream_ + next_, end, data, data + size);
    if (at == end || (!resync_ && at != stream_ + next_)) __builtin_trap();
    next_ = static_cast<size_t>(at - stream_) + size;

    const std::span<const uint8_t> frame(data, size);
    uint16_t id = 0;
    uint8_t unit = 0;
    std::span<const uint8_t> pdu;
    try {
      ReadFrame(mode_, frame, &id, &unit, &pdu);
    } catch (const std::runtime_error&) {
      return;  // the session logs it and drops the frame
    }
    if (pdu.empty() || pdu.size() > kMaxPduSize || pdu.data() < data ||
        pdu.data() + pdu.size() > data + size)
      __builtin_trap();
    std::vector<uint8_t> again;
    WriteFrame(mode_, id, unit, pdu, &again);
    if (again.size() != size) __builtin_trap();
    for (uint32_t i = 0; i < size; ++i) {
      if (IsTcpMode(mode_) && (i == 2 || i == 3)) continue;  // protocol id
      if (again[i] != data[i]) __builtin_trap();
    }
  }
  void OnClosed(base::NetError error) override {
    if (resync_ || closed_ || error != base::net::ERR_FAILED) __builtin_trap();
    closed_ = true;
  }

 private:
  int mode_;
  const uint8_t* stream_;
  size_t size_;
  bool resync_;
  std::optional<ReplyStart> awaited_;
  size_t next_ = 0;
  uint64_t delivered_ = 0;
  bool closed_ = false;
};

inline int FuzzModbusFrames(int mode, const uint8_t* data, size_t size) {
  using devices::modbus::ModbusFrameParser;
  if (size < 2 || size > 1 << 16) return 0;
  const bool resync = (data[0] & 1) != 0;
  const uint32_t step = 1u + data[1] * 3u;
  std::optional<ModbusFrameParser::ReplyStart> awaited;
  if ((data[0] & 2) != 0) {
    if (size < 4) return 0;
    awaited = ModbusFrameParser::ReplyStart{data[2], static_cast<uint8_t>(data[3] & 0x7F)};
    data += 2;
    size -= 2;
  }
  data += 2;
  size -= 2;
  auto owned = std::make_unique<SpanStream>(data, size, step);
  SpanStream* stream = owned.get();
  std::unique_ptr<base::FrameParser> parser;
  if (devices::modbus::IsTcpMode(mode)) {
    parser = std::make_unique<devices::modbus::ModbusTcpFrameParser>();
  } else {
    auto rtu = std::make_unique<ModbusFrameParser>();
    if (awaited) rtu->set_reply_start([awaited] { return awaited; });
    parser = std::move(rtu);
  }
  test_support::LogRecorder log;
  parser->set_logger(&log);
  parser->set_resync(resync);
  base::StreamTransportAdapter adapter(std::move(owned), std::move(parser));
  ModbusFrameChecker checker(mode, data, size, resync, awaited);
  adapter.set_listener(&checker);
  stream->Pump();
  const uint64_t pending = adapter.pending_bytes();
  adapter.Close();  // the count of the rest goes out
  checker.CheckAccounted(log.lines(), pending);
  return 0;
}

}  // namespace fuzz

// MODBUS RTU frames (unit, PDU, CRC) from untrusted bytes: the frame parser
// under the stream adapter, then ReadFrame on every frame
// (fuzz/modbus_frames.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/modbus_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::FuzzModbusFrames(0, data, size);
}

// Little-endian loads and stores of 16, 32 and 64-bit values at any address,
// the byte order of session packets, IPC messages and IEC fields.
//
// Each is one unaligned move on a little-endian host (a move and a byte swap
// elsewhere): the message writers on the live value path call them per field.
//
// Thread contract: pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace base {

namespace byte_order_internal {

template <typename T>
inline T ToLittle(T v) {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return ToLittle(v);
}

template <typename T>
inline void Store(uint8_t* p, T v) {
  v = ToLittle(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order_internal

inline uint16_t LoadLE16(const uint8_t* p) { return byte_order_internal::Load<uint16_t>(p); }

inline uint32_t LoadLE32(const uint8_t* p) { return byte_order_internal::Load<uint32_t>(p); }

inline uint64_t LoadLE64(const uint8_t* p) { return byte_order_internal::Load<uint64_t>(p); }

inline void StoreLE16(uint8_t* p, uint16_t v) { byte_order_internal::Store(p, v); }

inline void StoreLE32(uint8_t* p, uint32_t v) { byte_order_internal::Store(p, v); }

inline void StoreLE64(uint8_t* p, uint64_t v) { byte_order_internal::Store(p, v); }

}  // namespace base

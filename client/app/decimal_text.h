// Numbers in the operator's profile as the C library's "%d" and "%u" read
// them: white space first, an optional sign, at least one decimal digit;
// whatever follows the digits is ignored ("12px" is 12). A value outside
// the type's range does not read (the C library's answer there is
// undefined). "%u" takes a '-' as the C library does, modulo 2^32, so a
// negative number written with "%d" reads back to the same 32 bits.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace xml {
class Node;
}  // namespace xml

namespace app {

[[nodiscard]] bool ScanInt(std::string_view text, int32_t* value);
// The same, telling where the digits ended.
[[nodiscard]] bool ScanInt(std::string_view text, int32_t* value, size_t* end);
[[nodiscard]] bool ScanUInt(std::string_view text, uint32_t* value);

// Sets the attribute to the "%d" text of the value.
void SetIntAttribute(xml::Node* element, std::string_view name, int32_t value);

}  // namespace app

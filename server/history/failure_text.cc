/*
 * Rethrows the exception being handled so that typed catch clauses can sort it; with none being
 * handled, the bare throw ends in std::terminate.
 */
#include "server/history/failure_text.h"

#include <cstdint>
#include <exception>

#include "common/base/string_util.h"

namespace history {

std::string CurrentFailureText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (int32_t code) {
    return base::StringPrintf("result 0x%08X", static_cast<uint32_t>(code));
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace history

// The text of the exception being handled, for log lines: what() of a
// standard exception, "result 0x%08X" of a thrown result code, "unknown
// failure" for anything else.
//
// Thread contract: any thread; call only inside a catch block.
#pragma once

#include <string>

namespace history {

std::string CurrentFailureText();

}  // namespace history

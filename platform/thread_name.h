// Names the calling thread for debuggers, `ps -L` and crash reports.
#pragma once

namespace platform {

// The kernel keeps at most 15 bytes of the name; longer names are cut.
void SetThreadName(const char* name);

}  // namespace platform

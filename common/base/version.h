// The program's version, shown in the console title and written into the
// header of every component log file.
#pragma once

namespace base {

inline constexpr unsigned kVersionMajor = 1;
inline constexpr unsigned kVersionMinor = 8;
inline constexpr unsigned kVersionBuild = 1505;

}  // namespace base

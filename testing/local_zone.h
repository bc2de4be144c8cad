// Local time fixed to three hours east of UTC (no summer time), or to a
// zone the test names, while an object lives, so that tests of local-time
// texts give the same text on any machine. The former TZ comes back afterwards.
//
// Thread contract: the test's thread, while no other thread reads the zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace test_support {

class LocalZone {
 public:
  LocalZone() : LocalZone("<+03>-3") {}
  // Another zone, as a POSIX TZ text (one with summer time: its rules).
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace test_support

// Local time fixed to three hours east of UTC (no summer time) while an
// object lives, so that tests of local-time texts give the same text on any
// machine. The former TZ comes back afterwards.
//
// Thread contract: the test's thread, while no other thread reads the zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace test_support {

class LocalZone {
 public:
  LocalZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
    setenv("TZ", "<+03>-3", 1);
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

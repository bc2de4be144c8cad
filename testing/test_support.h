// Helpers the tests share: a temporary folder that goes away with its owner,
// an environment variable or time zone set for a scope, and whole-file reads
// (a store file with its log and index too).
// Header-only and built on the standard and POSIX libraries alone, so tests of
// every layer (platform/ included) may use it.
//
// Thread contract: ScopedEnv and ScopedTimeZone change the process's
// environment, so they are made and dropped while no other thread reads it;
// the rest share no state. Each object owns what it made (folder, variable).
#pragma once

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace test_support {

// A fresh folder "<parent>/<prefix>.XXXXXX" made with mkdtemp; the whole tree
// below it is removed when the object goes. path() is empty when the folder
// could not be made, so a test checks it before use.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& prefix, const std::string& parent = "/tmp") {
    std::string pattern = parent + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~ScopedTempDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or, for a null value, clears) an environment variable for the life of
// the object, then puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name))
      old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const std::string name_;
  std::optional<std::string> old_;
};

// Pins the process's local time zone (TZ, e.g. "UTC0" or "MSK-3") for the life
// of the object; the C library is told on both changes.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// The whole file, byte for byte; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A configuration file and the write-ahead log and log index beside it, as
// they are: the contents of those there, byte for byte.
struct StoreFiles {
  std::optional<std::string> file, log, index;
  bool operator==(const StoreFiles&) const = default;

  static StoreFiles Of(const std::string& file) {
    auto read = [](const std::string& path) -> std::optional<std::string> {
      if (access(path.c_str(), F_OK) != 0) return std::nullopt;
      return ReadFile(path);
    };
    return {read(file), read(file + "-wal"), read(file + "-shm")};
  }
};

// The whole of an open file, read from its start (a tmpfile() a test wrote
// through, say). The file stays open and is left at its end.
inline std::string ReadFile(FILE* file) {
  std::string text;
  rewind(file);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;)
    text.append(buffer, n);
  return text;
}

}  // namespace test_support

// The per-user settings of the workstation: one file of UTF-8 `key=value`
// lines in $XDG_CONFIG_HOME/Marbelquist (~/.config when the variable is not
// set). The folder is made 0700 and the file 0600; a save writes the whole
// file to a temporary file and renames it over the old one, so a crash or a
// full disk leaves the old settings. Keys this program does not know are
// kept as they were read, in their order. Line breaks and backslashes in
// values are escaped ("\n", "\r", "\\"), so a value can never add a key.
//
// Only a regular file of at most kMaxFileSize bytes is read (platform/
// read_file.h): anything else there (a FIFO, a device, a file too large)
// is moved aside to "<file>.bad", a fresh empty file takes its place, and
// Load says so. Looking up a key does not walk the other keys, so a file
// of many keys loads in time proportional to its size.
//
// Holds no secrets: passwords go to the SecretStore.
//
// Thread contract: one thread per object; two programs saving at once leave
// one of the two files whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A base folder of the user's files after the XDG variable (an absolute
// path), else $HOME/<home_relative>: ("XDG_CONFIG_HOME", ".config"),
// ("XDG_DATA_HOME", ".local/share").
std::string UserBaseFolder(const char* variable, std::string_view home_relative);

class SettingsFile {
 public:
  // The largest file read, as for the operator's profile; real ones hold
  // a few dozen lines.
  static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
  static constexpr char kBadSuffix[] = ".bad";

  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  // The settings of the workstation program: "Marbelquist/Dutyboard.conf"
  // in the user's configuration folder.
  static std::string UserSettingsPath();

  // Reads the file. A missing file is an empty one (true); an unreadable
  // one leaves the values empty and gives false with the error, which
  // names the file; one that is refused has been moved aside by then.
  bool Load(std::string* error);
  // Takes the values from the lines of `text`, as Load does from the file;
  // lines without a plain key before an '=' (comments, blanks) are skipped.
  void Parse(std::string_view text);
  // Writes every value; false (the old file unchanged) with the error.
  bool Save(std::string* error) const;

  // The value of the key; nullopt when there is none.
  std::optional<std::string> Get(std::string_view key) const;
  // The value, or `fallback` when there is none.
  std::string GetString(std::string_view key, std::string_view fallback = {}) const;
  // A value of decimal digits (an optional '-' first); `fallback` for any
  // other text or none.
  int64_t GetInt(std::string_view key, int64_t fallback) const;

  // Keys hold letters, digits, '.', '_' and '-' only; false for another key.
  bool Set(std::string_view key, std::string_view value);
  void Remove(std::string_view key);

  const std::string& path() const { return path_; }
  // Every value, in the order of the file.
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }

 private:
  const std::string path_;
  std::vector<std::pair<std::string, std::string>> values_;
  // Key to its place in values_.
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace platform

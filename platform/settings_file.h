// The per-user settings of the workstation: one file of UTF-8 `key=value`
// lines in $XDG_CONFIG_HOME/Marbelquist (~/.config when the variable is not
// set). The folder is made 0700 and the file 0600; a save writes the whole
// file to a temporary file and renames it over the old one, so a crash or a
// full disk leaves the old settings. Keys this program does not know are
// kept as they were read, in their order. Line breaks and backslashes in
// values are escaped ("\n", "\r", "\\"), so a value can never add a key.
//
// Holds no secrets: passwords go to the SecretStore.
//
// Thread contract: one thread per object; two programs saving at once leave
// one of the two files whole.
#pragma once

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
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  // The settings of the workstation program: "Marbelquist/Dutyboard.conf"
  // in the user's configuration folder.
  static std::string UserSettingsPath();

  // Reads the file. A missing file is an empty one (true); an unreadable
  // one leaves the values empty and gives false with the error.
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
};

}  // namespace platform

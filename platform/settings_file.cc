/*
 * Keeps settings as key=value lines in a file that only its user can read. Load reads the file and
 * hands the text to Parse, which fills the store through Set; Save writes all of it back. The
 * entries stand in values_ in the order they were added, and index_ maps each key to its position
 * there, so Set and Remove must change both together. Values are escaped on the way out and
 * unescaped on the way in, which keeps each entry on one line.
 */
#include "platform/settings_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

// The allowed characters leave out '=', spaces and line breaks, so a saved line splits back into
// the same key.
bool IsKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// The backslash is escaped as well, so a value that really holds a backslash and an 'n' does not
// come back as a line break.
std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. Before a character other than
    // 'n' or 'r' the backslash is dropped and the character stays.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// Makes the folder and the missing folders above it; the last one 0700.
int MakeFolder(const std::string& folder) {
  if (folder.empty() || folder == "." || folder == "/") return 0;
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  // The recursion climbs until it meets a folder that exists, then creates the missing ones from
  // the top down. EEXIST below covers another process making the same folder in between.
  if (int error = MakeFolder(ParentFolder(folder)); error != 0) return error;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

std::string UserBaseFolder(const char* variable, std::string_view home_relative) {
  // A relative value of the variable is ignored and the home folder used instead. Without HOME the
  // result is relative to the working directory.
  if (const char* value = getenv(variable); value != nullptr && value[0] == '/') return value;
  const char* home = getenv("HOME");
  std::string base = home != nullptr && home[0] != '\0' ? std::string(home) + "/" : std::string();
  return base.append(home_relative);
}

std::string SettingsFile::UserSettingsPath() {
  return UserBaseFolder("XDG_CONFIG_HOME", ".config") + "/Marbelquist/Dutyboard.conf";
}

bool SettingsFile::Load(std::string* error) {
  values_.clear();
  index_.clear();
  std::string text;
  const int result = ReadRegularFile(path_, kMaxFileSize, &text);
  // A missing file is the normal first start: success with no settings.
  if (result == ENOENT) return true;
  if (result == 0) {
    Parse(text);
    return true;
  }
  std::string why = path_ + " " + ReadFileErrorText(result, kMaxFileSize);
  // Other errors, such as a denied permission, leave the file where it is.
  if (result == kNotRegularFile || result == kFileTooLarge) {
    // What is there is no settings file and never will be: it goes aside
    // and a fresh one takes its place, so that the next start reads again.
    const std::string aside = path_ + kBadSuffix;
    if (const int moved = RenameDurably(path_, aside); moved != 0) {
      why += std::string("; not moved aside: ") + strerror(moved);
    } else {
      why += "; moved to " + aside;
      std::string save_error;
      // The store was emptied at the start, so this writes a file without entries. Load still
      // returns false, so the caller learns that the old settings are gone.
      if (!Save(&save_error)) why += "; no fresh file: " + save_error;
    }
  }
  if (error != nullptr) *error = std::move(why);
  return false;
}

void SettingsFile::Parse(std::string_view text) {
  values_.clear();
  index_.clear();
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    // Takes off the '\r' of a file with Windows line ends. A '\r' that belongs to a value is
    // stored escaped and is not affected.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The line is split at its first '=', so a value may hold more of them. Set drops lines whose
    // key is not allowed, such as "# a=1", and for a repeated key the last value wins.
    Set(line.substr(0, equals), Unescape(line.substr(equals + 1)));
  }
}

bool SettingsFile::Save(std::string* error) const {
  std::string text;
  for (const auto& [key, value] : values_) text += key + "=" + Escape(value) + "\n";
  int result = MakeFolder(ParentFolder(path_));
  if (result == 0) {
    result = ReplaceFile(path_,
                         std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                         0600);
  }
  // A file made by someone else with a wider mode is narrowed.
  if (result == 0 && chmod(path_.c_str(), 0600) != 0) result = errno;
  if (result != 0 && error != nullptr) *error = path_ + ": " + strerror(result);
  return result == 0;
}

std::optional<std::string> SettingsFile::Get(std::string_view key) const {
  const auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  return values_[found->second].second;
}

std::string SettingsFile::GetString(std::string_view key, std::string_view fallback) const {
  std::optional<std::string> value = Get(key);
  return value ? *value : std::string(fallback);
}

int64_t SettingsFile::GetInt(std::string_view key, int64_t fallback) const {
  std::optional<std::string> value = Get(key);
  // Eighteen characters hold at most 999,999,999,999,999,999, which fits int64_t, so the loop
  // cannot overflow. A longer text gives the fallback, and so do a lone "-" and a leading "+".
  if (!value || value->empty() || value->size() > 18) return fallback;
  size_t at = (*value)[0] == '-' ? 1 : 0;
  if (at == value->size()) return fallback;
  int64_t number = 0;
  for (; at < value->size(); ++at) {
    const char c = (*value)[at];
    if (c < '0' || c > '9') return fallback;
    number = number * 10 + (c - '0');
  }
  return (*value)[0] == '-' ? -number : number;
}

bool SettingsFile::Set(std::string_view key, std::string_view value) {
  if (!IsKey(key)) return false;
  // The position offered is the one the new entry takes at the end of values_. For a known key
  // try_emplace changes nothing, and the value is replaced in place, keeping its order in the
  // file.
  const auto [at, added] = index_.try_emplace(std::string(key), values_.size());
  if (added)
    values_.emplace_back(key, value);
  else
    values_[at->second].second = value;
  return true;
}

void SettingsFile::Remove(std::string_view key) {
  const auto found = index_.find(key);
  if (found == index_.end()) return;
  // The position is copied out because erasing the entry makes found invalid.
  const size_t position = found->second;
  index_.erase(found);
  values_.erase(values_.begin() + static_cast<ptrdiff_t>(position));
  // The entries behind the removed one have moved up by one. With a, b and c at 0, 1 and 2,
  // removing b must turn c's position into 1.
  for (auto& [name, at] : index_) {
    if (at > position) --at;
  }
}

}  // namespace platform

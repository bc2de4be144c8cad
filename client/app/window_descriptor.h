// What describes one window of a page: its type, id, titles, size and the
// state sections through which its view saves and restores itself. A plain
// value: pages own theirs, and whoever opens a view builds one.
//
// A state section is a named, ordered list of {key, value} texts. Several
// sections of a descriptor may share a name (one "Item" per object, one
// "Column" per column). Keys are matched exactly (case-sensitive); section
// names without regard to case.
//
// Thread contract: plain values; the user-interface thread in practice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/app/window_type.h"
#include "common/model/row_ref.h"

namespace model {
class ConfigStore;
}

namespace app {

class StateSection {
 public:
  using Pair = std::pair<std::string, std::string>;

  explicit StateSection(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<Pair>& pairs() const { return pairs_; }

  // Replace the value of the pair with exactly this key, or append a pair.
  void SetValue(std::string_view key, std::string_view value);
  void SetText(std::string_view key, const char* text) { SetValue(key, text); }
  // "%d" and "%u".
  void SetInt(std::string_view key, int32_t value);
  void SetUInt(std::string_view key, uint32_t value);

  // The value of the first pair with exactly this key; false when none.
  bool GetValue(std::string_view key, std::string* value) const;
  // The value, or the default when the key is missing.
  std::string GetValue(std::string_view key, std::string_view default_value) const;
  // True when the key exists and its value reads as "%d" does.
  bool GetInt(std::string_view key, int32_t* value) const;

 private:
  const Pair* Find(std::string_view key) const;

  std::string name_;
  std::vector<Pair> pairs_;
};

struct WindowDescriptor {
  // A descriptor of the type: id 0, no titles, size 0 x 0, visible, not
  // locked, no sections. The type row is static, never null for a
  // descriptor that opens a view.
  explicit WindowDescriptor(const WindowType* window_type) : type(window_type) {}

  // The title when set; else the type's title, with ": " and the path when
  // there is one.
  std::string GetTitle() const;
  // The same, but a title that is an object's name is the object's name now
  // (its place and name as the store has them), while the store has it.
  std::string GetTitle(const model::ConfigStore* store) const;

  // Appends a new, empty section and returns it (valid until the next
  // change of the section list).
  StateSection& AddSection(std::string_view name);
  // The first section of that name without regard to case, or null.
  StateSection* FindSection(std::string_view name);
  const StateSection* FindSection(std::string_view name) const;
  void ClearSections() { sections.clear(); }

  int32_t id = 0;  // unique within its page; 0 until the page gives one
  // The operator's title, or (title_object set) the name of the window's
  // object as last seen, which the window follows.
  std::string title;
  // The object whose name is the title; null when the title is the
  // operator's own (or there is none).
  model::RowRef title_object;
  std::string path;
  int32_t width = 0;
  int32_t height = 0;
  bool visible = true;
  bool locked = false;
  std::vector<StateSection> sections;
  const WindowType* type;
};

}  // namespace app

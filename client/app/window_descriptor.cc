/*
 * Stores a window's state as texts in named sections and works out the title to show for it. Both
 * key and section lookups are linear and return the first match, but keys compare exactly while
 * section names ignore case. Integers are turned into text on writing and parsed again on reading.
 */
#include "client/app/window_descriptor.h"

#include "client/app/decimal_text.h"
#include "common/base/code_page.h"
#include "common/base/string_util.h"
#include "common/model/config_store.h"

namespace app {

// Overwriting in place keeps a key unique within its section and the pairs in their first order.
void StateSection::SetValue(std::string_view key, std::string_view value) {
  for (Pair& pair : pairs_) {
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  }
  pairs_.emplace_back(key, value);
}

void StateSection::SetInt(std::string_view key, int32_t value) {
  SetValue(key, base::StringPrintf("%d", value));
}

void StateSection::SetUInt(std::string_view key, uint32_t value) {
  SetValue(key, base::StringPrintf("%u", value));
}

const StateSection::Pair* StateSection::Find(std::string_view key) const {
  for (const Pair& pair : pairs_)
    if (pair.first == key) return &pair;
  return nullptr;
}

bool StateSection::GetValue(std::string_view key, std::string* value) const {
  const Pair* pair = Find(key);
  if (pair == nullptr) return false;
  *value = pair->second;
  return true;
}

// A key that exists with an empty value returns that empty text, not the default.
std::string StateSection::GetValue(std::string_view key, std::string_view default_value) const {
  const Pair* pair = Find(key);
  return pair != nullptr ? pair->second : std::string(default_value);
}

bool StateSection::GetInt(std::string_view key, int32_t* value) const {
  const Pair* pair = Find(key);
  return pair != nullptr && ScanInt(pair->second, value);
}

// The type is read only when there is no own title, and must not be null then.
std::string WindowDescriptor::GetTitle() const {
  if (!title.empty()) return title;
  std::string text = type->title;
  if (!path.empty()) text += ": " + path;
  return text;
}

std::string WindowDescriptor::GetTitle(const model::ConfigStore* store) const {
  if (!title_object.is_null() && store != nullptr) {
    const model::ConfigTable* table = store->schema().FindTable(title_object.kind);
    // The row is checked first, so a deleted object falls through to the title saved last.
    if (table != nullptr && table->FindRow(title_object.id) != nullptr)
      return store->GetObjectName(title_object.kind, title_object.id);
  }
  return GetTitle();
}

StateSection& WindowDescriptor::AddSection(std::string_view name) {
  return sections.emplace_back(std::string(name));
}

StateSection* WindowDescriptor::FindSection(std::string_view name) {
  for (StateSection& section : sections)
    if (base::EqualsIgnoreCase(section.name(), name)) return &section;
  return nullptr;
}

const StateSection* WindowDescriptor::FindSection(std::string_view name) const {
  // The other overload changes nothing, so the cast merely shares its search.
  return const_cast<WindowDescriptor*>(this)->FindSection(name);
}

}  // namespace app

/*
 * Maps upper-cased class ids to class objects and publishes the started table through one pointer
 * for the whole program. Add and Find fold the id alike, which makes lookups ignore case.
 */
#include "client/app/class_object_table.h"

#include <algorithm>
#include <cctype>

namespace client {
namespace {

ClassObjectTable* g_current = nullptr;

std::string Upper(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: toupper is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

ClassObjectTable* ClassObjectTable::Current() { return g_current; }

ClassObjectTable::~ClassObjectTable() { Revoke(); }

void ClassObjectTable::Add(std::string class_id, ClassObject* object) {
  objects_[Upper(class_id)] = object;
}

void ClassObjectTable::Start() {
  started_ = true;
  g_current = this;
}

void ClassObjectTable::Revoke() {
  started_ = false;
  // Clears only its own entry, so the end of one table leaves another that started later in place.
  if (g_current == this) g_current = nullptr;
}

ClassObject* ClassObjectTable::Find(std::string_view class_id) const {
  if (!started_) return nullptr;
  auto it = objects_.find(Upper(class_id));
  return it == objects_.end() ? nullptr : it->second;
}

}  // namespace client

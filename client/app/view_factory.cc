/*
 * Keeps a process-wide map from window type id to creator: RegisterViewCreator fills it and
 * ViewFactory looks a type up and calls its creator with the caller's context.
 */
#include "client/app/view_factory.h"

#include <map>
#include <utility>

namespace app {
namespace {

// Built on the first call, so it exists however early a creator is registered.
std::map<int32_t, ViewCreator>& Creators() {
  static std::map<int32_t, ViewCreator> creators;
  return creators;
}

}  // namespace

// A second registration for the same id replaces the first; removing a creator that was never set
// still returns true.
bool RegisterViewCreator(int32_t type_id, ViewCreator creator) {
  if (FindWindowType(type_id) == nullptr) return false;
  if (creator)
    Creators()[type_id] = std::move(creator);
  else
    Creators().erase(type_id);
  return true;
}

std::unique_ptr<ViewWindow> ViewFactory(int32_t type_id, const ViewContext& context) {
  // Looked up with find, since operator[] would add an empty creator for an unknown id.
  auto it = Creators().find(type_id);
  return it != Creators().end() ? it->second(context) : nullptr;
}

}  // namespace app

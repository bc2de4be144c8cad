/*
 * Keeps two separate maps from a demo's name to its builder function, one for plain demos and one
 * for server demos, so the same name may stand in both.
 */
#include "client/shell/demo_registry.h"

#include <map>
#include <string>

namespace shell {
namespace {

// The transparent comparison lets Find look up a string_view without building a string.
template <typename Builder>
using DemoMap = std::map<std::string, Builder, std::less<>>;

// Made on first use: registrations run during static initialisation.
DemoMap<DemoBuilder>& Demos() {
  // Not deleted, so it outlasts the other statics.
  static auto* demos = new DemoMap<DemoBuilder>;
  return *demos;
}
DemoMap<ServerDemoBuilder>& ServerDemos() {
  static auto* demos = new DemoMap<ServerDemoBuilder>;
  return *demos;
}

template <typename Builder>
Builder Find(const DemoMap<Builder>& demos, std::string_view name) {
  auto it = demos.find(name);
  return it == demos.end() ? nullptr : it->second;
}

}  // namespace

bool RegisterDemo(const char* name, DemoBuilder builder) {
  // A second registration under the same name replaces the first.
  Demos()[name] = builder;
  return true;
}

DemoBuilder FindDemo(std::string_view name) { return Find(Demos(), name); }

bool RegisterServerDemo(const char* name, ServerDemoBuilder builder) {
  ServerDemos()[name] = builder;
  return true;
}

ServerDemoBuilder FindServerDemo(std::string_view name) { return Find(ServerDemos(), name); }

}  // namespace shell

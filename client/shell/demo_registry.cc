#include "client/shell/demo_registry.h"

#include <map>
#include <string>

namespace shell {
namespace {

using DemoMap = std::map<std::string, DemoBuilder, std::less<>>;

// Made on first use: registrations run during static initialisation.
DemoMap& Demos() {
  static auto* demos = new DemoMap;
  return *demos;
}
DemoMap& ServerDemos() {
  static auto* demos = new DemoMap;
  return *demos;
}

DemoBuilder Find(const DemoMap& demos, std::string_view name) {
  auto it = demos.find(name);
  return it == demos.end() ? nullptr : it->second;
}

}  // namespace

bool RegisterDemo(const char* name, DemoBuilder builder) {
  Demos()[name] = builder;
  return true;
}

DemoBuilder FindDemo(std::string_view name) { return Find(Demos(), name); }

bool RegisterServerDemo(const char* name, DemoBuilder builder) {
  ServerDemos()[name] = builder;
  return true;
}

DemoBuilder FindServerDemo(std::string_view name) { return Find(ServerDemos(), name); }

}  // namespace shell

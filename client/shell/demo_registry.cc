#include "client/shell/demo_registry.h"

#include <map>
#include <string>

namespace shell {
namespace {

// Made on first use: registrations run during static initialisation.
std::map<std::string, DemoBuilder, std::less<>>& Demos() {
  static auto* demos = new std::map<std::string, DemoBuilder, std::less<>>;
  return *demos;
}

}  // namespace

bool RegisterDemo(const char* name, DemoBuilder builder) {
  Demos()[name] = builder;
  return true;
}

DemoBuilder FindDemo(std::string_view name) {
  auto it = Demos().find(name);
  return it == Demos().end() ? nullptr : it->second;
}

}  // namespace shell

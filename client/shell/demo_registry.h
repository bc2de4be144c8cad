// Demos of the test switch (--test-demo=NAME): each builds and shows a
// window of kDemoWidth x kDemoHeight with known content. A server demo needs
// the server's data: the program logs in first (as root, without the
// dialog) and builds it once the main window is shown, told the
// application object and the main window's page container. A demo's source
// registers it at start-up:
//
//   const bool registered = shell::RegisterDemo("elements", &BuildElementsDemo);
//
// and is a source of the client executable (a library would drop it).
#pragma once

#include <memory>
#include <string_view>

namespace client {
class ClientApp;
class PageContainer;
}  // namespace client

namespace shell {

inline constexpr int kDemoWidth = 1024;
inline constexpr int kDemoHeight = 768;

// What a demo built; destroyed before the program ends.
class Demo {
 public:
  virtual ~Demo() = default;
};

using DemoBuilder = std::unique_ptr<Demo> (*)();

// Returns true, for a namespace-scope constant to hold.
bool RegisterDemo(const char* name, DemoBuilder builder);
// Null for a name no demo registered.
DemoBuilder FindDemo(std::string_view name);

using ServerDemoBuilder = std::unique_ptr<Demo> (*)(client::ClientApp& app,
                                                    client::PageContainer& container);

bool RegisterServerDemo(const char* name, ServerDemoBuilder builder);
ServerDemoBuilder FindServerDemo(std::string_view name);

}  // namespace shell

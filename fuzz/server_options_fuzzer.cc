// The server's command line: any set of arguments gives one of the modes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/app/core/server_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are the NUL-separated pieces of the input.
  std::vector<std::string> args = {"server"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  server::RunMode mode = server::ParseOptions(static_cast<int>(argv.size()), argv.data());
  if (mode != server::RunMode::kConsole && mode != server::RunMode::kInstall &&
      mode != server::RunMode::kUninstall && mode != server::RunMode::kService)
    __builtin_trap();
  return 0;
}

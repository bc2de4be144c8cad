/*
 * Forwards open requests to one process-wide callback, tested first because calling an empty
 * std::function throws.
 */
#include "client/app/desktop_file.h"

#include <utility>

namespace app {
namespace {

DesktopFileOpener& Opener() {
  static DesktopFileOpener opener;
  return opener;
}

}  // namespace

void SetDesktopFileOpener(DesktopFileOpener opener) { Opener() = std::move(opener); }

bool OpenFileOnDesktop(const std::string& path) { return Opener() && Opener()(path); }

}  // namespace app

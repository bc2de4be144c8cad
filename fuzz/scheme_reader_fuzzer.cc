// Scheme files from outside (".sde" in the public folder): whatever the
// reader accepts is written back as a file that reads to a document writing
// the same bytes again, and the document's walk stays within the bounds;
// whatever it refuses gives no document and a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/scheme/scheme_format.h"
#include "client/scheme/scheme_look.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto document = scheme::ParseScheme(input, &error);
  if (!document) {
    Check(!error.empty());
    return 0;
  }
  const auto all = document->AllElements();
  Check(all.size() <= static_cast<size_t>(scheme::kMaxElements));
  for (const scheme::Element* element : all) {
    int depth = 0;
    for (const scheme::Element* up = element; up; up = up->parent())
      ++depth;
    Check(depth <= scheme::kMaxDepth);
    const double fraction = scheme::GaugeFraction(*element);
    Check(fraction >= 0 && fraction <= 1);
    scheme::ElementStyle(*element);
  }
  const std::string first = scheme::WriteScheme(*document);
  auto again = scheme::ParseScheme(first, &error);
  Check(again != nullptr);
  Check(scheme::WriteScheme(*again) == first);
  return 0;
}

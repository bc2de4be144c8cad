// The operator's profile ("config.xml", a file from outside): any input
// loads without a crash, however deep or broken its pages; whatever was
// read is written as XML that loads again to the same profile and writes
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/app/profile_store.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  app::ProfileStore store;
  store.LoadText(input);
  // Throws (and so fails) for a profile that cannot be written.
  const std::string saved = store.SaveText();
  app::ProfileStore again;
  // Only an "OutOfPage" that did not load is written back as it was read,
  // and fails again.
  Check(again.LoadText(saved) || store.out_of_page_xml != nullptr);
  Check(again.SaveText() == saved);
  return 0;
}

// XML files from outside (the operator profile, the scheme catalogue cache,
// favourites): whatever loads is written back as XML that loads to the same
// tree and writes again to the same bytes; whatever does not load throws
// xml::Error and leaves the document as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/xml/xml_error.h"
#include "client/xml/xml_node.h"
#include "client/xml/xml_reader.h"
#include "client/xml/xml_writer.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Save(const xml::Node& node, bool indent) {
  std::string out;
  xml::Writer writer(&out);
  writer.set_indent(indent);
  node.Save(writer);  // throws (and so fails) for a tree that was loaded
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  xml::Document document;
  try {
    xml::Reader reader(input);
    document.Load(reader);
  } catch (const xml::Error& e) {
    Check(document.first_child() == nullptr);
    Check(e.line() >= 1 && e.column() >= 1);
    return 0;
  }
  Check(document.FirstElement() != nullptr);
  for (bool indent : {true, false}) {
    const std::string first = Save(document, indent);
    xml::Document again;
    xml::Reader reader(first);
    again.Load(reader);  // throws (and so fails) when the output does not read back
    Check(Save(again, indent) == first);
  }
  return 0;
}

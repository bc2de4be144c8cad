/*
 * Sorts addresses by their scheme prefix and passes browser creation to one process-wide factory,
 * giving null while none is installed.
 */
#include "client/app/document_browser.h"

#include <utility>

#include "client/ui/element.h"
#include "common/base/code_page.h"

namespace app {
namespace {

DocumentBrowserFactory& FactorySlot() {
  static DocumentBrowserFactory factory;
  return factory;
}

bool HasScheme(std::string_view address, std::string_view scheme) {
  return address.size() >= scheme.size() &&
         base::EqualsIgnoreCase(address.substr(0, scheme.size()), scheme);
}

}  // namespace

DocumentAddressKind ClassifyDocumentAddress(std::string_view address) {
  // The slashes belong to the match and nothing is trimmed, so "file:/x" or an address with a
  // leading space is refused.
  if (HasScheme(address, "file://")) return DocumentAddressKind::kFile;
  if (HasScheme(address, "http://") || HasScheme(address, "https://"))
    return DocumentAddressKind::kWeb;
  return DocumentAddressKind::kRefused;
}

void SetDocumentBrowserFactory(DocumentBrowserFactory factory) {
  FactorySlot() = std::move(factory);
}

std::unique_ptr<ui::Element> MakeDocumentBrowser(std::function<std::string()> address) {
  const DocumentBrowserFactory& factory = FactorySlot();
  // The callback is handed on without being called here.
  return factory ? factory(std::move(address)) : nullptr;
}

}  // namespace app

// The documentation view's browser. Showing a document needs the toolkit
// layer, which installs the factory of the browser element; the view, free
// of it, only makes one and says what to show.
//
// Addresses: only file addresses are shown in the browser itself; http and
// https addresses become a link that the desktop's browser opens when the
// operator follows it. Every other scheme (javascript:, a shell's own
// handlers, bare paths) is refused, so that an address read from the
// profile or typed by someone can open nothing else.
//
// Thread contract: the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ui {
class Element;
}

namespace app {

enum class DocumentAddressKind { kRefused, kFile, kWeb };

// The kind of an address by its scheme, without regard to case: "file://"
// gives kFile, "http://" and "https://" kWeb, anything else kRefused.
DocumentAddressKind ClassifyDocumentAddress(std::string_view address);

// Makes the browser element. The element asks `address` each time its
// window is made and shows what it answers; "" shows an empty pane.
using DocumentBrowserFactory =
    std::function<std::unique_ptr<ui::Element>(std::function<std::string()> address)>;

// Null removes the factory.
void SetDocumentBrowserFactory(DocumentBrowserFactory factory);
// A new browser element, or null when no factory is installed.
std::unique_ptr<ui::Element> MakeDocumentBrowser(std::function<std::string()> address);

}  // namespace app

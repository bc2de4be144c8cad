// The documentation view's browser on Qt: an embedded component that shows
// a file address in a text browser (HTML or Markdown by the file's name,
// anything else as plain UTF-8 text) and an http or https address as a link that the desktop's
// browser opens when the operator follows it. Links followed inside a
// shown document obey the same rule; other schemes are refused and
// logged. A file that is missing, no regular file or larger than
// kMaxFileBytes is not read (platform/read_file.h), the shown document nor
// a picture it takes in: the pane says so and the log has the reason.
//
// The address is asked of the view each time the element's window is
// made (app::DocumentBrowserFactory). InstallDocumentBrowser makes this
// the factory.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/qt/activex_element.h"

namespace ui {

class DocumentBrowserElement : public ActiveXElement {
 public:
  // The names of the two components in the component table.
  static constexpr char kViewerComponent[] = "DocumentViewer";
  static constexpr char kLinkComponent[] = "DocumentLink";
  static constexpr int64_t kMaxFileBytes = 16 << 20;

  explicit DocumentBrowserElement(std::function<std::string()> address);
  ~DocumentBrowserElement() override;

  // The address shown since the window was last made ("" for none).
  const std::string& shown_address() const { return shown_; }

 protected:
  void AttachWindow(std::unique_ptr<NativeWindow> window) override;

 private:
  void Show(const std::string& address);

  std::function<std::string()> address_;
  std::string shown_;
};

// Registers the two components and installs the browser factory.
void InstallDocumentBrowser();

}  // namespace ui

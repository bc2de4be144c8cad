// The documentation view (window type 128 "Web"): a browser showing the
// window's path as an address; an empty path shows the local manual,
// "manual.txt" in the data folder (as the schemes), or in the program's
// folder, where the build and the install put it, when the data folder
// has none. Only file, http and https
// addresses are shown (see app::ClassifyDocumentAddress); any other is
// refused, logged, and leaves an empty pane.
//
// The documentation command opens this view with the title "Документация"
// and the online manual's address (OnlineManualAddress, a setting) as its
// path.
//
// Ownership: the view owns the browser element (its content element),
// which the toolkit layer makes (app::MakeDocumentBrowser); without a
// browser factory the view has no content.
//
// Thread contract: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/app/view_window.h"
#include "common/base/sequence_checker.h"

namespace views {

class DocumentationView : public app::ViewWindow {
 public:
  static constexpr int32_t kTypeId = 128;
  static constexpr char kManualFile[] = "manual.txt";
  // The key of the online manual's address in the user's settings file.
  static constexpr char kManualAddressKey[] = "ManualAddress";
  // The title the documentation command gives the view.
  static constexpr char kDocumentationTitle[] = "Документация";

  explicit DocumentationView(const app::ViewContext& context);
  ~DocumentationView() override;

  // The address is the descriptor's path.
  void LoadState(const app::WindowDescriptor& descriptor) override;

  // What the browser shows: the address, or the local manual's for an
  // empty one; "" (and a log line) for an address it refuses.
  std::string BrowserAddress() const;
  const std::string& address() const { return address_; }

  // The file address of the manual in a folder, its characters escaped.
  static std::string LocalManualAddress(std::string_view folder);

  // The folder of the local manual; found as above unless a test says
  // otherwise ("" puts the search back).
  static void SetManualFolderForTesting(std::string folder);

 private:
  std::string address_;
  SEQUENCE_CHECKER(sequence_checker_);
};

// The online manual's address for the documentation command: the value of
// "ManualAddress" in the user's settings file; "" (the local manual) when
// it is not set or the file cannot be read.
std::string OnlineManualAddress();

}  // namespace views

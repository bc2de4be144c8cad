/*
 * Chooses the address that a documentation window's browser opens. The constructor gives the
 * browser a callback into BrowserAddress, and LoadState stores the window's path, which that
 * callback reads. The result is then the path itself, the local manual's file address or an empty
 * string. OnlineManualAddress stands apart: it reads the user's settings and touches no view.
 */
#include "client/views/shell/documentation_view.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "client/app/client_log.h"
#include "client/app/document_browser.h"
#include "client/ui/element.h"
#include "common/base/file_path.h"
#include "platform/settings_file.h"

namespace views {
namespace {

// One string for the whole process, built at first use; a folder set here stays in force for later
// views until it is emptied.
std::string& ManualFolderOverride() {
  static std::string folder;
  return folder;
}

// The data folder, as for the schemes; a data folder of its own
// (SCADA_DATA_DIR) that holds no manual shows the one installed beside the
// program.
std::string ManualFolder() {
  const std::string& folder = ManualFolderOverride();
  if (!folder.empty()) return folder;
  const std::string data = base::DataDirectory();
  // With an error code the check answers false for a missing or unreadable path instead of
  // throwing, and the program's folder is used.
  std::error_code error;
  if (std::filesystem::is_regular_file(base::JoinPath(data, DocumentationView::kManualFile), error))
    return data;
  return base::ParentDirectory(base::GetModuleFilePath());
}

// Letters, digits and "-._~/" stay; every other byte is written %XX, so that
// a folder holding '#', '?', '%' or a blank still names itself.
std::string EscapePath(std::string_view path) {
  std::string escaped;
  for (const char c : path) {
    // Where char is signed, a byte such as 0xD0 would be negative and print as FFFFFFD0; unsigned,
    // it gives "%D0".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || c == '/';
    if (plain) {
      escaped += c;
    } else {
      // A percent sign, two digits and the closing null.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      escaped += hex;
    }
  }
  return escaped;
}

}  // namespace

DocumentationView::DocumentationView(const app::ViewContext& context) : ViewWindow(context) {
  // A callback, not a string: address_ is still empty here and is filled by LoadState.
  SetContentElement(app::MakeDocumentBrowser([this] { return BrowserAddress(); }));
}

DocumentationView::~DocumentationView() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The browser asks this view for its address.
  SetContentElement(nullptr);
}

void DocumentationView::LoadState(const app::WindowDescriptor& descriptor) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  address_ = descriptor.path;
}

std::string DocumentationView::BrowserAddress() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (address_.empty()) return LocalManualAddress(ManualFolder());
  if (app::ClassifyDocumentAddress(address_) == app::DocumentAddressKind::kRefused) {
    app::LogPrintf("Documentation: the address \"%s\" is refused: only file, http and https "
                   "addresses are shown",
                   address_.c_str());
    return {};
  }
  return address_;
}

std::string DocumentationView::LocalManualAddress(std::string_view folder) {
  std::string path = base::JoinPath(folder, kManualFile);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  // The scheme is added after escaping, which would turn its colon into %3A.
  return "file://" + EscapePath(path);
}

void DocumentationView::SetManualFolderForTesting(std::string folder) {
  ManualFolderOverride() = std::move(folder);
}

std::string OnlineManualAddress() {
  platform::SettingsFile settings(platform::SettingsFile::UserSettingsPath());
  std::string error;
  if (!settings.Load(&error)) {
    app::LogPrintf("Documentation: the settings cannot be read: %s", error.c_str());
    return {};
  }
  return settings.GetString(DocumentationView::kManualAddressKey);
}

}  // namespace views

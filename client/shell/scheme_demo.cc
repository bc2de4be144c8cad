// The server demo "scheme": logged in as root, a page "Схема" with one
// scheme view of "demo.sde", the sample scheme shipped beside the program
// (a breaker on TS.1, the current of TIT.1 as a value and a gauge). A data
// folder without its own "public/demo.sde" gets the shipped one.
#include <filesystem>
#include <memory>

#include "client/app/page.h"
#include "client/app/profile_store.h"
#include "client/app/window_type.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"
#include "common/base/file_path.h"

namespace shell {
namespace {

constexpr int32_t kSchemeType = 150;
constexpr char kSchemeName[] = "demo.sde";

void ProvideSample() {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(base::ModuleRelativePath("public")) / kSchemeName;
  const fs::path shipped =
      fs::path(base::ParentDirectory(base::GetModuleFilePath())) / "public" / kSchemeName;
  std::error_code error;
  if (fs::exists(target, error) || !fs::exists(shipped, error))
    return;
  fs::create_directories(target.parent_path(), error);
  fs::copy_file(shipped, target, error);
}

std::unique_ptr<Demo> BuildSchemeDemo(client::ClientApp&, client::PageContainer& container) {
  ProvideSample();
  auto& pages = container.profile().pages;
  int32_t id = 1;
  while (pages.count(id) != 0) ++id;
  app::Page page(id);
  page.title = "Схема";
  app::WindowDescriptor scheme(app::FindWindowType(kSchemeType));
  scheme.path = kSchemeName;
  page.centre.window_ids = {page.AddWindow(scheme).id};
  page.centre.central = true;
  pages.emplace(id, page);
  container.LoadPage(pages.at(id));
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("scheme", &BuildSchemeDemo);

}  // namespace
}  // namespace shell

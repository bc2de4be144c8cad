// The server demo "operation": logged in as root, a page "Оперативная" with
// a value table of TIT.1, TS.1 and "TIT.1*2" on the left and the event
// journal on the right, the table active. The page joins the profile, so a
// dump (--test-dump) and the saved "config.xml" show it.
#include <memory>

#include "client/app/page.h"
#include "client/app/profile_store.h"
#include "client/app/window_type.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"

namespace shell {
namespace {

constexpr int32_t kValueTableType = 270;
constexpr int32_t kJournalType = 123;
constexpr const char* kTableRows[] = {"=TIT.1", "=TS.1", "=TIT.1*2"};

std::unique_ptr<Demo> BuildOperationDemo(client::ClientApp&, client::PageContainer& container) {
  auto& pages = container.profile().pages;
  int32_t id = 1;
  while (pages.count(id) != 0) ++id;
  app::Page page(id);
  page.title = "Оперативная";

  app::WindowDescriptor table(app::FindWindowType(kValueTableType));
  int32_t ix = 1;
  for (const char* path : kTableRows) {
    app::StateSection& item = table.AddSection("Item");
    item.SetInt("ix", ix++);
    item.SetValue("path", path);
  }
  const int32_t table_id = page.AddWindow(table).id;
  const int32_t journal_id =
      page.AddWindow(app::WindowDescriptor(app::FindWindowType(kJournalType))).id;

  page.centre.MakeSplit(/*horizontal_split=*/false);
  page.centre.position = 55;
  page.centre.pane1->window_ids = {table_id};
  page.centre.pane1->central = true;
  page.centre.pane2->window_ids = {journal_id};
  pages.emplace(id, page);
  container.LoadPage(pages.at(id));
  return std::make_unique<Demo>();
}

const bool registered = RegisterServerDemo("operation", &BuildOperationDemo);

}  // namespace
}  // namespace shell

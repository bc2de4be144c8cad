// The server demo "journal": the current-events panel and the event journal
// on the page, logged in as root. The demo gives them something to show: a
// local event, and manual values that raise events on the server: the one
// on TIT.3 acknowledged once it has come (it stays in the journal, by
// root, and leaves the panel), then one on TIT.1 left active (listed in
// both).
#include <memory>

#include "client/app/local_event_log.h"
#include "client/qt/shell/client_app.h"
#include "client/qt/shell/page_container.h"
#include "client/shell/demo_registry.h"
#include "client/link/metrix_data_proxy.h"
#include "common/base/message_loop.h"
#include "common/model/event_manager.h"
#include "common/model/item_publisher.h"
#include "common/model/record_types.h"

namespace shell {
namespace {

constexpr model::RowRef kTit1{model::TABLE_TIT, 1};
constexpr model::RowRef kTit3{model::TABLE_TIT, 3};
constexpr uint32_t kManualValue = 0x2;
constexpr uint32_t kStepMs = 200;

class JournalDemo : public Demo, public model::ItemSubscriptionSet {
 public:
  JournalDemo(client::ClientApp& app, client::PageContainer& container) : app_(app) {
    container.OpenWindowByType(122, false);
    container.OpenWindowByType(123, true);
    app.local_event_log().Add(1, u"Демонстрация журнала событий");
    SetManual(kTit3, 41.5);
    timer_.Start(kStepMs);
  }

 private:
  void SetManual(model::RowRef tit, double value) {
    if (client::MetrixDataProxy* metrix = app_.metrix_data())
      metrix->Control(this, tit.kind, tit.id, value, 0, kManualValue);
  }

  void Step() {
    model::EventManager* manager = app_.event_manager();
    if (manager == nullptr) return;
    const bool open = manager->HasUnacknowledged(kTit3);
    if (step_ == 0 && open) {
      manager->AcknowledgeItem(kTit3);
      step_ = 1;
    } else if (step_ == 1 && !open) {
      SetManual(kTit1, 57.25);
      step_ = 2;
      timer_.Stop();
    }
  }

  client::ClientApp& app_;
  int step_ = 0;
  base::MethodTimer<JournalDemo> timer_{this, &JournalDemo::Step};
};

std::unique_ptr<Demo> BuildJournalDemo(client::ClientApp& app, client::PageContainer& container) {
  return std::make_unique<JournalDemo>(app, container);
}

const bool registered = RegisterServerDemo("journal", &BuildJournalDemo);

}  // namespace
}  // namespace shell

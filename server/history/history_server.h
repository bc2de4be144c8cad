// The History Server, the server component that owns history storage: its
// HistoryServiceImpl is the history service of the start context, which the
// event server and the real-time server use. Start gives it the
// configuration and the component's logger; destruction stops the worker
// after every queued task has run (so values and events handed over while
// the later components shut down are still stored).
//
// Thread contract: built, started and destroyed on "Main".
#pragma once

#include <memory>

#include "server/component/server_component.h"
#include "server/history/history_service_impl.h"

namespace history {

class HistoryServer : public server::ServerComponent {
 public:
  HistoryServer();
  ~HistoryServer() override;

  // Throws std::runtime_error: "Can't get configuration" or "Can't start
  // thread". A bad "history-type" leaves the history out, logged.
  void Start(const server::StartContext& context) override;

  HistoryService& service() { return *service_; }

 private:
  std::unique_ptr<HistoryServiceImpl> service_;
};

}  // namespace history

// The History Server, the server component that owns history storage: its
// HistoryServiceImpl is the history service the event server and the
// real-time server use. It is given the configuration store before Start,
// which passes that and the component's logger on; destruction stops the worker
// after every queued task has run (so values and events handed over while
// the later components shut down are still stored).
//
// Thread contract: built, started and destroyed on "Main".
#pragma once

#include <memory>

#include "common/base/sequence_checker.h"
#include "server/component/server_component.h"
#include "server/history/history_service_impl.h"

namespace history {

class HistoryServer : public server::ServerComponent {
 public:
  // `factory` makes the stores (tests put their own in).
  explicit HistoryServer(StorageFactory factory = CreateHistoryStorage);
  ~HistoryServer() override;

  // What the history reads of the configuration; borrowed, outlives the
  // component.
  void set_configuration(model::ConfigStore* configuration) { configuration_ = configuration; }

  // Throws std::runtime_error: "Can't get configuration" (none given) or
  // "Can't start thread". A bad "history-type" leaves the history out, logged.
  void Start() override;

  HistoryService& service() { return *service_; }

 private:
  model::ConfigStore* configuration_ = nullptr;
  std::unique_ptr<HistoryServiceImpl> service_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace history

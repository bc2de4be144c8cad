// The Real-Time Server ("rt-server"): the component that owns the live side
// of the server — the data provider behind every item (RtDataProvider, the
// program's MetrixData, which the component hands to the tags and the
// devices that open items), the device manager (DeviceScanner) and the tags
// (TagManager).
//
// Its start is asynchronous. It is given the configuration store, the
// history service and the event server before Start, which waits for the
// configuration to be loaded; then it
// creates the tag manager, which asks the history service for the tags'
// last values. Once the tags exist (the tag manager's completion, a task on
// the loop) the provider is given the services and a ControlTracker, the
// devices are initialised from the tree "Все оборудование", the tags are
// connected, and only then does the provider take commands (see
// rt_data_provider.h for what it refuses before).
//
// Log lines, through the component's logger: "Loading configuration...",
// "Configuration loaded" (only when the load came after Start), "Creating
// tags...", "Connecting devices...", "Connecting tags..."; at destruction
// "Destroying Real-Time Server..." (only once tags exist) and "Everything
// destroyed".
//
// Ownership: the component owns the provider, the device manager, the tag
// manager and the event sink that passes events to the Event Server. The
// services it is given are borrowed and outlive the component
// (the application destroys it first). Destruction: the tag manager, then
// the device manager, then the provider.
//
// Thread contract: "Main" only; the thread's loop runs the history answer.
#pragma once

#include <memory>

#include "common/base/sequence_checker.h"
#include "common/model/config_store.h"
#include "common/model/event_feed.h"
#include "server/app/events/event_server.h"
#include "server/app/realtime/rt_data_provider.h"
#include "server/app/tags/tag_manager.h"
#include "server/component/server_component.h"
#include "server/devices/device_scanner.h"
#include "server/history/history_service.h"

namespace server {

// The Event Server as the sink of the tags, the devices and the control
// tracker.
class EventServerSink final : public model::EventSink {
 public:
  explicit EventServerSink(EventServerImpl* server) : server_(server) {}
  void OnEvent(const model::EventRecord& record) override { server_->OnEvent(record); }

 private:
  EventServerImpl* const server_;  // outlives the sink
};

class RealTimeServer : public ServerComponent, private model::ModelLoadedObserver {
 public:
  // Builds the provider and the device manager (the given one, or one that
  // makes no devices of its own).
  RealTimeServer();
  explicit RealTimeServer(std::unique_ptr<devices::DeviceScanner> devices);
  ~RealTimeServer() override;

  // What the component uses of the others; borrowed, each outlives it.
  void set_services(model::ConfigStore* configuration, history::HistoryService* history,
                    EventServerImpl* events) {
    given_ = {configuration, history, events};
  }

  // Throws std::runtime_error "Can't find configuration", "Can't find
  // history service" or "Can't find event service" for one not given; what
  // comes before the missing one (in that order) is kept.
  void Start() override;

  RtDataProvider* data_provider() const { return provider_.get(); }
  devices::DeviceScanner* device_scanner() const { return devices_.get(); }
  // Null until the configuration has loaded.
  tags::TagManager* tag_manager() const { return tags_.get(); }
  model::ConfigStore* configuration() const { return config_; }
  history::HistoryService* history() const { return history_; }
  EventServerImpl* event_service() const { return events_; }

 private:
  // ModelLoadedObserver.
  void OnModelLoaded() override;
  void CreateTags();
  // The tags exist: the provider is served, devices and tags connected.
  void OnTagsCreated();

  struct Services {
    model::ConfigStore* configuration = nullptr;
    history::HistoryService* history = nullptr;
    EventServerImpl* events = nullptr;
  };
  Services given_;
  // Taken from given_ at Start.
  model::ConfigStore* config_ = nullptr;
  history::HistoryService* history_ = nullptr;
  EventServerImpl* events_ = nullptr;
  std::unique_ptr<EventServerSink> event_sink_;
  bool waiting_for_load_ = false;

  std::unique_ptr<RtDataProvider> provider_;
  std::unique_ptr<devices::DeviceScanner> devices_;
  std::unique_ptr<tags::TagManager> tags_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server

/*
 * Brings the live side up across two waits, first for the configuration and then for the history's
 * last values, so Start returns before commands are accepted. Start keeps the borrowed services
 * and reaches CreateTags either at once or through OnModelLoaded. The tag manager's completion
 * then runs OnTagsCreated, which attaches the provider before devices and tags use it and marks it
 * ready last. The destructor may run during either wait and undoes just what exists by then.
 */
#include "server/app/realtime/real_time_server.h"

#include <stdexcept>
#include <utility>

#include "common/model/record_types.h"
#include "server/app/config/configuration_database.h"

namespace server {

RealTimeServer::RealTimeServer() : RealTimeServer(std::make_unique<devices::DeviceScanner>()) {}

RealTimeServer::RealTimeServer(std::unique_ptr<devices::DeviceScanner> devices)
    : ServerComponent("rt-server", "Real-Time Server"),
      provider_(std::make_unique<RtDataProvider>(&logger())),
      devices_(std::move(devices)) {}

RealTimeServer::~RealTimeServer() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without this, a configuration loaded later would call a destroyed observer. The flag also
  // covers a component never started, whose config_ is null.
  if (waiting_for_load_) config_->RemoveModelLoadedObserver(this);
  if (tags_) {
    logger().Write("Destroying Real-Time Server...");
    // Attach gave the provider the raw tags_ pointer, so it has to let go before the reset leaves
    // that pointer dangling.
    provider_->Detach();
    tags_.reset();
  }
  logger().Write("Everything destroyed");
  devices_.reset();
  provider_.reset();
}

void RealTimeServer::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  config_ = given_.configuration;
  if (!config_) throw std::runtime_error("Can't find configuration");
  history_ = given_.history;
  if (!history_) throw std::runtime_error("Can't find history service");
  if (!given_.events) throw std::runtime_error("Can't find event service");
  events_ = given_.events;
  event_sink_ = std::make_unique<EventServerSink>(events_);

  logger().Write("Loading configuration...");
  if (config_->loaded()) {
    CreateTags();
    return;
  }
  config_->AddModelLoadedObserver(this);
  waiting_for_load_ = true;
}

void RealTimeServer::OnModelLoaded() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  config_->RemoveModelLoadedObserver(this);
  waiting_for_load_ = false;
  logger().Write("Configuration loaded");
  CreateTags();
}

void RealTimeServer::CreateTags() {
  logger().Write("Creating tags...");
  if (tags_) {
    provider_->Detach();
    tags_.reset();
  }
  tags_ = std::make_unique<tags::TagManager>(provider_.get(), &logger());
  tags_->RequestHistory(provider_.get(), event_sink_.get(), config_, history_,
                        [this] { OnTagsCreated(); });
}

void RealTimeServer::OnTagsCreated() {
  provider_->Attach({.config = config_,
                     .history = history_,
                     .tags = tags_.get(),
                     .devices = devices_.get(),
                     .events = event_sink_.get(),
                     .event_manager = events_->event_manager()});
  provider_->SetControlTracker(std::make_unique<ControlTracker>(event_sink_.get()));

  logger().Write("Connecting devices...");
  model::ObjectTree* equipment = config_->FindTree(model::TABLE_IEC_LINK);
  // Without an equipment tree the devices are not initialised, but the tags are still connected
  // and the provider still becomes ready.
  if (equipment)
    devices_->Initialize(equipment->root(), event_sink_.get(), config_, provider_.get(),
                         &logger());
  logger().Write("Connecting tags...");
  tags_->ConnectTags();
  provider_->SetReady();
}

}  // namespace server

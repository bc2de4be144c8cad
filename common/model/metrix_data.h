// The data-access interface through which the shared model reaches live
// data: opening an item by its address and sending a control command or a
// manual value for the item of a configuration row.
//
// Each program has one instance, which its owner hands to whatever opens
// items or writes to them (ItemLink::Resolve, Item::Write): in the server the
// real-time data provider, in the client the proxy that talks to the server.
//
// Failures are thrown: texts as std::runtime_error, result codes as
// base::StatusCode.
//
// Thread contract: the thread that owns the data model.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "common/model/item_publisher.h"

namespace model {

class Item;

class MetrixData {
 public:
  // Logs "Create" through a logger named "MetrixData" over the parent (not
  // owned; may be null).
  explicit MetrixData(base::LogTarget* parent_logger);
  virtual ~MetrixData();
  MetrixData(const MetrixData&) = delete;
  MetrixData& operator=(const MetrixData&) = delete;

  // A control command or manual value for the row's item; the subscriber
  // hears how it ends. `flags` is the options' first word. The base throws
  // std::runtime_error("not supported").
  virtual ItemSubscriptionSet::Key Control(ItemSubscriptionSet* subscriber, uint8_t kind,
                                           int32_t id, double value, int32_t user_id,
                                           uint32_t flags);
  // The item of an address: an object path, an object path with "!" and a
  // property, or a device channel path. The item may be new (then it has no
  // links yet) or shared. The base throws std::runtime_error("not
  // supported").
  virtual Item* OpenItem(std::string_view address);

 protected:
  base::LogTarget* logger() { return &logger_; }

 private:
  base::PrefixedLogger logger_;

  SEQUENCE_CHECKER(sequence_checker_);
};

// The one operation that fills the slots of interfaces that a kind does not
// support: throws base::kResultNotImplemented.
[[noreturn]] void ThrowNotImplemented();

}  // namespace model

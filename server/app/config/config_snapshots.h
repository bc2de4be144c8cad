// The table snapshots of the "Configuration" service (message 6, see
// config_session_handler.h), each packed once per revision of its table and
// shared, unwritten, by every connection that asks for it until the table
// changes: a workstation that connects to an unchanged configuration costs
// no packing.
//
// Thread contract: the thread of the configuration ("Main"). The messages
// handed out may outlive the cache and be read on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/base/ipc/pickle.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_table.h"

namespace server {

class ConfigSnapshots {
 public:
  // The snapshot of the table as it is now, with routing id 0: the one
  // packed before while the table has not changed since, else a new one,
  // kept in its place. Null when the snapshot cannot be written (a row too
  // large to pack, no memory).
  std::shared_ptr<const base::Pickle> Get(const model::ConfigTable& table);

  // Packs the table's snapshot for `routing_id` into `message`, which is
  // empty (and may have room reserved); false, with `message` in an
  // undefined state, when it cannot be written.
  static bool Build(const model::ConfigTable& table, int32_t routing_id, base::Pickle* message);

 private:
  struct Entry {
    uint64_t revision = 0;  // no table has revision 0
    std::shared_ptr<const base::Pickle> message;
  };
  std::array<Entry, model::ConfigSchema::kSlotCount> entries_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server

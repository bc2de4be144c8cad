#include "server/app/config/config_snapshots.h"

#include <exception>
#include <utility>

#include "common/model/configuration_wire.h"

namespace server {

std::shared_ptr<const base::Pickle> ConfigSnapshots::Get(const model::ConfigTable& table) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint8_t kind = static_cast<uint8_t>(table.kind());
  if (kind >= entries_.size()) return nullptr;
  Entry& entry = entries_[kind];
  if (entry.message && entry.revision == table.revision()) return entry.message;
  // The old one goes first: two tables' worth of a large snapshot are not
  // held at once. Its size, with room for rows added since, is where the
  // new one starts, so that it seldom grows.
  const uint32_t expected = entry.message ? entry.message->size() + entry.message->size() / 8 : 0;
  entry = Entry{};
  auto message = std::make_shared<base::Pickle>();
  if (expected > base::Pickle::kHeaderSize && message->Extend(expected) != nullptr)
    message->Truncate(0);
  if (!Build(table, 0, message.get())) return nullptr;
  entry.revision = table.revision();
  entry.message = std::move(message);
  return entry.message;
}

bool ConfigSnapshots::Build(const model::ConfigTable& table, int32_t routing_id,
                            base::Pickle* message) {
  // The rows go as the bytes of their records (Windows-1251 texts as
  // they are), never through the text conversion of narrow strings, each
  // packed once, straight into the message.
  try {
    model::ConfigSnapshotWriter writer(message, table.fields());
    bool written = writer.Begin(routing_id, static_cast<uint8_t>(table.kind()));
    // A row is packed while the next one is fetched: a large table's
    // records are seldom in the cache when a workstation asks for them.
    const uint32_t record_size = table.record_size();
    const void* previous = nullptr;
    table.ForEachRow([&](int32_t, const void* row) {
      if (!written) return;
      const auto* bytes = static_cast<const char*>(row);
      for (uint32_t line = 0; line < record_size; line += 64) __builtin_prefetch(bytes + line);
      if (previous != nullptr) written = writer.AddRow(previous);
      previous = row;
    });
    if (written && previous != nullptr) written = writer.AddRow(previous);
    return written && writer.Finish();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace server

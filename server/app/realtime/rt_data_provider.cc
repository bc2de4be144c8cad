#include "server/app/realtime/rt_data_provider.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/base/code_page.h"
#include "common/base/file_time.h"
#include "common/base/message_loop.h"
#include "common/model/item_path.h"
#include "common/model/mirror_item.h"
#include "common/model/quality_item.h"
#include "common/model/record_types.h"
#include "common/model/tvq.h"
#include "server/app/tags/statistics_sampler.h"
#include "server/app/tags/tag_item.h"

namespace server {
namespace {
constexpr base::StatusCode kAlreadyInState = 1;  // S_FALSE

bool IsTagKind(uint8_t kind) { return kind == model::TABLE_TS || kind == model::TABLE_TIT; }

struct StatisticsItem {
  const char* name;
  int32_t id;
};
constexpr StatisticsItem kStatisticsItems[] = {
    {"PCPU", tags::kStatisticsProcessCpu},
    {"PMem", tags::kStatisticsProcessMemory},
    {"CPU", tags::kStatisticsCpu},
    {"Mem", tags::kStatisticsMemory},
};

base::IoMessageLoop& CurrentLoop() {
  base::IoMessageLoop* loop = base::IoMessageLoop::Current();
  if (!loop) throw std::logic_error("No message loop on this thread");
  return *loop;
}

}  // namespace

// A write waiting for its task: a manual value, or a command that completes
// without a device (manual false).
struct RtDataProvider::PendingWrite {
  bool manual = false;
  uint8_t kind = 0;
  int32_t id = 0;
  double value = 0;
  int32_t user_id = 0;
  // The lock still to be stored, once the value is.
  bool lock_first = false;
  bool cancelled = false;
  // Withdrawn while under way: carried to its end, untold.
  bool withdrawn = false;
  // The configuration has stored every change made before the write ran.
  bool after_store = false;
  // The value as it is stored and then applied.
  model::TVQ record;
  // Its tag takes no field values until it ends (Tag::HoldForManualValue).
  bool holds_tag = false;
  // The value's store, or the lock written after it, while it is under
  // way; dropping it cancels its completion.
  std::unique_ptr<model::PendingRequestRegistry> request;
};

RtDataProvider::RtDataProvider(base::LogTarget* parent_logger) : model::MetrixData(parent_logger) {}

RtDataProvider::~RtDataProvider() {
  logger()->Write("Destroying");
  // Queued tasks find their write cancelled and leave the provider alone.
  for (auto& [id, write] : pending_) {
    write->cancelled = true;
    write->request.reset();
  }
  pending_.clear();
  for (const std::shared_ptr<PendingWrite>& write : carried_) write->request.reset();
  carried_.clear();
  tracker_.reset();
  cache_.reset();
  // ItemPublisher completes what is still open with kResultAbort.
}

void RtDataProvider::Attach(const Services& services) {
  DCHECK_ON_LOOP_THREAD(loop_);
  services_ = services;
  if (!cache_) cache_ = std::make_unique<model::ExpiringCache>();
  if (const char* period = std::getenv(kItemHistoryLogVariable); period && *period) {
    const long long ms = std::strtoll(period, nullptr, 10);
    if (ms > 0 && ms <= 3600000 && !history_count_timer_.IsRunning())
      history_count_timer_.Start(static_cast<uint32_t>(ms));
  }
}

size_t RtDataProvider::HistoryValueCount() const {
  DCHECK_ON_LOOP_THREAD(loop_);
  size_t count = 0;
  if (!cache_) return count;
  for (const std::string& name : cache_->Names())
    if (const model::Item* item = cache_->Find(name)) count += item->history().size();
  return count;
}

void RtDataProvider::LogHistoryValueCount() {
  logger()->Printf("Items hold %zu history values", HistoryValueCount());
}

void RtDataProvider::SetControlTracker(std::unique_ptr<ControlTracker> tracker) {
  tracker_ = std::move(tracker);
}

void RtDataProvider::Detach() {
  DCHECK_ON_LOOP_THREAD(loop_);
  ready_ = false;
  // The tags go on without the writes still under way.
  for (auto& [id, write] : pending_) ReleaseTag(*write, /*applied=*/false);
  for (const std::shared_ptr<PendingWrite>& write : carried_) ReleaseTag(*write, false);
  services_ = Services{};
}

// ---------------------------------------------------------------------------
// Items and channels.

model::Item* RtDataProvider::OpenItem(std::string_view address) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!services_.tags) throw std::runtime_error("Tags are not ready");
  model::RowRef ref;
  std::string property;
  if (services_.config->ParseItemAddress(address, &ref, &property)) {
    if (!property.empty() && !base::EqualsIgnoreCase(property, "Quality"))
      throw std::runtime_error("Invalid property id");
    model::Item* item = OpenTagItem(ref);
    if (property.empty()) return item;
    return new model::QualityItem(item);
  }
  return new model::MirrorItem(OpenChannel(address));
}

model::Item* RtDataProvider::OpenTagItem(model::RowRef ref) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!IsTagKind(ref.kind)) throw std::runtime_error("Not data table");
  model::ConfigStore* config = services_.config;
  const std::string path = config->FormatObjectPath(ref.kind, ref.id, false);
  return cache_->Lookup(path, [&]() -> model::Item* {
    const model::ObjectTree* tree = config->FindTree(ref.kind);
    if (!tree || !tree->FindNode(ref)) throw std::runtime_error("Configuration node doesn't exist");
    tags::Tag* tag = services_.tags->FindTag(ref);
    if (!tag) throw std::runtime_error("Tag not found");
    return new tags::TagItem(tag, config, services_.history, services_.event_manager, logger());
  });
}

std::unique_ptr<devices::ChannelSource> RtDataProvider::OpenChannel(std::string_view path) {
  DCHECK_ON_LOOP_THREAD(loop_);
  std::string device, item;
  if (!model::SplitItemPath(path, &device, &item))
    throw std::runtime_error("Can't parse channel path");
  if (base::EqualsIgnoreCase(device, "Server")) {
    for (const StatisticsItem& statistics : kStatisticsItems) {
      if (base::EqualsIgnoreCase(item, statistics.name))
        return std::make_unique<tags::StatisticsChannel>(statistics.id);
    }
  }
  if (!services_.config || !services_.devices) throw std::runtime_error("Devices are not ready");
  const model::RowRef ref = model::ParseDeviceRef(*services_.config, device);
  if (ref.is_null()) throw std::runtime_error("Bad device path");
  return services_.devices->CreateChannel(item, ref);
}

// ---------------------------------------------------------------------------
// Writes.

model::ItemSubscriptionSet::Key RtDataProvider::Control(model::ItemSubscriptionSet* subscriber,
                                                        uint8_t kind, int32_t id, double value,
                                                        int32_t user_id, uint32_t flags) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!IsTagKind(kind)) throw base::kResultFail;
  if (!ready()) throw kNotReady;
  const model::RowRef ref{static_cast<model::TableKind>(kind), id};
  if (!(flags & model::kControlManual))
    return ExecuteCommand(subscriber, ref, value, user_id, flags);

  auto write = std::make_shared<PendingWrite>();
  write->manual = true;
  write->kind = kind;
  write->id = id;
  write->value = value;
  write->user_id = user_id;
  write->lock_first = (flags & model::kControlLockFirst) != 0;
  return StartWrite(subscriber, std::move(write));
}

model::ItemSubscriptionSet::Key RtDataProvider::ExecuteCommand(
    model::ItemSubscriptionSet* subscriber, model::RowRef ref, double value, int32_t user_id,
    uint32_t flags) {
  DCHECK_ON_LOOP_THREAD(loop_);
  tags::Tag* tag = services_.tags->FindTag(ref);
  if (!tag) throw base::STATUS_DRIVER_NOT_FOUND;
  const auto& row = *model::AsRecord<model::TagRecord>(tag->row());
  const std::string control_item = row.control_item.Get();
  if (control_item.empty()) throw base::kResultAccessDenied;

  const bool select = (flags & model::kControlSelect) != 0;
  uint32_t code = 0;
  if (ref.kind == model::TABLE_TS) {
    code = select ? devices::kRequestTsSelect : devices::kRequestTsCommand;
  } else if (select) {
    // A TIT has nothing to select: done.
    return StartWrite(subscriber, std::make_shared<PendingWrite>());
  } else {
    code = devices::kRequestTitCommand;
  }

  model::RowRef device;
  std::string item;
  if (!model::ParseDeviceItemPath(*services_.config, control_item, &device, &item))
    throw base::STATUS_OBJECT_NOT_FOUND;
  uint8_t data[sizeof(double)];
  std::memcpy(data, &value, sizeof data);
  const devices::RequestResult result =
      services_.devices->ExecuteRequest(device, subscriber, item, code, data);

  if (select) {
    if (devices::IsDone(result)) return StartWrite(subscriber, std::make_shared<PendingWrite>());
    return result;
  }

  model::EventRecord record;
  record.change_mask = 0x80;
  record.severity = row.severity;
  record.item = ref;
  record.user_id = user_id;
  record.value = value;
  record.message = u"Управление";
  // A command the device finished at once still ends after Control
  // returned, through an operation of ours, and is journalled like any
  // other.
  const Key key =
      devices::IsDone(result) ? StartWrite(subscriber, std::make_shared<PendingWrite>()) : result;
  if (tracker_) tracker_->Track(record, key);
  return key;
}

model::ItemSubscriptionSet::Key RtDataProvider::StartWrite(model::ItemSubscriptionSet* subscriber,
                                                           std::shared_ptr<PendingWrite> write) {
  DCHECK_ON_LOOP_THREAD(loop_);
  CurrentLoop();  // before anything is registered
  const Key key = AddSubscription(subscriber);
  pending_[key.id] = write;
  Post(key.id, std::move(write));
  return key;
}

void RtDataProvider::Post(uint32_t id, std::shared_ptr<PendingWrite> write) {
  CurrentLoop().PostTask([this, id, write = std::move(write)] {
    // A cancelled write may have outlived the provider.
    if (!write->cancelled) RunWrite(id, write);
  });
}

void RtDataProvider::RunWrite(uint32_t id, const std::shared_ptr<PendingWrite>& write) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!write->manual) {
    Finish(id, 0);
    return;
  }
  if (!write->after_store && services_.config) {
    // The row, and so its tag, may be a new one whose insert still waits
    // for the file: the value acts on what is stored.
    write->after_store = true;
    services_.config->WhenStored([this, id, write](bool) {
      if (!write->cancelled) Post(id, write);
    });
    return;
  }
  StoreManualValue(id, write);
}

void RtDataProvider::StoreManualValue(uint32_t id, const std::shared_ptr<PendingWrite>& write) {
  DCHECK_ON_LOOP_THREAD(loop_);
  const model::RowRef ref{static_cast<model::TableKind>(write->kind), write->id};
  if (!ready()) {
    Finish(id, kNotReady);
    return;
  }
  if (write->lock_first) {
    // A lock that cannot be had at all refuses the value before it is
    // stored.
    try {
      IsLocked(write->kind, write->id);
    } catch (base::StatusCode code) {
      Finish(id, code);
      return;
    } catch (const std::exception& e) {
      logger()->Printf("Lock of the manual value failed - %s", e.what());
      Finish(id, base::kResultFail);
      return;
    }
  }
  if (!IsTagKind(write->kind) || !services_.tags->FindTag(ref)) {
    Finish(id, base::kResultInvalidArg);
    return;
  }
  // The value acts only once it is in the file, and so does its lock,
  // stored after it: the history worker stores and syncs it while the loop
  // goes on, and the answer comes back as a task. Its tag is held from the
  // moment its time is taken: a field value newer than it would otherwise
  // stay current, and locked in.
  services_.tags->FindTag(ref)->HoldForManualValue();
  write->holds_tag = true;
  write->record = model::TVQ{write->value, model::QUALITY_MANUAL | model::QUALITY_SPORADIC,
                             base::FileTimeNow(), 0};
  write->request = std::make_unique<model::PendingRequestRegistry>();
  try {
    services_.history->StoreManualValue(
        write->kind, static_cast<uint32_t>(write->id), write->record, write->request.get(),
        [this, id, write](int32_t, const bool& stored) { OnValueStored(id, write, stored); });
  } catch (const std::exception& e) {
    logger()->Printf("Manual value not stored - %s", e.what());
    End(id, write, base::kResultFail);
  }
}

void RtDataProvider::OnValueStored(uint32_t id, const std::shared_ptr<PendingWrite>& write,
                                   bool stored) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!stored) {
    logger()->Printf("Manual value of %d.%d not applied: it could not be stored", write->kind,
                     write->id);
    End(id, write, base::kResultFail);
    return;
  }
  if (!write->lock_first) {
    End(id, write, SetManualValue(*write));
    return;
  }
  write->request = std::make_unique<model::PendingRequestRegistry>();
  try {
    Lock(write->request.get(), true,
         [this, id, write](int32_t, base::StatusCode status) { OnLockDone(id, write, status); },
         write->kind, write->id);
  } catch (base::StatusCode code) {
    // Locked already (S_FALSE): the value acts at once.
    OnLockDone(id, write, code);
  } catch (const std::exception& e) {
    logger()->Printf("Lock of the manual value failed - %s", e.what());
    OnLockDone(id, write, base::kResultFail);
  }
}

void RtDataProvider::OnLockDone(uint32_t id, const std::shared_ptr<PendingWrite>& write,
                                base::StatusCode status) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (status >= 0) {
    End(id, write, SetManualValue(*write));
    return;
  }
  // Without its lock the value changes nothing, in the file either: the
  // refusal is told once the history has taken the value back.
  logger()->Printf("Manual value of %d.%d not applied: its lock could not be stored", write->kind,
                   write->id);
  if (!services_.history) {
    End(id, write, status);
    return;
  }
  write->request = std::make_unique<model::PendingRequestRegistry>();
  try {
    services_.history->TakeBackManualValue(
        write->kind, static_cast<uint32_t>(write->id), write->record, write->request.get(),
        [this, id, write, status](int32_t, const bool&) { End(id, write, status); });
  } catch (const std::exception& e) {
    logger()->Printf("Manual value not taken back - %s", e.what());
    End(id, write, status);
  }
}

base::StatusCode RtDataProvider::SetManualValue(const PendingWrite& write) {
  if (!ready()) return kNotReady;
  const model::RowRef ref{static_cast<model::TableKind>(write.kind), write.id};
  tags::Tag* tag = IsTagKind(write.kind) ? services_.tags->FindTag(ref) : nullptr;
  if (!tag) return base::kResultInvalidArg;
  try {
    services_.tags->ProcessManualValue(tag, write.record, write.user_id);
  } catch (base::StatusCode code) {
    return code;
  } catch (const std::exception& e) {
    logger()->Printf("Manual value failed - %s", e.what());
    return base::kResultFail;
  }
  return 0;
}

void RtDataProvider::End(uint32_t id, const std::shared_ptr<PendingWrite>& write,
                         base::StatusCode status) {
  write->request.reset();
  ReleaseTag(*write, /*applied=*/status == 0);
  if (write->withdrawn) {
    carried_.erase(write);
    return;
  }
  Finish(id, status);
}

void RtDataProvider::ReleaseTag(PendingWrite& write, bool applied) {
  if (!std::exchange(write.holds_tag, false) || !services_.tags) return;
  const model::RowRef ref{static_cast<model::TableKind>(write.kind), write.id};
  if (tags::Tag* tag = services_.tags->FindTag(ref)) tag->ReleaseManualHold(applied);
}

void RtDataProvider::Finish(uint32_t id, base::StatusCode status) {
  DCHECK_ON_LOOP_THREAD(loop_);
  pending_.erase(id);
  CompleteSubscription(id, status);
}

void RtDataProvider::OnRemoving(uint32_t id) {
  DCHECK_ON_LOOP_THREAD(loop_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  std::shared_ptr<PendingWrite> write = std::move(it->second);
  pending_.erase(it);
  if (write->request) {
    // A manual value under way is carried to its end, untold: its value
    // and its lock are stored together or not at all.
    write->withdrawn = true;
    carried_.insert(std::move(write));
    return;
  }
  write->cancelled = true;
}

bool RtDataProvider::IsLocked(uint8_t kind, int32_t id) const {
  model::ConfigStore& config = *services_.config;
  const model::ConfigTable* table =
      kind < model::ConfigSchema::kSlotCount ? config.schema().FindTable(kind) : nullptr;
  if (!table) throw std::runtime_error("Table doesn't exist");
  const void* row = table->FindRow(id);
  if (!row) throw base::kResultFail;
  const int index = table->type().FieldIndex(model::FIELD_LOCKED);
  if (index < 0) throw base::kResultInvalidArg;
  // The byte 255 reads as 0xFFFFFFFF: "not set", not locked.
  const uint32_t locked = table->GetUInt32(row, static_cast<uint8_t>(index));
  return locked != 0 && locked != 0xFFFFFFFFu;
}

int32_t RtDataProvider::Lock(model::PendingRequestRegistry* registry, bool lock, LockCallback callback,
                             uint8_t kind, int32_t id) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!ready()) throw kNotReady;
  if (IsLocked(kind, id) == lock) throw kAlreadyInState;

  model::ConfigStore& config = *services_.config;
  const model::ConfigTable* table = config.schema().FindTable(kind);
  const void* row = table->FindRow(id);
  const int index = table->type().FieldIndex(model::FIELD_LOCKED);
  const std::string name = model::GetFieldText(model::GetNameField(table->type()), row);
  logger()->Printf("Item %s: %s", name.c_str(), lock ? "lock" : "unlock");
  const uint8_t byte = lock ? 1 : 0;
  const base::FieldValue value{static_cast<uint8_t>(index), 1, &byte};
  return config.UpdateRow(registry, static_cast<model::TableKind>(kind), id, {&value, 1},
                          std::move(callback));
}

}  // namespace server

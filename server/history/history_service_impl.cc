#include "server/history/history_service_impl.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/string_util.h"

namespace history {
namespace {

// Field ids whose changes matter here.

constexpr size_t kMaxFolderName = 255;

bool IsItem(uint8_t kind) { return kind == model::TABLE_TS || kind == model::TABLE_TIT; }

// One folder name: not empty, "." or "..", no separator, no control
// character.
bool IsPlainFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxFolderName) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool IsHistoryFolder(std::string_view setting) {
  if (setting.empty()) return true;
  for (size_t start = 0;;) {
    const size_t slash = setting.find('/', start);
    if (!IsPlainFolderName(setting.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

HistoryServiceImpl::HistoryServiceImpl(StorageFactory factory, size_t max_values_behind)
    : manager_(base::MakeRefCounted<HistoryStoreManager>(std::move(factory))),
      max_values_behind_(std::max<size_t>(1, max_values_behind)) {}

HistoryServiceImpl::~HistoryServiceImpl() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // What is held goes too: the manager saves the last values as it ends.
  catch_up_timer_.Stop();
  HandOverHeld();
  PostValues();
  if (worker_ && worker_->IsRunning()) {
    // The manager goes on the worker, behind every task posted so far: the
    // stores belong to that thread.
    worker_->loop()->PostTask([manager = std::move(manager_)]() mutable { manager.reset(); });
    worker_->Stop();
  }
  worker_.reset();
  StopObserving();
  manager_.reset();
}

void HistoryServiceImpl::StopObserving() {
  if (databases_root_) databases_root_->RemoveObserver(this);
  if (objects_root_) objects_root_->RemoveObserver(this);
  databases_root_ = objects_root_ = nullptr;
}

void HistoryServiceImpl::Start(model::ConfigStore* configuration, base::LogTarget* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!configuration) throw std::runtime_error("Can't get configuration");
  if (worker_) throw std::logic_error("history service started twice");
  configuration_ = configuration;
  logger_.SetTarget(log);
  main_loop_ = base::IoMessageLoop::Current();

  // The setting names a folder inside the data folder and nothing else;
  // without one the history is left out, and the rest of the server runs.
  const std::string setting = configuration_->GetServerParam(kHistoryTypeParam);
  if (!IsHistoryFolder(setting)) {
    logger_.Write(base::StringPrintf("The server parameter \"%s\" must name a folder inside the "
                                     "data folder; history is not kept with %s",
                                     kHistoryTypeParam, base::QuoteString(setting).c_str())
                      .c_str());
    return;
  }
  history_directory_ = base::ModuleRelativePath(setting);
  // A failure shows when the common store cannot be opened there.
  base::CreateDirectoryRecursive(history_directory_);
  store_type_ = kSqliteStore;

  // The manager is filled before the worker exists, so nothing races here.
  if (model::ObjectTree* tree = configuration_->FindTree(model::TABLE_HISTORICAL_DB)) {
    for (model::ObjectTreeNode* node = tree->root()->first_child(); node;
         node = node->next_sibling()) {
      manager_->AddOrUpdateDatabase(*model::AsRecord<model::HistoricalDbRecord>(node->row()));
    }
    databases_root_ = tree->root();
    databases_root_->AddObserver(this);
  }
  if (model::ObjectTree* tree = configuration_->FindTree(model::TABLE_TS)) {
    // Depth first, each node before its children, without recursion.
    std::vector<model::ObjectTreeNode*> pending;
    for (model::ObjectTreeNode* node = tree->root()->first_child(); node;
         node = node->next_sibling())
      pending.push_back(node);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
      model::ObjectTreeNode* node = pending.back();
      pending.pop_back();
      if (IsItem(node->ref().kind)) {
        const auto* tag = model::AsRecord<model::TagRecord>(node->row());
        manager_->SetItemDatabase(node->ref().kind, static_cast<uint32_t>(node->ref().id),
                                  static_cast<uint32_t>(tag->historical_db));
      }
      const size_t end = pending.size();
      for (model::ObjectTreeNode* child = node->first_child(); child;
           child = child->next_sibling())
        pending.push_back(child);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(end), pending.end());
    }
    objects_root_ = tree->root();
    objects_root_->AddObserver(this);
  }

  auto worker = std::make_unique<base::WorkerThread>("History");
  if (!worker->Start()) throw std::runtime_error("Can't start thread");
  worker_ = std::move(worker);
  Post([directory = history_directory_, type = store_type_,
        log = static_cast<base::LogTarget*>(&logger_)](HistoryStoreManager* manager) {
    manager->Open(directory, type, log);
  });
}

bool HistoryServiceImpl::Post(std::function<void(HistoryStoreManager*)> fn) {
  if (main_loop_ != nullptr && base::IoMessageLoop::Current() == main_loop_) PostValues();
  return PostTask(std::move(fn));
}

void HistoryServiceImpl::PostValues() {
  hand_over_timer_.Stop();
  if (values_.empty()) return;
  std::vector<HistoryStoreManager::ValueWrite> values;
  values.swap(values_);
  const size_t count = values.size();
  values_in_flight_.fetch_add(count, std::memory_order_relaxed);
  // The service outlives its worker's tasks: its destructor runs them all.
  if (!PostTask([this, values = std::move(values)](HistoryStoreManager* manager) {
        manager->WriteValues(values);
        values_in_flight_.fetch_sub(values.size(), std::memory_order_relaxed);
      }))
    values_in_flight_.fetch_sub(count, std::memory_order_relaxed);
}

void HistoryServiceImpl::QueueValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  // One task for many values, not one per value.
  if (values_.empty()) hand_over_timer_.Start(kHandOverDelayMs);
  AppendValue(kind, id, value);
}

void HistoryServiceImpl::AppendValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  if (values_.empty()) values_.reserve(kValuesPerTask);
  values_.push_back(HistoryStoreManager::ValueWrite{kind, id, value});
  if (values_.size() == kValuesPerTask) PostValues();
}

void HistoryServiceImpl::HandOverHeld() {
  if (held_ == 0) return;
  for (auto& [key, item] : known_) HandOverHeld(key, &item);
  held_ = 0;
}

void HistoryServiceImpl::HandOverHeld(uint64_t key, KnownItem* item) {
  if (!item->held && !item->held_change) return;
  if (item->held_change) AppendValue(ItemKeyKind(key), ItemKeyId(key), item->change);
  if (item->held) AppendValue(ItemKeyKind(key), ItemKeyId(key), item->last);
  item->held = item->held_change = false;
  --held_;
}

bool HistoryServiceImpl::Behind() {
  const size_t behind = values_in_flight_.load(std::memory_order_relaxed) + values_.size();
  if (!behind_) {
    if (behind < max_values_behind_) return false;
    behind_ = true;
    missed_while_behind_ = 0;
    LogOnWorker(base::StringPrintf("The archive is %zu values behind: each item's newest change "
                                   "waits until it catches up",
                                   behind));
    catch_up_timer_.Start(kCatchUpCheckMs);
    return true;
  }
  if (behind > max_values_behind_ / 2) return true;
  behind_ = false;
  catch_up_timer_.Stop();
  LogOnWorker(base::StringPrintf("The archive caught up: %llu values were replaced by newer ones "
                                 "before they could be archived (%llu in all)",
                                 static_cast<unsigned long long>(missed_while_behind_),
                                 static_cast<unsigned long long>(missed_)));
  HandOverHeld();
  PostValues();
  return false;
}

void HistoryServiceImpl::CheckCatchUp() {
  // The values waiting on "Main" count as behind: they go first.
  PostValues();
  if (!Behind()) catch_up_timer_.Stop();
}

void HistoryServiceImpl::HoldBehind(uint64_t key, const model::TVQ& value, bool late) {
  KnownItem& item = known_[key];
  // A late change cannot wait for a newer one to pass it.
  if (late || item.held_change) {
    ++missed_while_behind_;
    ++missed_;
  }
  if (late) return;
  if (!item.held && !item.held_change) ++held_;
  item.change = value;
  item.last = value;
  item.held_change = true;
  item.held = false;
}

void HistoryServiceImpl::LogOnWorker(std::string line) {
  PostTask([this, line = std::move(line)](HistoryStoreManager*) { logger_.Write(line.c_str()); });
}

void HistoryServiceImpl::LearnLastValues(uint64_t read,
                                         const std::vector<LastValueRecord>& values) {
  if (foreign_writes_.load(std::memory_order_relaxed)) return;
  known_.reserve(known_.size() + values.size());
  for (const LastValueRecord& record : values) {
    KnownItem& item = known_[ItemKey(record.kind, record.id)];
    // Written or changed since the read was made: the answer is older than
    // what is known of it here.
    if (item.touched >= read) continue;
    item.known = true;
    item.last = record.value;
  }
}

void HistoryServiceImpl::ForgetItem(model::RowRef ref, bool added) {
  KnownItem& item = known_[ItemKey(ref.kind, static_cast<uint32_t>(ref.id))];
  // A change held for an item that goes, or comes anew, has no place left.
  if (item.held || item.held_change) --held_;
  item.held = item.held_change = false;
  item.touched = reads_;
  // A new item starts in the manager with nothing known; a removed one is
  // no more.
  item.known = added;
  item.last = model::TVQ{};
}

bool HistoryServiceImpl::PostTask(std::function<void(HistoryStoreManager*)> fn) {
  if (!worker_ || !manager_) return false;
  base::MessagePumpLoop* loop = worker_->loop();
  if (!loop) return false;
  loop->PostCallback<HistoryStoreManager>(manager_, std::move(fn));
  return true;
}

int32_t HistoryServiceImpl::ReadLastValues(model::SubscriptionTarget* target,
                                           LastValuesCallback callback) {
  if (worker_ && main_loop_ != nullptr && base::IoMessageLoop::Current() == main_loop_) {
    // The answer tells "Main" what the manager knows; the held times are
    // in it.
    HandOverHeld();
    callback = [this, read = ++reads_, callback = std::move(callback)](
                   int32_t id, const std::vector<LastValueRecord>& values) {
      LearnLastValues(read, values);
      callback(id, values);
    };
  }
  auto reply = base::MakeRefCounted<LastValuesReply>(std::move(callback));
  const int32_t id = Subscribe(reply, target);
  // Without a worker the answer is empty, but it comes.
  if (!Post([reply](HistoryStoreManager* manager) { manager->ReadLastValues(reply.get()); }))
    reply->Deliver();
  return id;
}

int32_t HistoryServiceImpl::ReadValues(uint8_t kind, uint32_t item_id, base::FileTime from,
                                       base::FileTime to, model::SubscriptionTarget* target,
                                       ValuesCallback callback) {
  auto reply = base::MakeRefCounted<ValuesReply>(std::move(callback));
  const int32_t id = Subscribe(reply, target);
  if (!Post([reply, kind, item_id, from, to](HistoryStoreManager* manager) {
        manager->ReadValues(reply.get(), kind, item_id, from, to);
      }))
    reply->Deliver(from, to);
  return id;
}

void HistoryServiceImpl::WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!worker_ || !manager_) return;
  if (main_loop_ == nullptr || base::IoMessageLoop::Current() != main_loop_) {
    foreign_writes_.store(true, std::memory_order_relaxed);
    PostTask([kind, id, value](HistoryStoreManager* manager) { manager->WriteValue(kind, id, value); });
    return;
  }
  if (foreign_writes_.load(std::memory_order_relaxed)) {
    if (held_ > 0) {
      HandOverHeld();
      PostValues();
    }
    QueueValue(kind, id, value);
    return;
  }
  const uint64_t key = ItemKey(kind, id);
  KnownItem& item = known_[key];
  item.touched = reads_;
  if (item.known) {
    const ArchiveTest test = TestForArchive(item.last, value);
    if (!test.changed && !test.archived) {
      // All it changes there is the time of the last value (nothing at
      // all when late): that time is held here.
      if (!test.late) {
        item.last = value;
        held_ += !item.held && !item.held_change;
        item.held = true;
      }
      return;
    }
    if (Behind()) {
      HoldBehind(key, value, test.late);
      return;
    }
    if (item.held || item.held_change) {
      --held_;
      // A held change goes first. A late value has to meet the newer time
      // there to stay late; any other value makes the held time needless.
      if (item.held_change) QueueValue(kind, id, item.change);
      if (item.held && test.late) QueueValue(kind, id, item.last);
      item.held = item.held_change = false;
    }
    if (!test.late) item.last = value;
  }
  QueueValue(kind, id, value);
}

int32_t HistoryServiceImpl::ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                                       model::SubscriptionTarget* target,
                                       EventsCallback callback) {
  auto reply = base::MakeRefCounted<EventsReply>(std::move(callback));
  const int32_t id = Subscribe(reply, target);
  if (!Post([reply, from, to, filter](HistoryStoreManager* manager) {
        manager->ReadEvents(reply.get(), from, to, filter);
      }))
    reply->Deliver();
  return id;
}

void HistoryServiceImpl::WriteEvent(const model::EventRecord& event) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Post([event](HistoryStoreManager* manager) { manager->WriteEvent(event); });
}

int32_t HistoryServiceImpl::AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id,
                                             model::SubscriptionTarget* target,
                                             CommittedCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return PostCommitted(target, std::move(callback),
                       [ack_id, time, user_id](HistoryStoreManager* manager, CommitReply* reply) {
                         manager->AcknowledgeEvent(reply, ack_id, time, user_id);
                       });
}

int32_t HistoryServiceImpl::PostCommitted(
    model::SubscriptionTarget* target, CommittedCallback callback,
    std::function<void(HistoryStoreManager*, CommitReply*)> write) {
  auto reply = base::MakeRefCounted<CommitReply>(std::move(callback));
  const int32_t subscription = Subscribe(reply, target);
  if (!Post([reply, write = std::move(write)](HistoryStoreManager* manager) {
        write(manager, reply.get());
      })) {
    reply->result() = true;
    reply->Deliver();
  }
  return subscription;
}

int32_t HistoryServiceImpl::StoreManualValue(uint8_t kind, uint32_t id, const model::TVQ& value,
                                             model::SubscriptionTarget* target,
                                             CommittedCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (worker_ && main_loop_ != nullptr && base::IoMessageLoop::Current() == main_loop_ &&
      !foreign_writes_.load(std::memory_order_relaxed)) {
    // What "Main" holds of the item goes before the value, which the
    // manager takes as it takes a write.
    const uint64_t key = ItemKey(kind, id);
    KnownItem& item = known_[key];
    item.touched = reads_;
    HandOverHeld(key, &item);
    if (item.known && !TestForArchive(item.last, value).late) item.last = value;
    // One not stored is taken back there: "Main" no longer knows what the
    // manager has of the item, and hands over all of it.
    callback = [this, key, callback = std::move(callback)](int32_t subscription,
                                                            const bool& stored) {
      if (!stored) known_[key].known = false;
      callback(subscription, stored);
    };
  }
  return PostCommitted(target, std::move(callback),
                       [kind, id, value](HistoryStoreManager* manager, CommitReply* reply) {
                         manager->StoreManualValue(reply, kind, id, value);
                       });
}

int32_t HistoryServiceImpl::TakeBackManualValue(uint8_t kind, uint32_t id,
                                                const model::TVQ& value,
                                                model::SubscriptionTarget* target,
                                                CommittedCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // As for a value not stored: "Main" no longer knows what the manager has
  // of the item.
  if (auto it = known_.find(ItemKey(kind, id)); it != known_.end()) it->second.known = false;
  return PostCommitted(target, std::move(callback),
                       [kind, id, value](HistoryStoreManager* manager, CommitReply* reply) {
                         manager->TakeBackManualValue(reply, kind, id, value);
                       });
}

void HistoryServiceImpl::PostItemDatabase(const model::ObjectTreeNode* node) {
  const model::RowRef ref = node->ref();
  const auto database = static_cast<uint32_t>(
      model::AsRecord<model::TagRecord>(node->row())->historical_db);
  Post([ref, database](HistoryStoreManager* manager) {
    manager->SetItemDatabase(ref.kind, static_cast<uint32_t>(ref.id), database);
  });
}

void HistoryServiceImpl::PostDatabase(const model::ObjectTreeNode* node) {
  const model::HistoricalDbRecord row = *model::AsRecord<model::HistoricalDbRecord>(node->row());
  Post([row](HistoryStoreManager* manager) { manager->AddOrUpdateDatabase(row); });
}

void HistoryServiceImpl::OnObjectAdded(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint8_t kind = node->ref().kind;
  if (IsItem(kind)) {
    ForgetItem(node->ref(), /*added=*/true);
    PostItemDatabase(node);
  } else if (kind == model::TABLE_HISTORICAL_DB) {
    PostDatabase(node);
  }
}

void HistoryServiceImpl::OnObjectRemoved(model::ObjectTreeNode* node) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const model::RowRef ref = node->ref();
  if (IsItem(ref.kind)) {
    ForgetItem(ref, /*added=*/false);
    Post([ref](HistoryStoreManager* manager) {
      manager->RemoveItem(ref.kind, static_cast<uint32_t>(ref.id));
    });
  } else if (ref.kind == model::TABLE_HISTORICAL_DB) {
    Post([ref](HistoryStoreManager* manager) {
      manager->DeleteDatabase(static_cast<uint32_t>(ref.id));
    });
  }
}

void HistoryServiceImpl::OnObjectChanged2(model::ObjectTreeNode* node,
                                          const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A new row was told in OnObjectAdded already.
  if (change.inserted) return;
  const uint8_t kind = node->ref().kind;
  if (IsItem(kind) && change.HasField(model::FIELD_HISTORICAL_DB))
    PostItemDatabase(node);
  else if (kind == model::TABLE_HISTORICAL_DB && change.HasField(model::FIELD_DEPTH))
    PostDatabase(node);
}

}  // namespace history

// What the history tests share: values made short, how long a test waits
// for the history worker, and a store that hands its work to another one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/file_time.h"
#include "common/model/tvq.h"
#include "server/history/history_storage.h"

namespace history {

// The limit of a wait for the history worker, whose disk work runs slowly
// under the sanitizers.
inline constexpr int kWorkerWaitMs = 20000;

inline model::TVQ Value(double value, base::FileTime time, uint32_t qualifier = 0,
                        base::FileTime collection_time = 0) {
  return model::TVQ{value, qualifier, time, collection_time ? collection_time : time + 1};
}

// Hands every operation to the store it owns: the base of the tests' stores
// that watch or hold some of them.
class ForwardingStorage : public HistoryStorage {
 public:
  explicit ForwardingStorage(std::unique_ptr<HistoryStorage> store) : store_(std::move(store)) {}

  void Open(const std::string& directory) override { store_->Open(directory); }
  void ReadLastValues(std::vector<LastValueRecord>* out) override { store_->ReadLastValues(out); }
  void ReadValues(uint8_t kind, uint32_t id, base::FileTime from, base::FileTime to,
                  std::vector<model::TVQ>* out) override {
    store_->ReadValues(kind, id, from, to, out);
  }
  void SaveLastValues(const std::vector<LastValueRecord>& records) override {
    store_->SaveLastValues(records);
  }
  void WriteValue(uint8_t kind, uint32_t id, const model::TVQ& value) override {
    store_->WriteValue(kind, id, value);
  }
  void ReadEvents(base::FileTime from, base::FileTime to, int32_t filter,
                  std::deque<model::EventRecord>* out) override {
    store_->ReadEvents(from, to, filter, out);
  }
  void WriteEvent(const model::EventRecord& event) override { store_->WriteEvent(event); }
  bool AcknowledgeEvent(int32_t ack_id, base::FileTime time, int32_t user_id) override {
    return store_->AcknowledgeEvent(ack_id, time, user_id);
  }
  void AcknowledgeEventCommitted(int32_t ack_id, base::FileTime time, int32_t user_id,
                                 CommitDone done) override {
    store_->AcknowledgeEventCommitted(ack_id, time, user_id, std::move(done));
  }
  void CommitSoon() override { store_->CommitSoon(); }
  bool CommitNow() override { return store_->CommitNow(); }
  int32_t CleanupEvents(base::FileTime cut) override { return store_->CleanupEvents(cut); }
  int32_t DeleteItem(uint8_t kind, uint32_t id) override { return store_->DeleteItem(kind, id); }
  int32_t Cleanup(base::FileTime cut) override { return store_->Cleanup(cut); }

 private:
  std::unique_ptr<HistoryStorage> store_;
};

}  // namespace history

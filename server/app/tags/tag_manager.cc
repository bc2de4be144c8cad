#include "server/app/tags/tag_manager.h"

#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/base/file_time.h"
#include "common/model/item.h"
#include "common/model/item_formula.h"
#include "common/model/item_path.h"
#include "common/model/tag_links.h"
#include "server/app/tags/link_channel.h"
#include "server/app/tags/tag_events.h"

namespace tags {
namespace {

using model::IsTagKind;

// fn(node) for every node below `top`, depth first (a node's children
// before its next sibling). Iterative, so the depth of the tree never
// matters; fn must leave the tree as it is.
template <class Fn>
void ForEachNodeBelow(model::ObjectTreeNode* top, Fn&& fn) {
  model::ObjectTreeNode* node = top->first_child();
  while (node) {
    fn(node);
    if (node->first_child()) {
      node = node->first_child();
      continue;
    }
    while (node != top && !node->next_sibling()) node = node->parent();
    if (node == top) break;
    node = node->next_sibling();
  }
}

// Whether a last value says anything: a value, a quality or a time.
bool IsKnown(const history::LastValueRecord& entry) {
  const model::TVQ& value = entry.value;
  return !model::IsNoValue(value.value) || value.qualifier != 0 || value.time != 0 ||
         value.collection_time != 0 || entry.change_time != 0;
}

}  // namespace

TagManager::TagManager(model::MetrixData* items, base::LogTarget* parent_logger)
    : logger_(parent_logger), items_(items) {
  logger_.SetPrefix("TagManager");
}

TagManager::~TagManager() {
  logger_.Write("Destroying");
  weak_factory_.InvalidateWeakPtrs();
  if (observed_root_) observed_root_->RemoveObserver(this);
  observed_root_ = nullptr;
  logger_.Write("Destroying tags");
  // Each tag tells its observer it closes and drops its channels, the
  // simulated ones among them, before the simulator goes.
  stale_watch_.clear();
  tags_.clear();
  completion_ = nullptr;
  last_values_.clear();
  history_request_.reset();
  sweep_timer_.Stop();
  simulator_.reset();
}

void TagManager::RequestHistory(ChannelOpener* channels, model::EventSink* events,
                                model::ConfigStore* config, history::HistoryService* history,
                                std::function<void()> completion) {
  DCHECK_ON_LOOP_THREAD(loop_);
  channels_ = channels;
  events_ = events;
  config_ = config;
  history_ = history;
  completion_ = std::move(completion);
  logger_.Write("Requesting historical information");
  history_request_ = std::make_unique<model::PendingRequestRegistry>();
  tags_made_ = answered_ = false;
  history_->ReadLastValues(history_request_.get(),
                           [this](int32_t, const std::vector<history::LastValueRecord>& values) {
                             OnLastValues(values);
                           });
  // The tags need nothing of the answer until ConnectTags: they are made
  // while the history worker reads.
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(),
                                           [this] { InitializeTags(); });
}

void TagManager::OnLastValues(const std::vector<history::LastValueRecord>& values) {
  DCHECK_ON_LOOP_THREAD(loop_);
  logger_.Write("Historical information requested");
  // Only what is known is kept: restoring "nothing known" onto a tag just
  // made changes nothing, and most items of a large configuration have no
  // stored value yet.
  last_values_.clear();
  for (const history::LastValueRecord& entry : values)
    if (IsKnown(entry)) last_values_.push_back(entry);
  // Taken over in a task of its own, not inside the history service's
  // callback.
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(), [this] {
    history_request_.reset();
    answered_ = true;
    CompleteWhenReady();
  });
}

void TagManager::InitializeTags() {
  simulator_.reset();
  simulator_ = std::make_unique<Simulator>(config_, &logger_);
  logger_.Write("Tags initialization");

  model::ObjectTreeNode* root = config_->trees()[0]->root();
  ForEachNodeBelow(root, [this](model::ObjectTreeNode* node) { CreateTag(node); });
  if (observed_root_) observed_root_->RemoveObserver(this);
  root->AddObserver(this);
  observed_root_ = root;
  tags_made_ = true;
  CompleteWhenReady();
}

void TagManager::CompleteWhenReady() {
  if (!tags_made_ || !answered_) return;
  // Last: the completion may go on at once with ConnectTags.
  if (std::function<void()> completion = std::exchange(completion_, nullptr)) completion();
}

void TagManager::ConnectTags() {
  for (const history::LastValueRecord& entry : last_values_) {
    const model::RowRef ref{static_cast<model::TableKind>(entry.kind),
                            static_cast<int32_t>(entry.id)};
    if (Tag* tag = FindTag(ref)) {
      tag->RestoreValue(entry.value, entry.change_time);
      // What opened the tag's item before (the devices connect first) sees
      // the value too; still no event and no archive write.
      tag->ShowCurrentToObserver();
    }
  }
  last_values_.clear();
  last_values_.shrink_to_fit();

  UpdateCycles();
  // Each tag's node is that of its row in the first tree, where the tag was
  // made from it and which removes the tag with it.
  for (auto& [ref, tag] : tags_) ConfigureTag(&tag, tag.node()->IsSimulated(), true);
  sweep_timer_.Start(kSweepPeriodMs);
}

Tag* TagManager::FindTag(model::RowRef ref) const {
  auto it = tags_.find(ref);
  // The manager's constness is not its tags'.
  return it == tags_.end() ? nullptr : const_cast<Tag*>(&it->second);
}

void TagManager::ProcessManualValue(Tag* tag, const model::TVQ& record, int32_t user_id) {
  DCHECK_ON_LOOP_THREAD(loop_);
  Tag* const previous_tag = std::exchange(acting_tag_, tag);
  const int32_t previous_user = std::exchange(acting_user_, user_id);
  auto restore = [&] {
    acting_tag_ = previous_tag;
    acting_user_ = previous_user;
  };
  try {
    tag->ProcessValue(record, -1);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TagManager::SweepStale() {
  const base::FileTime now = base::FileTimeNow();
  for (const auto& [ref, tag] : stale_watch_) {
    try {
      tag->SweepStale(now);
    } catch (const std::exception& e) {
      logger_.Printf("Tag %s: staleness sweep failed - %s",
                     config_->FormatObjectPath(ref.kind, ref.id, false).c_str(), e.what());
    }
  }
}

Tag* TagManager::CreateTag(model::ObjectTreeNode* node) {
  if (!IsTagKind(node->ref().kind)) return nullptr;
  const model::RowRef ref = node->ref();
  // The first tree lists a group's tags in descending order, and a new
  // row's tag comes last: mostly the tag goes at one end, without a search.
  auto at = tags_.empty() || std::prev(tags_.end())->first < ref ? tags_.end()
            : ref < tags_.begin()->first                          ? tags_.begin()
                                                                  : tags_.lower_bound(ref);
  // A tag made anew for its row takes the old one's place before the old
  // one closes, out of the map.
  decltype(tags_)::node_type old;
  if (at != tags_.end() && at->first == ref) old = tags_.extract(at++);
  at = tags_.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(ref),
                          std::forward_as_tuple(this, node));
  return &at->second;
}

void TagManager::ConfigureTag(Tag* tag, bool simulate, bool force) {
  try {
    // A simulated tag follows no text, so it cannot hand a value round.
    if (!simulate && cyclic_.contains(tag->ref()))
      tag->DisconnectChannels();
    else
      tag->Configure(simulate, force);
  } catch (const std::exception& e) {
    // A configuration change must not fail half-way through its observers
    // because one tag could not follow it.
    logger_.Printf("Tag %s: configuration failed - %s",
                   config_->FormatObjectPath(tag->kind(), tag->id(), false).c_str(), e.what());
  }
  WatchStaleness(tag);
}

void TagManager::WatchStaleness(Tag* tag) {
  const model::RowRef ref{static_cast<model::TableKind>(tag->kind()), tag->id()};
  if (tag->CanGoStale())
    stale_watch_[ref] = tag;
  else
    stale_watch_.erase(ref);
}

void TagManager::UpdateCycles() {
  if (config_) TakeCycles(model::FindTagCycles(*config_), /*all=*/true);
}

void TagManager::TakeCycles(const std::vector<std::vector<model::RowRef>>& cycles, bool all) {
  std::set<model::RowRef> cyclic = all ? std::set<model::RowRef>() : cyclic_;
  std::vector<model::RowRef> changed;
  for (const std::vector<model::RowRef>& cycle : cycles) {
    bool known = true;
    for (const model::RowRef& ref : cycle) {
      cyclic.insert(ref);
      known &= cyclic_.contains(ref);
    }
    if (known) continue;
    logger_.Printf("Channel texts of tags %s lead back to them: these tags are MISCONFIGURED",
                   model::FormatTagList(*config_, cycle).c_str());
    changed.insert(changed.end(), cycle.begin(), cycle.end());
  }
  // Those that left a cycle are configured as the ones that joined one.
  for (const model::RowRef& ref : cyclic_)
    if (!cyclic.contains(ref)) changed.push_back(ref);
  cyclic_ = std::move(cyclic);
  for (const model::RowRef& ref : changed) {
    Tag* tag = FindTag(ref);
    const model::ObjectTree* tree = config_->FindTree(ref.kind);
    model::ObjectTreeNode* node = tree ? tree->FindNode(ref) : nullptr;
    if (tag && node) ConfigureTag(tag, node->IsSimulated(), true);
  }
}

void TagManager::ReconfigureSubtree(model::ObjectTreeNode* top) {
  auto reconfigure = [this](model::ObjectTreeNode* node) {
    if (Tag* tag = FindTag(node->ref())) ConfigureTag(tag, node->IsSimulated(), false);
  };
  reconfigure(top);
  ForEachNodeBelow(top, reconfigure);
}

void TagManager::OnObjectAdded(model::ObjectTreeNode* node) {
  DCHECK_ON_LOOP_THREAD(loop_);
  Tag* tag = CreateTag(node);
  if (!tag) return;
  // The new row may name tags, or be named by them: a cycle it closes goes
  // through it, and the cycles there were stay. Unless its alias is held by
  // another row too: texts that named that one may name the new row now.
  if (config_ && !model::AliasHeldByOthers(*config_, node->ref())) {
    std::vector<std::vector<model::RowRef>> cycles;
    if (std::vector<model::RowRef> cycle = model::CycleThroughTag(*config_, node->ref());
        !cycle.empty())
      cycles.push_back(std::move(cycle));
    TakeCycles(cycles, /*all=*/false);
  } else {
    UpdateCycles();
  }
  ConfigureTag(tag, node->IsSimulated(), true);
}

void TagManager::OnObjectRemoved(model::ObjectTreeNode* node) {
  DCHECK_ON_LOOP_THREAD(loop_);
  auto it = tags_.find(node->ref());
  if (it == tags_.end()) return;
  const model::RowRef ref = it->first;
  stale_watch_.erase(ref);
  // Out of the map first: its observer may look for it while it closes.
  tags_.extract(it);
  // The row is still in its table here. A tag on no cycle takes none with
  // it, and closes none by going, unless texts that name its alias name
  // another row once it is gone.
  if (cyclic_.contains(ref) || (config_ && model::AliasHeldByOthers(*config_, ref)))
    UpdateCyclesSoon();
}

void TagManager::UpdateCyclesSoon() {
  if (std::exchange(cycles_due_, true)) return;
  base::IoMessageLoop::Current()->PostTask(weak_factory_.GetWeakPtr(), [this] {
    cycles_due_ = false;
    UpdateCycles();
  });
}

void TagManager::OnObjectMoved(model::ObjectTreeNode* node) {
  DCHECK_ON_LOOP_THREAD(loop_);
  const uint8_t kind = node->ref().kind;
  if (IsTagKind(kind) || kind == model::TABLE_GROUP) ReconfigureSubtree(node);
}

void TagManager::OnObjectChanged2(model::ObjectTreeNode* node, const base::RowChange& change) {
  DCHECK_ON_LOOP_THREAD(loop_);
  // A new row's tag was configured when its node was added.
  if (change.inserted) return;
  const uint8_t kind = node->ref().kind;
  if (kind == model::TABLE_GROUP) {
    if (change.HasField(model::FIELD_SIMULATE)) ReconfigureSubtree(node);
    return;
  }
  Tag* tag = FindTag(node->ref());
  if (!tag) return;
  constexpr uint8_t kSimulationSignal = 97, kC1Item = 50, kC2Item = 53;
  const bool simulation =
      change.HasField(model::FIELD_SIMULATE) || change.HasField(kSimulationSignal);
  const bool links = change.HasField(kC1Item) || change.HasField(kC2Item);
  // An alias names the tag in other tags' texts too.
  if (links || change.HasField(model::FIELD_ALIAS)) UpdateCycles();
  if (!simulation && !links) {
    // Limits, conversion, LOCKED, STALE_PERIOD...: the value it has, anew.
    WatchStaleness(tag);
    try {
      tag->Reevaluate();
    } catch (const std::exception& e) {
      logger_.Printf("Tag %s: re-evaluation failed - %s",
                     config_->FormatObjectPath(tag->kind(), tag->id(), false).c_str(), e.what());
    }
    return;
  }
  ConfigureTag(tag, simulation ? node->IsSimulated() : tag->simulating(), true);
}

void TagManager::RaiseEvent(Tag* tag, uint32_t change_mask, const model::TVQ& tvq) {
  if (!events_) return;
  model::EventRecord event = BuildTagEvent(tag->row(), tvq, tag->kind(), change_mask);
  event.user_id = tag == acting_tag_ ? acting_user_ : 0;
  events_->OnEvent(event);
}

std::unique_ptr<devices::ChannelSource> TagManager::OpenChannel(std::string_view text) {
  DCHECK_ON_LOOP_THREAD(loop_);
  std::string device, item;
  if (model::SplitItemPath(text, &device, &item)) {
    if (!channels_) throw std::runtime_error("Device channels are not available");
    return channels_->OpenChannel(text);
  }
  // Another item's path or a formula. Compiled here first so that a text
  // that is no formula is told apart from an item that cannot be opened.
  try {
    model::ItemFormula formula;
    formula.Compile(text);
  } catch (const std::exception&) {
    throw std::runtime_error("Expression parsing error - " + std::string(text));
  }
  model::ItemLink link;  // from-time never: no history wanted
  link.Resolve(items_, text);
  return std::make_unique<LinkChannel>(link);
}

std::unique_ptr<devices::ChannelSource> TagManager::CreateSimulatedChannel(int32_t signal_id) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (!simulator_) throw std::runtime_error("Simulator doesn't exist");
  return simulator_->CreateChannel(signal_id);
}

void TagManager::ReentryDropped(Tag* tag, const model::TVQ& record, uint64_t drops) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (drops & (drops - 1)) return;  // 1, 2, 4, 8...
  logger_.Printf("Tag %s: a value reached the tag again while it was processing one, dropped "
                 "(%llu so far): %g 0x%x",
                 config_ ? config_->FormatObjectPath(tag->kind(), tag->id(), false).c_str() : "",
                 static_cast<unsigned long long>(drops), record.value, record.qualifier);
}

void TagManager::ArchiveValue(Tag* tag, const model::TVQ& tvq) {
  DCHECK_ON_LOOP_THREAD(loop_);
  if (history_) history_->WriteValue(tag->kind(), static_cast<uint32_t>(tag->id()), tvq);
}

}  // namespace tags

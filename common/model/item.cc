#include "common/model/item.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/model/event_manager.h"
#include "common/model/expiring_cache.h"
#include "common/model/formula_item.h"
#include "common/model/item_formula.h"
#include "common/model/metrix_data.h"

namespace model {

namespace {

// How many links ahead a walk over an item's links fetches their listeners.
constexpr size_t kLinkPrefetchDistance = 8;

}  // namespace

void ItemLinkListener::OnValues(ItemLink*, std::span<const TVQ>) {}
void ItemLinkListener::OnHistoryReset(ItemLink*) {}
void ItemLinkListener::OnSourceRowChanged(ItemLink*, const base::RowChange&) {}
void ItemLinkListener::OnSourceClosed(ItemLink*) {}
void ItemLinkListener::OnState(ItemLink*, EventState*) {}
void ItemLinkListener::OnChange(ItemLink*, uint32_t) {}

Item::KeepAlive::KeepAlive(Item* item) : item_(item) { ++item_->uses_; }

Item::KeepAlive::~KeepAlive() {
  Item* item = item_;
  if (--item->uses_ > 0) return;
  item->CompactLinks();
  const bool unused =
      item->release_pending_ && item->link_count_ == 0 && !item->cache_ && !item->closing_;
  item->release_pending_ = false;
  if (item->delete_pending_ || unused) {
    // Nothing the destructors do may start a second deletion.
    item->uses_ = 1;
    delete item;
  }
}

Item::Item() = default;

Item::~Item() {
  LeaveCache();
  for (const LinkEntry& entry : links_)
    if (entry.link) entry.link->source_ = nullptr;
}

RowRef Item::GetRowRef() const { return {}; }

EventState* Item::GetEventState(const EventManager* events) const {
  const RowRef row = GetRowRef();
  return row.is_null() || !events ? nullptr : events->GetEventState(row);
}

void Item::AcknowledgeEvents(EventManager* events) {
  const RowRef row = GetRowRef();
  if (!row.is_null() && events) events->AcknowledgeItem(row);
}

ItemSubscriptionSet::Key Item::Write(MetrixData* data, ItemSubscriptionSet* context,
                                     double value, uint32_t flags) {
  const RowRef row = GetRowRef();
  if (row.is_null() || !data) throw std::runtime_error("Not supported");
  return data->Control(context, row.kind, row.id, value, 0, flags);
}

void Item::LoadHistory() {}

bool Item::SetValue(const TVQ& tvq) {
  const bool changed = !SameValue(tvq.value, current_.value) || tvq.qualifier != current_.qualifier;
  if (!changed && tvq.time == current_.time) return false;
  if (changed) {
    if (history_from_ != kNever && tvq.time != 0) {
      AppendHistory(tvq);
      // Before the earliest time asked for, only the value in force then.
      if (tvq.time < history_from_) ForgetUnasked();
    }
    change_time_ = tvq.time;
  }
  current_ = tvq;
  return true;
}

bool Item::AppendHistory(const TVQ& tvq) {
  auto [entry, inserted] = history_.try_emplace(tvq.time);
  if (!inserted && entry->second.time > tvq.time) return false;
  entry->second = tvq;
  return true;
}

bool Item::StoreHistory(const TVQ& tvq) {
  auto [entry, inserted] = history_.try_emplace(tvq.time, tvq);
  if (inserted) return true;
  if (entry->second.collection_time > tvq.collection_time) return false;
  entry->second = tvq;
  return true;
}

bool Item::TakeHistory(base::FileTime from, std::span<const TVQ> records) {
  if (history_from_ == kNever) return false;
  // The last record before the earliest time asked for is the value in
  // force then; those before it are not taken in at all.
  base::FileTime in_force = 0;
  for (const TVQ& record : records)
    if (record.time < history_from_) in_force = std::max(in_force, record.time);
  base::FileTime earliest = from;
  for (const TVQ& record : records) {
    earliest = std::min(earliest, record.time);
    if (record.time >= in_force) StoreHistory(record);
  }
  const bool earlier = earliest < history_complete_from_;
  if (earlier) history_complete_from_ = earliest;
  ForgetUnasked();
  return earlier;
}

void Item::ForgetUnasked() {
  if (history_from_ == kNever) {
    history_.clear();
    history_complete_from_ = kNever;
    return;
  }
  auto kept = history_.lower_bound(history_from_);
  if (kept == history_.begin()) return;
  --kept;  // the value in force at history-from
  history_.erase(history_.begin(), kept);
  // Complete from there at most: what came before it is gone, or was not
  // taken in.
  history_complete_from_ = std::max(history_complete_from_, kept->first);
}

bool Item::BeginOutage(base::FileTime down) {
  if (in_outage() || current_.time == 0) return false;
  if (outages_.size() >= kMaxOutages) outages_.pop_front();
  outages_.push_back(Outage{down, kNever, TVQ{}});
  return true;
}

void Item::EndOutage(base::FileTime up, const TVQ* current) {
  if (!in_outage()) return;
  Outage& outage = outages_.back();
  outage.up = std::max(up, outage.down);
  if (current != nullptr && current->time != 0 && current->time < outage.up)
    outage.resumed = *current;
}

void Item::UpdateHistoryFrom() {
  if (closing_) return;
  base::FileTime from = kNever;
  for (const LinkEntry& entry : links_)
    if (entry.link) from = std::min(from, entry.link->from_time());
  if (from == history_from_) return;
  // The first request takes the current value in: it is in force from its
  // time on.
  if (history_from_ == kNever && current_.time != 0) AppendHistory(current_);
  history_from_ = from;
  ForgetUnasked();
  KeepAlive hold(this);
  LoadHistory();
}

template <class Fn>
void Item::ForEachLink(Fn&& fn) {
  KeepAlive hold(this);
  // Links added during the walk are appended and not visited; removed ones
  // leave an empty slot until the walk ends.
  const size_t count = links_.size();
  for (size_t i = 0; i < count; ++i) {
    // An item with many links (one per workstation showing it) reaches
    // listeners far apart in memory: the next ones are fetched while this
    // one is served.
    if (i + kLinkPrefetchDistance < count) {
      const LinkEntry& next = links_[i + kLinkPrefetchDistance];
      if (next.listener) __builtin_prefetch(next.listener);
    }
    // A copy: the call may add links, which moves the array.
    const LinkEntry entry = links_[i];
    if (entry.link) fn(entry);
  }
}

void Item::NotifyValues(std::span<const TVQ> values) {
  ForEachLink([values](const LinkEntry& entry) {
    const base::FileTime from = entry.link->from_time();
    if (!entry.listener || from == kNever) return;
    size_t first = 0;
    while (first < values.size() && values[first].time < from) ++first;
    if (first < values.size()) entry.listener->OnValues(entry.link, values.subspan(first));
  });
}

void Item::NotifyChange(uint32_t mask) {
  ForEachLink([mask](const LinkEntry& entry) {
    if (entry.listener) entry.listener->OnChange(entry.link, mask);
  });
}

void Item::NotifyHistoryReset() {
  ForEachLink([](const LinkEntry& entry) {
    if (entry.listener && entry.link->from_time() != kNever)
      entry.listener->OnHistoryReset(entry.link);
  });
}

void Item::NotifyState(EventState* state) {
  ForEachLink([state](const LinkEntry& entry) {
    if (entry.listener) entry.listener->OnState(entry.link, state);
  });
}

void Item::NotifySourceRowChanged(const base::RowChange& change) {
  ForEachLink([&change](const LinkEntry& entry) {
    if (entry.listener) entry.listener->OnSourceRowChanged(entry.link, change);
  });
}

template <class Fn>
void Item::CloseLinks(Fn&& notify) {
  if (closing_) return;
  closing_ = true;
  KeepAlive hold(this);
  // Slots only empty or grow while held, so the scan never goes back.
  for (size_t i = 0; i < links_.size(); ++i) {
    ItemLink* link = links_[i].link;
    if (!link) continue;
    ItemLinkListener* listener = link->listener();
    link->SetSource(nullptr);
    if (listener) notify(listener, link);
  }
  LeaveCache();
  delete_pending_ = true;
}

void Item::Close() {
  CloseLinks([](ItemLinkListener* listener, ItemLink* link) { listener->OnSourceClosed(link); });
}

void Item::CloseWithChange(uint32_t mask) {
  CloseLinks(
      [mask](ItemLinkListener* listener, ItemLink* link) { listener->OnChange(link, mask); });
}

void Item::AddLink(ItemLink* link) {
  links_.push_back({link, link->listener()});
  ++link_count_;
  if (cache_) cache_->EndIdle(this);
  if (MovesHistoryFrom(kNever, link->from_time())) UpdateHistoryFrom();
}

void Item::UpdateLink(const ItemLink* link) {
  // Most often the link attached last (a follower sets its listener
  // after attaching): searched from the end.
  for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
    if (it->link == link) {
      it->listener = link->listener();
      return;
    }
  }
}

void Item::RemoveLink(ItemLink* link) {
  auto it = std::find_if(links_.begin(), links_.end(),
                         [link](const LinkEntry& entry) { return entry.link == link; });
  if (it == links_.end()) return;
  if (uses_ > 0)
    *it = LinkEntry();
  else
    links_.erase(it);
  // What the link asked for may be asked by none now. (The last step: the
  // loading may end the item.)
  const bool asked = MovesHistoryFrom(link->from_time(), kNever);
  if (--link_count_ > 0 || cache_) {
    if (link_count_ == 0) cache_->StartIdle(this);
    if (asked) UpdateHistoryFrom();
    return;
  }
  if (closing_) return;
  if (uses_ > 0) {
    release_pending_ = true;
    return;
  }
  uses_ = 1;
  delete this;
}

void Item::LeaveCache() {
  if (!cache_) return;
  ExpiringCache* cache = cache_;
  cache->EndIdle(this);
  cache_ = nullptr;
  cache->Forget(cache_name_);
}

void Item::CompactLinks() {
  std::erase_if(links_, [](const LinkEntry& entry) { return entry.link == nullptr; });
}

ItemLink::ItemLink() = default;

ItemLink::ItemLink(Item* source) { SetSource(source); }

ItemLink::ItemLink(const ItemLink& other) : name_(other.name_), from_time_(other.from_time_) {
  SetSource(other.source_);
}

ItemLink::~ItemLink() { SetSource(nullptr); }

void ItemLink::set_listener(ItemLinkListener* listener) {
  listener_ = listener;
  if (source_) source_->UpdateLink(this);
}

void ItemLink::SetSource(Item* item) {
  if (item == source_) return;
  Item* old = source_;
  source_ = item;
  if (item) item->AddLink(this);
  if (old) old->RemoveLink(this);
}

void ItemLink::Resolve(MetrixData* data, std::string_view text) {
  auto formula = std::make_unique<ItemFormula>();
  formula->Compile(text);
  Item* item;
  if (formula->IsSingleVariable()) {
    if (!data) throw std::runtime_error("not supported");
    item = data->OpenItem(formula->variables()[0].name);
  } else {
    item = new FormulaItem(data, std::move(formula));
  }
  name_.assign(text);
  SetSource(item);
}

void ItemLink::SetFromTime(base::FileTime time) {
  if (time == from_time_) return;
  const base::FileTime before = from_time_;
  from_time_ = time;
  if (source_ && source_->MovesHistoryFrom(before, time)) source_->UpdateHistoryFrom();
}

}  // namespace model

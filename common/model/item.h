// Items and the links that follow them.
//
// An item is anything with a current value (a TVQ) that others follow: a
// configured signal, a device channel, the quality of another item, a
// formula. A follower holds an ItemLink to the item and hears, through the
// link's ItemLinkListener, of new values, of late values that belong in the
// past, of a rebuilt history, of changes of state and of the item's end.
//
// Ownership: an item is made with new and then owns itself. Its links keep
// it alive: when the last link goes, an item without a cache deletes itself
// at once; an item in an ExpiringCache waits there for a minute. Close ends
// an item early (its source has gone): every link is detached first and its
// listener told OnSourceClosed. Nobody else deletes an item.
//
// Notifications tolerate change: a listener may remove its own link or any
// other, add links, or drop the last link of the item, during a walk. A
// deletion asked for while the item is in use (a walk, a KeepAlive) happens
// when the outermost use ends; derived items hold a KeepAlive over any call
// out that could end them.
//
// History: the links own what they ask for, their from-times; the item keeps
// the union of it, a value history back to the earliest from-time of its
// links (history-from), and no further: before that time only the value in
// force then, which a follower's view at its from-time starts with. The
// union is worked out again whenever a link's from-time changes or a link
// comes or goes: history asked for further back is loaded (LoadHistory);
// what no link asks for any more is let go at once, and with no link asking
// the item keeps none and records none. Kinds that load or compute history
// set how far back it is complete (history-complete-from); letting go moves
// that time on to the first entry kept.
//
// Thread contract: items, links and caches belong to the thread that owns
// the data model; no locks. Notifications are synchronous calls on it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/observer.h"
#include "common/base/ticks.h"
#include "common/model/item_publisher.h"
#include "common/model/row_ref.h"
#include "common/model/tvq.h"

namespace model {

class EventManager;
class EventState;
class ExpiringCache;
class Item;
class ItemLink;
class MetrixData;

// Bit of a change mask: the current value changed. The other bits belong to
// the sender.
inline constexpr uint32_t kChangeValue = 0x4;

// A follower of items. Every notification does nothing unless overridden.
class ItemLinkListener {
 public:
  // Values for the follower's history, oldest first, none older than the
  // link's from-time.
  virtual void OnValues(ItemLink* link, std::span<const TVQ> values);
  // The source's history was rebuilt; the follower asks again.
  virtual void OnHistoryReset(ItemLink* link);
  // A field of the configuration row behind the source, or of a row above
  // it, changed.
  virtual void OnSourceRowChanged(ItemLink* link, const base::RowChange& change);
  // The source ended; the link is already detached.
  virtual void OnSourceClosed(ItemLink* link);
  // The source's event state changed.
  virtual void OnState(ItemLink* link, EventState* state);
  // The source changed; kChangeValue: its current value.
  virtual void OnChange(ItemLink* link, uint32_t mask);

 protected:
  virtual ~ItemLinkListener() = default;
};

class Item {
 public:
  // Keeps an item from being deleted while in scope; a deletion asked for
  // meanwhile happens when the last KeepAlive of the item ends.
  class KeepAlive {
   public:
    explicit KeepAlive(Item* item);
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

   private:
    Item* item_;
  };

  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // The item's text in the form asked for (formula text, path; the alias
  // where one is set and asked for).
  virtual std::string GetText(bool use_alias) const = 0;
  // The item's text for display.
  virtual std::string GetDisplayText() const = 0;
  // The configuration row behind the item; the null reference for none.
  virtual RowRef GetRowRef() const;
  // The event state of the item's row kept by `events`; null without a
  // row, without a manager or without a state.
  virtual EventState* GetEventState(const EventManager* events) const;
  // Acknowledges the active events of the item's row through `events`;
  // nothing without a row or without a manager.
  virtual void AcknowledgeEvents(EventManager* events);
  // A command or manual value for the item's row through `data` (user id
  // 0). Throws std::runtime_error("Not supported") without a row or without
  // a data source; passes on what Control throws.
  virtual ItemSubscriptionSet::Key Write(MetrixData* data, ItemSubscriptionSet* context,
                                         double value, uint32_t flags);

  // Stores a value as the current one; false when time, value and
  // qualifier all equal the current ones (nothing changes then, not even the
  // collection time). A changed value or qualifier moves the change time and
  // enters the history (when kept and the time is not 0); a new time alone
  // does neither. Notifies nobody: the caller sends NotifyChange.
  bool SetValue(const TVQ& tvq);
  // Stores a value in the history under its time, replacing an entry there
  // unless that entry's own time is later; true when stored.
  bool AppendHistory(const TVQ& tvq);
  // Whether a link asks for the history at `time` (not before the earliest
  // from-time of the links).
  bool AsksFor(base::FileTime time) const {
    return history_from_ != kNever && time >= history_from_;
  }
  // A stretch in which the item's source could not be reached: the value
  // in force before `down` is not known to hold past it. At `up` (kNever
  // while it lasts) the source answered again; `resumed` is the value it
  // then gave as in force since before `up` (time 0: none).
  struct Outage {
    base::FileTime down = 0;
    base::FileTime up = kNever;
    TVQ resumed;
  };
  static constexpr size_t kMaxOutages = 64;
  // The source went out of reach at `down`; nothing while an outage lasts
  // or without a current value. The oldest of more than kMaxOutages go.
  // True when an outage began. Notifies nobody.
  bool BeginOutage(base::FileTime down);
  // The source answered again at `up` with `current` (null: no value); a
  // value stamped before `up` resumes there. Nothing outside an outage.
  void EndOutage(base::FileTime up, const TVQ* current);
  // In time order.
  const std::deque<Outage>& outages() const { return outages_; }
  bool in_outage() const { return !outages_.empty() && outages_.back().up == kNever; }
  // OnValues to every link with a listener and a from-time, without the
  // leading values older than its from-time (none at all when nothing is
  // left). The values are sorted by time.
  void NotifyValues(std::span<const TVQ> values);
  // OnChange to every link's listener.
  void NotifyChange(uint32_t mask);
  // OnHistoryReset to every link with a listener and a from-time.
  void NotifyHistoryReset();
  // OnState to every link's listener.
  void NotifyState(EventState* state);
  // OnSourceRowChanged to every link's listener.
  void NotifySourceRowChanged(const base::RowChange& change);
  // Detaches every link, telling each listener OnSourceClosed after its
  // link was detached, leaves the cache and deletes the item (at once, or
  // when the outermost use ends). A second call does nothing.
  void Close();
  // The same, but each listener is told OnChange(mask) instead: the item
  // did not end by the removal of its source (a refused item, whose views
  // may open the path again later).
  void CloseWithChange(uint32_t mask);

  const TVQ& current() const { return current_; }
  // Time of the last value whose value or qualifier differed; 0 at first.
  base::FileTime change_time() const { return change_time_; }
  const std::map<base::FileTime, TVQ>& history() const { return history_; }
  // The earliest from-time of the links; kNever when none asks for history.
  base::FileTime history_from() const { return history_from_; }
  base::FileTime history_complete_from() const { return history_complete_from_; }
  // Set by kinds that follow their object's event state.
  bool event_flag() const { return event_flag_; }
  void set_event_flag(bool value) { event_flag_ = value; }
  bool closing() const { return closing_; }
  size_t link_count() const { return link_count_; }
  // The cache that holds the item (null for none) and its name there.
  ExpiringCache* cache() const { return cache_; }
  const std::string& cache_name() const { return cache_name_; }

 protected:
  Item();
  // Leaves the cache; links still attached (which only a faulty owner
  // leaves) lose their source.
  virtual ~Item();

  // history_from() moved: earlier (load or compute what is missing), later
  // or to kNever (what no link asks for is gone already; a kind whose
  // history comes from elsewhere lets that go too). Nothing in the base.
  virtual void LoadHistory();

  std::map<base::FileTime, TVQ>& mutable_history() { return history_; }
  void set_history_complete_from(base::FileTime time) { history_complete_from_ = time; }
  // Stores a record in the history unless the entry under its time was
  // collected later; true when stored.
  bool StoreHistory(const TVQ& tvq);
  // Takes in history loaded from elsewhere (StoreHistory), complete from
  // `from` or from its earliest record when that is earlier; the records in
  // any order. Only what the links ask for is taken: nothing when none asks,
  // else of the records before history_from() only the last. True when the
  // history is now complete from earlier than before.
  bool TakeHistory(base::FileTime from, std::span<const TVQ> records);
  // Lets go of what no link asks for: everything without a history-from,
  // else what lies before the value in force at it.
  void ForgetUnasked();
  // For kinds that take over a source's state, change time included.
  void set_change_time(base::FileTime time) { change_time_ = time; }

 private:
  friend class ItemLink;
  friend class ExpiringCache;

  // A new link; its from-time joins the union.
  void AddLink(ItemLink* link);
  // The link's listener changed: its entry follows.
  void UpdateLink(const ItemLink* link);
  // Erases the link, whose from-time leaves the union; the last one going
  // deletes an item without cache (unless closing), or starts a cached
  // item's idle time.
  void RemoveLink(ItemLink* link);
  // A link came or went or changed its from-time: history-from becomes the
  // earliest from-time of the links. Moved earlier, the current value
  // enters the history (when none was kept); later, what no link asks for
  // goes; either way LoadHistory runs. Nothing while closing.
  void UpdateHistoryFrom();
  // Whether a link's from-time going from `before` to `after` (kNever: the
  // link comes, or goes) moves the union: only one that was or becomes the
  // earliest does.
  bool MovesHistoryFrom(base::FileTime before, base::FileTime after) const {
    return after < history_from_ || (before == history_from_ && before != kNever);
  }
  // fn(entry) for each link present at the start and still present when its
  // turn comes (entry.listener null for none).
  template <class Fn>
  void ForEachLink(Fn&& fn);
  void LeaveCache();
  void CompactLinks();
  // Close with the notification each detached link's listener gets.
  template <class Fn>
  void CloseLinks(Fn&& notify);

  bool event_flag_ = false;
  TVQ current_;
  base::FileTime change_time_ = 0;
  // A link beside its listener: a walk calls the listeners from this array
  // without visiting the links, which lie far apart in their followers (a
  // follower with many links keeps their listeners side by side).
  struct LinkEntry {
    ItemLink* link = nullptr;
    ItemLinkListener* listener = nullptr;
  };
  // Slots of links removed while in use are cleared and compacted when the
  // use ends.
  std::vector<LinkEntry> links_;
  size_t link_count_ = 0;
  std::map<base::FileTime, TVQ> history_;
  base::FileTime history_from_ = kNever;
  base::FileTime history_complete_from_ = kNever;
  std::deque<Outage> outages_;
  bool closing_ = false;

  int uses_ = 0;                  // KeepAlive objects in scope
  bool delete_pending_ = false;   // closed: deleted when the use ends
  bool release_pending_ = false;  // last link went while in use

  ExpiringCache* cache_ = nullptr;
  std::string cache_name_;
  base::Ticks idle_start_;
  // The item's entry on its cache's list of items without links.
  std::multimap<int64_t, Item*>::iterator idle_entry_;
  bool idle_listed_ = false;
};

// A follower's handle on an item.
class ItemLink {
 public:
  // No source, from-time never, no listener.
  ItemLink();
  // Registered with the source; from-time never.
  explicit ItemLink(Item* source);
  // Name, from-time and source copied (registered with the source); no
  // listener.
  ItemLink(const ItemLink& other);
  ItemLink& operator=(const ItemLink&) = delete;
  // Detaches from the source, which may delete it.
  ~ItemLink();

  // Follows another item (null: none), which then keeps history back to
  // the link's from-time too. Registers with the new one before leaving
  // the old one (which may delete it, or let go of history).
  void SetSource(Item* item);
  // Resolves an item address or formula text: a text that is one name opens
  // the item through `data`; anything else becomes a new FormulaItem, whose
  // variables are opened through `data` too. Then as SetSource, and the
  // text becomes the link's name. A text that does not compile, a null
  // `data` where a name is to be opened (std::runtime_error) or a failing
  // OpenItem throws, and the link stays as it was.
  void Resolve(MetrixData* data, std::string_view text);
  // Sets the from-time (kNever: no history); the source, if any, keeps
  // history back to it, loading what it lacks, and lets go of what no link
  // asks for any more.
  void SetFromTime(base::FileTime time);

  const std::string& name() const { return name_; }
  base::FileTime from_time() const { return from_time_; }
  ItemLinkListener* listener() const { return listener_; }
  // Not owned; must outlive the link or be cleared first.
  void set_listener(ItemLinkListener* listener);
  Item* source() const { return source_; }
  // The source's current value; the empty TVQ without a source.
  TVQ SourceValue() const { return source_ ? source_->current() : TVQ{}; }

 private:
  friend class Item;

  std::string name_;
  base::FileTime from_time_ = kNever;
  ItemLinkListener* listener_ = nullptr;
  Item* source_ = nullptr;
};

}  // namespace model

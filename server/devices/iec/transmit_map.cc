/*
 * Binds the transmit rows of one device to live model items and keeps a copy of each item's value
 * for answering. Initialize reads the table and then observes it; from there on, item changes
 * refresh a row in place, and table changes retire and append rows. Two containers work together:
 * rows_ is addressed by position and only grows, while items_ is keyed by record id and holds just
 * the entries still in use. An Item ties them together by remembering its position.
 */
#include "server/devices/iec/transmit_map.h"

#include <stdexcept>

#include "common/model/record_types.h"
#include "common/model/tag_links.h"

namespace devices::iec {

// One row in use: the link to its mapped item, whose changes it hears.
class IecTransmit::Item : public model::ItemLinkListener {
 public:
  // The link is given a pointer to this object, so an Item must stay at one address; the map holds
  // it through a unique_ptr.
  Item(IecTransmit* map, int row_index) : map_(map), row_index_(row_index) {
    link_.set_listener(this);
  }
  // Detaches before the link member is destroyed, so that no change can call into an Item that is
  // going away.
  ~Item() override { link_.set_listener(nullptr); }

  model::ItemLink& link() { return link_; }
  const model::ItemLink& link() const { return link_; }
  int row_index() const { return row_index_; }

  // Changes that do not touch the value are dropped here and do not reach the device's listeners.
  void OnChange(model::ItemLink* link, uint32_t mask) override {
    if (mask & model::kChangeValue) map_->OnItemChanged(row_index_, link);
  }

 private:
  IecTransmit* map_;
  int row_index_;
  model::ItemLink link_;
};

namespace {

// The item's current value as a row keeps it; no value for none.
DeviceValue ValueOf(const model::ItemLink& link) {
  if (link.source() == nullptr) return {};
  const model::TVQ& tvq = link.source()->current();
  DeviceValue value;
  value.value = tvq.value;
  value.quality = tvq.qualifier;
  value.time = tvq.time;
  return value;
}

bool IsSinglePoint(const model::ItemLink& link) {
  return link.source() != nullptr && link.source()->GetRowRef().kind == model::TABLE_TS;
}

}  // namespace

IecTransmit::IecTransmit() = default;

IecTransmit::~IecTransmit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Leaves the table first, so that no row change can arrive while the items are being released.
  StopObservingAll();
  items_.clear();
}

void IecTransmit::Initialize(model::ConfigStore* store, model::MetrixData* data,
                             int32_t device_row_id, base::LogTarget* logger) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  logger_.SetPrefix("Transmissions");
  logger_.SetTarget(logger);
  store_ = store;
  data_ = data;
  table_ = store != nullptr ? store->schema().FindTable(model::TABLE_IEC_TRANSMIT) : nullptr;
  // A null store ends here too, since it leaves the table null.
  if (table_ == nullptr) throw std::runtime_error("Table doesn't exist");
  device_row_id_ = device_row_id;
  table_->ForEachRow([this](int32_t, const void* row) {
    const auto& record = *static_cast<const model::IecTransmitRecord*>(row);
    if (record.device == device_row_id_) AddRow(record);
  });
  Observe(table_);
}

void IecTransmit::AddRow(const model::IecTransmitRecord& record) {
  const std::string path = store_->FormatObjectPath(record.item_tid, record.item_rid, false);
  logger_.Printf("transmission %d: addr %d = %s", record.id, record.device_item, path.c_str());
  // This is the position the row will take at push_back below. A failed binding returns without
  // adding anything, so the next row gets the same index and no gap arises.
  const int row_index = static_cast<int>(rows_.size());
  auto item = std::make_unique<Item>(this, row_index);
  try {
    // Binding can fail with an exception or with a bare status code; both are caught, so one bad
    // row does not stop the loading of the others.
    item->link().Resolve(data_, path);
  } catch (const std::exception& e) {
    logger_.Printf("error on transmission item %d - %s", record.id, e.what());
    return;
  } catch (base::StatusCode code) {
    logger_.Printf("error on transmission item %d - %s", record.id,
                   base::StatusTextA(code).c_str());
    return;
  }
  TransmitRow row;
  row.address = static_cast<uint32_t>(record.device_item);
  // The item's value at binding time, so that an interrogation answers a
  // signal that has not changed since.
  row.value = ValueOf(item->link());
  row.single_point = IsSinglePoint(item->link());
  rows_.push_back(row);
  items_[record.id] = std::move(item);
}

bool IecTransmit::RemoveItem(int32_t row_id) {
  auto it = items_.find(row_id);
  if (it == items_.end()) return false;
  // The index is read through the entry, so the row is marked before the erase destroys it. The
  // row itself stays, because removing it would shift every later index.
  rows_[it->second->row_index()].live = false;
  items_.erase(it);
  return true;
}

void IecTransmit::OnItemChanged(int row_index, model::ItemLink* link) {
  TransmitRow& row = rows_[row_index];
  row.single_point = IsSinglePoint(*link);
  row.value = ValueOf(*link);
  NotifyRowChanged(row_index);
}

void IecTransmit::OnRowChanged(const base::RowChange& change) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (change.row == nullptr) return;
  // The old entry goes before the new one is added, as both have the same id: AddRow would
  // otherwise replace the item and leave the old row live, and FindRow would keep finding it. A
  // row moved to another device is removed and not added again.
  if (RemoveItem(change.row_id)) NotifyReset();
  const auto& record = *static_cast<const model::IecTransmitRecord*>(change.row);
  if (record.device == device_row_id_) AddRow(record);
}

void IecTransmit::OnRowDeleted(const base::ObserverSubject&, int32_t row_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (RemoveItem(row_id)) NotifyReset();
}

int IecTransmit::FindRow(uint32_t address) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Retired rows are skipped: if row 0 of three is edited and keeps its address, the search passes
  // it and returns the new row at index 3.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].live && rows_[i].address == address) return static_cast<int>(i);
  return -1;
}

bool IecTransmit::LacksControl(int row_index) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Items are keyed by record id, so the index has to be searched for. A retired row has no item
  // left and ends in the false below.
  for (const auto& [id, item] : items_) {
    if (item->row_index() != row_index) continue;
    const model::Item* source = item->link().source();
    if (source == nullptr) return false;
    const model::RowRef ref = source->GetRowRef();
    if (!model::IsTagKind(ref.kind)) return false;
    const model::ConfigTable* table = store_->schema().FindTable(ref.kind);
    const void* row = table != nullptr ? table->FindRow(ref.id) : nullptr;
    return row != nullptr && model::AsRecord<model::TagRecord>(row)->control_item.Get().empty();
  }
  return false;
}

// An index kept from before an edit finds no item and throws, so a command cannot reach the item
// of a retired row.
RequestResult IecTransmit::Write(model::ItemSubscriptionSet* requester, int row_index,
                                 double value, uint32_t flags) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (auto& [id, item] : items_) {
    if (item->row_index() != row_index) continue;
    model::Item* source = item->link().source();
    if (source == nullptr) throw std::runtime_error("not connected");
    return source->Write(data_, requester, value, flags);
  }
  throw std::runtime_error("No item");
}

}  // namespace devices::iec

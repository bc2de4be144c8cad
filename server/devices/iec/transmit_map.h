// The transmission map of one device: the IEC_TRANSMIT rows that assign a
// telesignal or telemeasurement to an information object address, through
// which the system serves an upstream master as controlled station.
//
// IecTransmit keeps, for its device, the current value of every mapped item
// in a row list ordered by insertion (a row's position is its index), tells
// its listeners (the device) when a row's value changes, serves the rows to
// interrogation answers and passes the master's commands on to the mapped
// item, whose write becomes a control command of that item.
//
// It follows the IEC_TRANSMIT table: an edited row is added again at the end
// of the list, and the entry it had, like that of a deleted row, stops at
// once: it is no longer answered nor written to. Such entries keep their
// place, so the indexes of the others stay valid.
//
// Failures: a missing table throws std::runtime_error("Table doesn't
// exist"); a row whose item cannot be bound is logged and skipped; Write
// throws std::runtime_error("No item") or ("not connected").
//
// Ownership: the device owns the map; the configuration store and the
// MetrixData it is given outlive it. The map releases its item links and
// leaves the table when it goes.
//
// Thread contract: "Main" only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/base/logging.h"
#include "common/base/observer.h"
#include "common/base/sequence_checker.h"
#include "common/model/config_store.h"
#include "common/model/item.h"
#include "common/model/metrix_data.h"
#include "server/devices/device.h"

namespace devices::iec {

struct TransmitRow {
  uint32_t address = 0;  // the row's DEVICE_ITEM
  DeviceValue value;     // no value until the item has one
  bool single_point = false;  // a TS item: sent as type 30, else 36
  bool live = true;           // false once its row was edited or deleted
};

class IecTransmit : public TransmissionMap, private base::Observer {
 public:
  IecTransmit();
  ~IecTransmit() override;

  // Reads the rows of the device from the store's IEC_TRANSMIT table and
  // follows it; the rows' items are opened and written through `data`.
  // `logger` (not owned) is the device's.
  void Initialize(model::ConfigStore* store, model::MetrixData* data, int32_t device_row_id,
                  base::LogTarget* logger);

  // Writes to the item of a live row: the item's Write with the requester,
  // value and flags (0x1 select). Throws as the file comment says, and what
  // the item's write throws.
  RequestResult Write(model::ItemSubscriptionSet* requester, int row_index, double value,
                      uint32_t flags);

  // True when the row's item is a tag whose row names no CONTROL_ITEM: a
  // command to it has nowhere to go. False for anything else (a write then
  // fails or succeeds on its own).
  bool LacksControl(int row_index) const;
  // The index of the first live row of the address, or -1.
  int FindRow(uint32_t address) const;
  const std::vector<TransmitRow>& rows() const { return rows_; }

 private:
  class Item;

  // base::Observer, of the IEC_TRANSMIT table.
  void OnRowChanged(const base::RowChange& change) override;
  void OnRowDeleted(const base::ObserverSubject& table, int32_t row_id) override;

  void AddRow(const model::IecTransmitRecord& record);
  // Stops the entry of the row id; true when it had one.
  bool RemoveItem(int32_t row_id);
  void OnItemChanged(int row_index, model::ItemLink* link);

  base::PrefixedLogger logger_;
  model::ConfigStore* store_ = nullptr;
  model::MetrixData* data_ = nullptr;
  model::ConfigTable* table_ = nullptr;
  int32_t device_row_id_ = 0;
  std::vector<TransmitRow> rows_;
  std::map<int32_t, std::unique_ptr<Item>> items_;  // by IEC_TRANSMIT id

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec

// The value of one device channel or statistics channel, and the item that
// shows it.
//
// A ValueCell holds the channel's latest value and tells its one listener of
// every record it is given, late ones (older than its own) included, and of
// its end. A MirrorItem owns a cell and mirrors it: newer records become its
// current value, late ones go to its history (when it keeps one) and to its
// followers as late values; the current value always stays the newest. When
// the cell ends, the item closes.
//
// Thread contract: the thread that owns the data model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/base/sequence_checker.h"
#include "common/model/item.h"
#include "common/model/tvq.h"

namespace model {

class ValueCell;

class ValueListener {
 public:
  // A record {value, qualifier, time} given to the cell. Its collection
  // time, when not 0, is the moment its source received it, read once for
  // all the records received together: a listener that stamps the record
  // with the present may take it rather than read the clock again. The
  // cell keeps no collection time.
  virtual void OnValue(ValueCell* cell, const TVQ& record) = 0;
  // The cell's source has gone. The listener may delete the cell.
  virtual void OnClosed(ValueCell* cell) = 0;
  // A record is on its way (a source about to update many cells one after
  // the other says so to all their listeners first): the listener may ask
  // for the memory that OnValue will read, so that it arrives meanwhile.
  // Changes nothing; by default does nothing.
  virtual void ExpectValue() const {}

 protected:
  virtual ~ValueListener() = default;
};

class ValueCell {
 public:
  ValueCell() = default;
  virtual ~ValueCell();
  ValueCell(const ValueCell&) = delete;
  ValueCell& operator=(const ValueCell&) = delete;

  // Takes value, qualifier and time when the cell was never set (time 0)
  // or the record is not older; the listener hears the record either way.
  // The call to the listener is the last thing done.
  void Update(const TVQ& record);
  // Tells the listener OnClosed; the last thing done, since the listener may
  // delete the cell.
  void NotifyClosed();

  // {value, qualifier, time}; no value, 0, 0 until set.
  TVQ record() const { return TVQ{value_, qualifier_, time_, 0}; }
  ValueListener* listener() const { return listener_; }
  // Not owned; must outlive the cell or be cleared first.
  void set_listener(ValueListener* listener) { listener_ = listener; }

 private:
  double value_ = kNoValue;
  uint32_t qualifier_ = 0;
  base::FileTime time_ = 0;
  ValueListener* listener_ = nullptr;

  SEQUENCE_CHECKER(sequence_checker_);
};

class MirrorItem : public Item, private ValueListener {
 public:
  // Listens to the cell (owned) and takes its value, with the present as
  // collection time.
  explicit MirrorItem(std::unique_ptr<ValueCell> cell);

  // No texts and no row.
  std::string GetText(bool use_alias) const override;
  std::string GetDisplayText() const override;

  ValueCell* cell() const { return cell_.get(); }

 protected:
  ~MirrorItem() override;

 private:
  void OnValue(ValueCell* cell, const TVQ& record) override;
  // Stops listening and closes the item, which deletes the cell with it.
  void OnClosed(ValueCell* cell) override;

  std::unique_ptr<ValueCell> cell_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace model

// The spontaneous changes of one IEC device's transmission map, kept for the
// upstream masters of its controlled station: one buffer per device, shared
// by every connection of its link, as the redundancy group of IEC 104 keeps
// them.
//
// A change is kept from when it happens until a master has had the ASDU
// that carried it delivered (Acknowledge), also while no connection exists
// or none has started. Delivered means: over IEC 104, the I-frame
// acknowledged by the master's N(R) (iec104.h); over FT1.2, the response
// confirmed by the master's next request with the FCB toggled, a reset of
// the link confirming nothing (ft12.h). What went out and was not delivered
// stays here for the next connection, or goes again on the same link. Each
// connection reads through a Reader, its place in the buffer:
//   - a connection that starts the data transfer begins at the first change
//     no connection has acknowledged; the changes kept before its start are
//     its kept changes, which it sends before anything else;
//   - a stopped connection reads nothing and holds nothing back; started
//     again, it goes on past what the others acknowledged meanwhile;
//   - two started connections (two masters) each read every change;
//   - a connection that ends gives nothing back: what no connection
//     acknowledged is still here, in order, for the next one to start.
// So no change acknowledged on one connection is sent again on a connection
// that starts later, and a master never gets a value older than one it
// acknowledged.
//
// A reset process addressed to the station (or to the broadcast address)
// discards what the buffer of that station holds (Discard); the buffers of
// the link's other stations keep theirs.
//
// Two lanes, single points (type 30) and measured values (type 36), each in
// the order the changes came; an ASDU carries changes of one lane.
//
// Bound: past limit() changes held, measured values keep only their latest
// value per address (the older ones are dropped), single points only when
// that is not enough; then a new value drops the one before it of its
// address. The buffer then holds at most one change per address beyond the
// limit. The overflow is logged once when it begins and with its count of
// dropped changes once every change has been acknowledged.
//
// Thread contract: the owner's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"
#include "server/devices/iec/iec_types.h"

namespace devices::iec {

class IecChangeBuffer {
 public:
  static constexpr size_t kLimit = 4096;
  enum Lane : int { kSingles = 0, kMeasured = 1 };
  static constexpr int kLanes = 2;
  // Type 30 reads as single points, everything else as measured values.
  static Lane LaneOf(uint8_t type) { return type == M_SP_TB_1 ? kSingles : kMeasured; }

  // One connection's place; it leaves the buffer when destroyed.
  class Reader {
   public:
    explicit Reader(IecChangeBuffer* buffer);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool started() const { return started_; }

   private:
    friend class IecChangeBuffer;
    IecChangeBuffer* buffer_;
    bool started_ = false;
    // Per lane: the number of the next change to read, and the first
    // number that was not kept before the start.
    uint64_t next_[kLanes] = {};
    uint64_t kept_end_[kLanes] = {};
  };

  IecChangeBuffer() = default;
  // Readers still there read nothing more.
  ~IecChangeBuffer();
  IecChangeBuffer(const IecChangeBuffer&) = delete;
  IecChangeBuffer& operator=(const IecChangeBuffer&) = delete;

  // Keeps a change (its lane by object.type); an overflow that begins is
  // logged to `log`.
  void Append(const InfoObject& object, base::LogTarget* log);

  // The reader's connection started the data transfer: it reads on from
  // the first change no connection acknowledged (or from its own place,
  // when that is further on), the changes held now being its kept ones.
  // Nothing when started already.
  void Start(Reader* reader);
  // The data transfer stopped: the reader holds nothing back.
  void Stop(Reader* reader);

  // Up to `count` changes of the lane from the reader's place on (only its
  // kept ones when `kept_only`); the reader moves past them. The mark to
  // acknowledge them with, 0 when none was taken. Nothing for a reader not
  // started.
  uint64_t Take(Reader* reader, Lane lane, size_t count, bool kept_only,
                std::vector<InfoObject>* out);
  // The changes of the lane up to `mark` (of Take) were acknowledged by a
  // master; a drained overflow is logged to `log`.
  void Acknowledge(Lane lane, uint64_t mark, base::LogTarget* log);
  // The master of the reader reset its process: it is sent nothing held
  // now, and no later connection is either.
  void Discard(Reader* reader, base::LogTarget* log);

  // The reader is started and has changes (kept ones, when `kept_only`) to
  // read.
  bool HasWork(const Reader& reader, bool kept_only) const;
  // Changes held (read or not, acknowledged or held for a reader behind).
  size_t size() const { return lanes_[kSingles].live + lanes_[kMeasured].live; }
  // Changes no connection has acknowledged yet.
  size_t unacknowledged() const;
  size_t limit() const { return limit_; }
  // Tests bound the buffer lower.
  void set_limit(size_t limit) { limit_ = limit; }

 private:
  struct Entry {
    uint64_t number;
    InfoObject object;
    bool live;
  };
  struct LaneData {
    std::deque<Entry> entries;  // ascending numbers; dropped ones not live
    uint64_t next = 0;          // the number of the next change
    uint64_t acknowledged = 0;  // every change below it is acknowledged
    size_t live = 0;
    // The number of each address's latest change held.
    std::unordered_map<uint32_t, uint64_t> latest;
  };

  std::deque<Entry>::iterator Find(LaneData& lane, uint64_t number);
  void Drop(LaneData& lane, Entry& entry);
  // Keeps each address's latest change only; the number dropped.
  size_t Compact(LaneData& lane);
  // Lets go of the acknowledged changes no started reader still has to
  // read, and of dropped ones.
  void Trim(Lane lane);
  void TrimAll();
  // Sweeps dropped changes out once they outnumber the live ones.
  void Sweep(LaneData& lane);
  void EndOverflow(base::LogTarget* log);

  LaneData lanes_[kLanes];
  std::vector<Reader*> readers_;
  size_t limit_ = kLimit;
  bool overflow_ = false;
  size_t dropped_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace devices::iec

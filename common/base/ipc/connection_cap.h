// The cap on connections that have not logged in yet, in all and per peer
// address. Each such connection holds a descriptor and a place until it logs
// in or its login time limit passes, so without a cap a flood of connections
// that never log in takes every descriptor and keeps the operators out; and
// without a cap per address one peer could take every place. Past the cap
// the owner makes room by closing a connection that holds a place idly
// (IdlePlaces picks it), or else refuses the new one (closes it at once).
// Refusals are reported at most once a minute, with the count since the last
// report.
//
// Thread contract: the owner's thread; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/ticks.h"

namespace base {

// A connection that holds a place under the cap, as the owner sees it.
struct CapPlace {
  std::string peer;
  Ticks since;  // accepted
  // Holds its place idly: it has not sent a complete login request, or the
  // refusal of its request is being held back. A login being decided is
  // never idle.
  bool idle = false;
  // Of the idle ones: its refusal is being held back.
  bool refusal_held = false;
};

class ConnectionCap {
 public:
  // Logins take a moment each, so workstations hold a handful of these
  // places at a time; a few hundred descriptors at most go to connections
  // nobody has vouched for, whatever the process's limit.
  static constexpr size_t kMaxWaiting = 256;
  // One address (a workstation, or several behind one router) never needs
  // more; a flood from one address leaves the rest of the places to others.
  static constexpr size_t kMaxWaitingPerPeer = 32;
  static constexpr int64_t kReportIntervalMs = 60000;

  explicit ConnectionCap(size_t max_waiting = kMaxWaiting,
                         size_t max_per_peer = kMaxWaitingPerPeer);

  // True, and the connection counted, when there is a place for one more
  // from `peer` (empty: a peer without an address; these share one count).
  bool Admit(const std::string& peer);
  // A connection admitted from `peer` has logged in or gone.
  void Release(const std::string& peer);

  // Which of `places` to close to make room for a new connection from
  // `peer` that Admit refused: one whose refusal is held back, else the idle
  // one that has waited longest; within each, from `peer` first, and the
  // one that has waited longest (only from `peer` when it has all its
  // places). Its index, or none when no place is idle.
  std::optional<size_t> PickIdle(const std::string& peer, const std::vector<CapPlace>& places) const;

  // After a refusal: true when it is to be reported now (the first one, or
  // the first a minute after the last report), with the refusals since the
  // last report, this one included, in *refused.
  bool TakeReport(Ticks now, uint64_t* refused);

  // Whether `peer` has all the places one address may hold.
  bool PeerFull(const std::string& peer) const { return waiting_from(peer) >= max_per_peer_; }

  size_t waiting() const { return waiting_; }
  size_t waiting_from(const std::string& peer) const;

 private:
  size_t max_waiting_;
  size_t max_per_peer_;
  size_t waiting_ = 0;
  std::unordered_map<std::string, size_t> per_peer_;  // no zero counts
  uint64_t unreported_ = 0;
  std::optional<Ticks> last_report_;
};

}  // namespace base

/*
 * Limits how many connections wait at once, in total and per peer, and counts refusals until a
 * report takes them. Admit and Release move both counts together, so each successful Admit needs
 * one Release with the same peer. PickIdle only chooses among the places it is given and changes
 * nothing.
 */
#include "common/base/ipc/connection_cap.h"

namespace base {

ConnectionCap::ConnectionCap(size_t max_waiting, size_t max_per_peer)
    : max_waiting_(max_waiting), max_per_peer_(max_per_peer) {}

bool ConnectionCap::Admit(const std::string& peer) {
  if (waiting_ >= max_waiting_ || waiting_from(peer) >= max_per_peer_) {
    ++unreported_;
    return false;
  }
  ++waiting_;
  ++per_peer_[peer];
  return true;
}

void ConnectionCap::Release(const std::string& peer) {
  auto it = per_peer_.find(peer);
  // A peer without an entry is ignored, which keeps waiting_ from wrapping below zero. Entries go
  // at zero, so the map holds only peers with waiting connections.
  if (it == per_peer_.end()) return;
  --waiting_;
  if (--it->second == 0) per_peer_.erase(it);
}

std::optional<size_t> ConnectionCap::PickIdle(const std::string& peer,
                                             const std::vector<CapPlace>& places) const {
  // Held refusals first, then the other idle places; from `peer` before
  // others; the oldest of each kind.
  std::optional<size_t> best[2][2];  // [not held][not from peer]
  for (size_t i = 0; i < places.size(); ++i) {
    const CapPlace& place = places[i];
    if (!place.idle) continue;
    std::optional<size_t>& slot = best[place.refusal_held ? 0 : 1][place.peer == peer ? 0 : 1];
    // The strict comparison keeps the earlier place when two are equally old.
    if (!slot || place.since.nanoseconds < places[*slot].since.nanoseconds) slot = i;
  }
  const bool only_peer = PeerFull(peer);
  for (const auto& kind : best) {
    if (kind[0]) return kind[0];
    if (!only_peer && kind[1]) return kind[1];
  }
  return std::nullopt;
}

bool ConnectionCap::TakeReport(Ticks now, uint64_t* refused) {
  // The first call reports at once, as there is no earlier report; a call that comes too soon
  // leaves *refused untouched and the count growing.
  if (last_report_ && now.DeltaMilliseconds(*last_report_) < kReportIntervalMs) return false;
  last_report_ = now;
  *refused = unreported_;
  unreported_ = 0;
  return true;
}

size_t ConnectionCap::waiting_from(const std::string& peer) const {
  auto it = per_peer_.find(peer);
  return it != per_peer_.end() ? it->second : 0;
}

}  // namespace base

// Maps from a key to a set of registered objects (references of a device
// by address, channels of a node by id), walked while the calls they make
// may register and unregister members.
//
// Thread contract: the caller's; no state.
#pragma once

#include <iterator>
#include <vector>

namespace devices {

// Calls fn(member) for each member of the key's set that is still in it
// when its turn comes: a call may remove members, or add some (which are
// not called).
template <class Map, class Fn>
void ForEachStillIn(Map& map, const typename Map::key_type& key, Fn&& fn) {
  auto found = map.find(key);
  if (found == map.end()) return;
  const std::vector<typename Map::mapped_type::value_type> snapshot(found->second.begin(),
                                                                    found->second.end());
  for (auto member : snapshot) {
    auto it = map.find(key);
    if (it != map.end() && it->second.count(member) != 0) fn(member);
  }
}

// Takes a member out of a map that is not empty, dropping a set left empty.
template <class Map>
typename Map::mapped_type::value_type TakeAny(Map& map) {
  auto it = map.begin();
  auto member = *it->second.begin();
  it->second.erase(it->second.begin());
  if (it->second.empty()) map.erase(it);
  return member;
}

// Removes a member from the key's set, dropping a set left empty.
template <class Map>
void EraseFrom(Map& map, const typename Map::key_type& key,
               const typename Map::mapped_type::value_type& member) {
  auto it = map.find(key);
  if (it == map.end()) return;
  it->second.erase(member);
  if (it->second.empty()) map.erase(it);
}

}  // namespace devices

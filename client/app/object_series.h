// What the shell's object dialogs record, without their windows: the list
// of devices to choose from, a series of TS or TIT objects on consecutive
// addresses of one device, the service objects of a device's statistics
// channels, and new setpoints of a TIT. Every change goes through the edit
// history.
//
// Texts are checked before anything is recorded: a name or an item address
// too long for its field refuses the whole series (nothing is cut).
//
// Thread contract: the user-interface thread, with the program's store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/config_store.h"
#include "common/model/row_ref.h"

namespace app {

class EditHistory;

// A device to choose from: its reference text for item addresses, its name
// in the list, and its row (the null reference for the server itself).
struct DeviceEntry {
  std::string ref;
  std::string name;
  model::RowRef row;
};

// "<Сервер>" (reference "Server") first, then every node of the equipment
// tree, depth first in tree order, with its name.
std::vector<DeviceEntry> ListDevices(const model::ConfigStore& store);

struct ObjectSeries {
  bool tit = false;  // TS objects otherwise
  int32_t group_id = 0;
  std::string device_ref;  // empty: the address alone
  std::string name_prefix;
  std::string address_prefix;
  int32_t start_number = 1;
  int32_t start_address = 1;
  int32_t count = 1;
};

// Records `count` objects named prefix + number under the group, each with
// the item address {device!address prefix + address}. A count of 0 or less
// records nothing. Returns "" when recorded, else the reason (nothing
// recorded).
std::string RecordObjectSeries(EditHistory& history, const ObjectSeries& series);

// Records one TIT under the group per channel display name: the name is the
// display name, the item address the device's channel (looked up by
// display name without regard to case; the display text itself when no
// channel has it), the format "0.". Returns "" or the reason, as above.
std::string RecordServiceObjects(EditHistory& history, const model::ConfigStore& store,
                                 int32_t group_id, const std::string& device_ref,
                                 const std::vector<std::string>& channel_names);

// A limit as typed: empty turns it off (the no-value), a number with '.' as
// separator sets it; anything else ("abc", "12,5") is nothing.
std::optional<double> ParseLimit(std::string_view text);

}  // namespace app

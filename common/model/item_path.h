// Item paths: texts that name a channel of a device row, as
// "{IEC_DEV.12!channel}" (a device path and the channel's own name in
// braces), and "{IEC_DEV.12}" for the device itself.
//
// Thread contract: pure functions of their arguments; the store's thread
// for those that read the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/model/row_ref.h"

namespace model {

class ConfigStore;

// Splits "{device!item}" at its first "!"; "{device}" without one gives an
// empty item. False unless the text begins with "{" and its first "}" is its
// last character.
bool SplitItemPath(std::string_view text, std::string* device, std::string* item);

// SplitItemPath, then the device text as an object path of the store; true
// only when that names a row of a device kind.
bool ParseDeviceItemPath(const ConfigStore& store, std::string_view text, RowRef* device,
                         std::string* item);

// The object path as a reference when it names a row of a device kind; the
// null reference otherwise.
RowRef ParseDeviceRef(const ConfigStore& store, std::string_view text);

// A channel that item paths name: its name and its title for the operator.
struct ChannelName {
  const char* name;
  const char* display_name;
};
// The channels of every device and link, in the order of their property ids.
inline constexpr ChannelName kDeviceChannelNames[] = {
    {"Online", "<Связь>"},
    {"Enabled", "<Включено>"},
    {"Conns", "<Попыток подключений>"},
    {"ActConns", "<Активных соединений>"},
    {"MsgOut", "<Сообщений отправлено>"},
    {"MsgIn", "<Сообщений получено>"},
    {"ByteOut", "<Байт отправлено>"},
    {"ByteIn", "<Байт получено>"},
};

// "<kind name>.<id>" (the id unsigned) for a row of a device kind; empty
// for any other kind.
std::string FormatDeviceRef(uint8_t kind, int32_t id);

// "{device!item}", "{device}" when the item is empty, the item alone when
// the device is empty.
std::string JoinItemPath(std::string_view device, std::string_view item);

// "{KIND.id!item}" for a device kind, "{KIND.id}" with an empty item; the
// item text alone for any other kind.
std::string FormatItemPath(std::string_view item, uint8_t kind, int32_t id);

}  // namespace model

/*
 * Checks item paths in both directions with tables of cases: splitting and joining the text,
 * formatting a row reference, and resolving the device part against a test store. Each loop puts
 * its case into a SCOPED_TRACE, so a failure names the row of the table it came from.
 */
#include "common/model/item_path.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/item_test_support.h"

namespace model {
namespace {

TEST(ItemPathTest, SplitTakesBracesWithAnOptionalItem) {
  struct Case {
    const char* text;
    bool ok;
    const char* device;
    const char* item;
  };
  // The refused texts have something after the first '}', a second '}', no '{', no '}' or nothing
  // at all. Of two '!' the first one splits, so "a!b" stays whole as the item.
  const Case kCases[] = {
      {"{IEC_DEV.12!M_ME_NC_1.100}", true, "IEC_DEV.12", "M_ME_NC_1.100"},
      {"{IEC_DEV.12!}", true, "IEC_DEV.12", ""},
      {"{IEC_DEV.12}", true, "IEC_DEV.12", ""},
      {"{Server!a!b}", true, "Server", "a!b"},
      {"{}", true, "", ""},
      {"{IEC_DEV.12!x}y", false, "", ""},
      {"{IEC_DEV.12!x}}", false, "", ""},
      {"IEC_DEV.12!x}", false, "", ""},
      {"{IEC_DEV.12!x", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string device, item;
    EXPECT_EQ(SplitItemPath(c.text, &device, &item), c.ok);
    // The outputs are compared only after a successful split; a refused text does not set them.
    if (!c.ok) continue;
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(item, c.item);
  }
}

TEST(ItemPathTest, FormatNamesOnlyDevices) {
  struct Case {
    const char* item;
    uint8_t kind;
    int32_t id;
    const char* text;
  };
  const Case kCases[] = {
      {"point", TABLE_IEC_DEV, 12, "{IEC_DEV.12!point}"},
      {"", TABLE_MODBUS_PORTS, 3, "{MODBUS_PORTS.3}"},
      {"PCPU", TABLE_STATISTICS_DEVICES, 1, "{STATISTICS_DEVICES.1!PCPU}"},
      {"point", TABLE_TS, 12, "point"},
      {"", TABLE_NONE, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text = FormatItemPath(c.item, c.kind, c.id);
    EXPECT_EQ(text, c.text);
    // For other kinds the text is the bare item without braces, which SplitItemPath would refuse.
    if (!IsDeviceKind(c.kind)) continue;
    // What is formatted splits back.
    std::string device, item;
    ASSERT_TRUE(SplitItemPath(text, &device, &item));
    EXPECT_EQ(item, c.item);
  }
}

TEST(ItemPathTest, JoinAndDeviceRefs) {
  struct JoinCase {
    const char* device;
    const char* item;
    const char* path;
  };
  // JoinItemPath does not check the device text, so "Server", which is no row path, is joined like
  // the others.
  const JoinCase kJoins[] = {
      {"MODBUS_DEVICES.5", "100", "{MODBUS_DEVICES.5!100}"},
      {"Server", "CPU", "{Server!CPU}"},
      {"IEC_DEV.1", "", "{IEC_DEV.1}"},
      {"", "TIT.3", "TIT.3"},
      {"", "", ""},
  };
  for (const JoinCase& c : kJoins) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(JoinItemPath(c.device, c.item), c.path);
  }

  struct RefCase {
    uint8_t kind;
    int32_t id;
    const char* text;
  };
  // Only the six device kinds; the id is printed unsigned.
  const RefCase kRefs[] = {
      {TABLE_SUBS, 1, "SUBS.1"},
      {TABLE_IEC_LINK, 2, "IEC_LINK.2"},
      {TABLE_IEC_DEV, 12, "IEC_DEV.12"},
      {TABLE_MODBUS_PORTS, 3, "MODBUS_PORTS.3"},
      {TABLE_MODBUS_DEVICES, 5, "MODBUS_DEVICES.5"},
      {TABLE_STATISTICS_DEVICES, -1, "STATISTICS_DEVICES.4294967295"},
      {TABLE_TIT, 3, ""},
      {TABLE_GROUP, 1, ""},
      {TABLE_NONE, 0, ""},
  };
  for (const RefCase& c : kRefs) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(FormatDeviceRef(c.kind, c.id), c.text);
  }
}

TEST(ItemPathTest, ParseKeepsOnlyDeviceRows) {
  TestConfigStore store;
  struct Case {
    const char* text;
    bool ok;
    RowRef device;
    const char* item;
  };
  // The kind may be given by number (11 for IEC_DEV) or in lower case. "{TIT.12!point}" splits
  // well but is refused for its kind, and the last text is refused for its missing braces.
  const Case kCases[] = {
      {"{IEC_DEV.12!point}", true, {TABLE_IEC_DEV, 12}, "point"},
      {"{11.4!point}", true, {TABLE_IEC_DEV, 4}, "point"},
      {"{subs.2}", true, {TABLE_SUBS, 2}, ""},
      {"{TIT.12!point}", false, {}, ""},
      {"{Server!PCPU}", false, {}, ""},
      {"IEC_DEV.12", false, {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Starts as a non-null reference, so the refused cases show that the call resets it.
    RowRef device{TABLE_TS, 1};
    std::string item;
    EXPECT_EQ(ParseDeviceItemPath(store, c.text, &device, &item), c.ok);
    EXPECT_EQ(device, c.device);
    // After a refusal the item is not settled: "{TIT.12!point}" leaves "point" in it.
    if (c.ok) {
      EXPECT_EQ(item, c.item);
    }
  }
  // ParseDeviceRef takes the path without braces.
  EXPECT_EQ(ParseDeviceRef(store, "MODBUS_DEVICES.7"), (RowRef{TABLE_MODBUS_DEVICES, 7}));
  EXPECT_EQ(ParseDeviceRef(store, "GROUP.7"), RowRef{});
}

}  // namespace
}  // namespace model

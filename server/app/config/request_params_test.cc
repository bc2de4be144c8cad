/*
 * Checks that ReadRequest decodes parameters and reports unreadable ones, and that field values
 * survive a write and a read. The table test builds each message from raw bytes, picks the
 * parameter list by message type, and expects either one handler call with no log line or no call
 * with one exact line. The second test writes field values through the parameter traits, checks
 * the size, reads them back and then tries values too large for the format.
 */
#include "server/app/config/request_params.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace server {
namespace {

base::Pickle Message(uint8_t type, const std::string& parameters) {
  base::Pickle message;
  EXPECT_TRUE(message.WriteHeader(7, type));
  EXPECT_TRUE(message.Append(parameters.data(), static_cast<uint32_t>(parameters.size())));
  return message;
}

TEST(RequestParamsTest, ReadsRequestsAndReportsUnreadableOnesOnce) {
  const std::string request = std::string("\x03\x00\x00\x00", 4);
  const std::string kind_and_row = std::string("\x05\x0c\x00\x00\x00", 5);
  // Count 2, then index 3 with length 2 and the bytes hi, then index 6 with length 0 and no bytes.
  const std::string values = std::string("\x02\x03\x02hi\x06\x00", 7);
  // A password starts with a 16-bit little-endian length, here 6, followed by its text.
  const std::string old_password = std::string("\x06\x00", 2) + "secret";
  const std::string new_password = std::string("\x07\x00", 2) + "newpass";
  const std::string user = std::string("\x0b\x00\x00\x00", 4);

  struct Case {
    const char* what;
    uint8_t type;
    std::string parameters;
    bool read;
    const char* line;
  };
  // An update without its row has the kind byte 5 but no row id, and logs pair(0, 0): the pair is
  // reported whole or not at all. The cut password announces 7 characters and has 4 left; both
  // password places stay empty in the line.
  const Case kCases[] = {
      {"insert", 9, request + "\x05" + values, true, nullptr},
      {"update", 10, request + kind_and_row + values, true, nullptr},
      {"update cut in its values", 10, request + kind_and_row + values.substr(0, 4), false,
       "routing_id=7, type=10 [Tuple3(3, pair(5, 12), vector<FieldValue>(0))]"},
      {"update without row", 10, request + "\x05", false,
       "routing_id=7, type=10 [Tuple3(3, pair(0, 0), vector<FieldValue>(0))]"},
      {"delete", 11, request + kind_and_row + "\x01", true, nullptr},
      {"delete without flag", 11, request + kind_and_row, false,
       "routing_id=7, type=11 [Tuple3(3, pair(5, 12), false)]"},
      {"subscribe without kind", 5, "", false, "routing_id=7, type=5 [Tuple1(0)]"},
      {"password", 28, request + user + old_password + new_password, true, nullptr},
      {"password cut in the new one", 28, request + user + old_password + new_password.substr(0, 6),
       false, "routing_id=7, type=28 [Tuple4(3, 11, , )]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh recorder for each case keeps one case's lines out of the next comparison.
    test_support::MainLogRecorder log;
    const base::Pickle message = Message(c.type, c.parameters);
    int calls = 0;
    bool read = false;
    switch (c.type) {
      case 5:
        read = ReadRequest<SubscribeTableParams>(message, [&](uint8_t) { ++calls; });
        break;
      case 9:
        read = ReadRequest<InsertRowParams>(
            message, [&](uint32_t id, uint8_t kind, const RequestFieldValues& v) {
              ++calls;
              EXPECT_EQ(id, 3u);
              EXPECT_EQ(kind, 5);
              // A failure here leaves only the lambda, before the indexing below; the call has
              // already been counted.
              ASSERT_EQ(v.values.size(), 2u);
              EXPECT_EQ(v.values[0].field_index, 3);
              EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.values[0].data), 2), "hi");
              EXPECT_EQ(v.values[1].length, 0u);
              EXPECT_EQ(v.values[1].data, nullptr);
            });
        break;
      case 10:
        read = ReadRequest<UpdateRowParams>(
            message, [&](uint32_t, std::pair<uint8_t, uint32_t> row, const RequestFieldValues& v) {
              ++calls;
              EXPECT_EQ(row.second, 12u);
              EXPECT_EQ(v.values.size(), 2u);
            });
        break;
      case 11:
        read = ReadRequest<DeleteRowParams>(message,
                                            [&](uint32_t, std::pair<uint8_t, uint32_t>, bool flag) {
                                              ++calls;
                                              EXPECT_TRUE(flag);
                                            });
        break;
      case 28:
        read = ReadRequest<SetPasswordParams>(
            message,
            [&](uint32_t, uint32_t user_id, const RequestPassword& o, const RequestPassword& n) {
              ++calls;
              EXPECT_EQ(user_id, 11u);
              EXPECT_EQ(o.text, "secret");
              EXPECT_EQ(n.text, "newpass");
            });
        break;
    }
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(calls, c.read ? 1 : 0);
    if (c.line) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    // In the cut password case the old password was read in full before the failure, so its text
    // could have reached the line.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos);
  }
}

TEST(RequestParamsTest, FieldValuesWriteWhatTheyRead) {
  const uint8_t name[] = {'a', 'b', 'c'};
  const uint8_t long_value[256] = {};
  RequestFieldValues values{{{3, 3, name}, {0, 0, nullptr}}};
  base::Pickle message;
  ASSERT_TRUE(message.WriteHeader(1, 9));
  ASSERT_TRUE(base::WriteParam(&message, values));
  // Header 5, count 1, first value 1 + 1 + 3 = 5, empty value 1 + 1 = 2: 13 bytes in all.
  EXPECT_EQ(message.size(), 5u + 1u + 5u + 2u);

  base::PickleReader reader(message);
  RequestFieldValues read;
  ASSERT_TRUE(base::ReadParam(&reader, &read));
  ASSERT_EQ(read.values.size(), 2u);
  EXPECT_EQ(read.values[0].length, 3u);
  // The bytes carry no terminator and point into the message, so the length is given and the
  // message must still exist.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.values[0].data), 3), "abc");

  const uint32_t size = message.size();
  // Length and count are one byte each on the wire, so 255 is the most either can hold; 256 must
  // be refused, not wrapped to 0.
  EXPECT_FALSE(base::WriteParam(&message, RequestFieldValues{{{1, 256, long_value}}}));
  EXPECT_FALSE(base::WriteParam(&message, RequestFieldValues{std::vector<base::FieldValue>(256)}));
  // A refused write must append nothing, not even the count, or the message would be left with
  // half a parameter.
  EXPECT_EQ(message.size(), size);
}

}  // namespace
}  // namespace server

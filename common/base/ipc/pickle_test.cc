#include "common/base/ipc/pickle.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "testing/comm_test_support.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace base {
namespace {

std::string Hex(const Pickle& pickle) {
  return HexDump(pickle.data(), pickle.size());
}

template <class T>
std::string Encoded(const T& value) {
  Pickle pickle;
  EXPECT_TRUE(WriteParam(&pickle, value));
  return Hex(pickle);
}

template <class T>
std::string Logged(const T& value) {
  std::string text;
  LogParam(value, &text);
  return text;
}

TEST(PickleTest, EncodesEveryParameterKind) {
  test_support::ScopedTimeZone utc("UTC0");
  Pickle nested;
  ASSERT_TRUE(nested.Append("\x01\x02", 2));
  // 2021-03-04 05:06:07.089 UTC.
  const FileTime kTime = TimeFieldsToFileTime({2021, 3, 4, 0, 5, 6, 7, 89});
  struct Case {
    const char* what;
    std::string bytes;
    std::string log;
  };
  const Case kCases[] = {
      {"int32", Encoded(int32_t{-2}), Logged(int32_t{-2})},
      {"uint32", Encoded(uint32_t{0x01020304}), Logged(uint32_t{0x01020304})},
      {"uint8", Encoded(uint8_t{200}), Logged(uint8_t{200})},
      {"bool", Encoded(true) + "|" + Encoded(false), Logged(true) + "|" + Logged(false)},
      {"double", Encoded(1.5), Logged(1.5)},
      {"file time", Encoded(uint64_t{0x0102030405060708}), Logged(kTime)},
      {"empty string", Encoded(std::string()), Logged(std::string())},
      {"string", Encoded(std::string("abc")), Logged(std::string("abc"))},
      {"wide string", Encoded(std::u16string(u"\u0416a")), Logged(std::u16string(u"x"))},
      {"vector", Encoded(std::vector<int32_t>{1, -1}), Logged(std::vector<int32_t>{1, -1})},
      {"pair", Encoded(std::make_pair(uint8_t{3}, uint32_t{7})),
       Logged(std::make_pair(uint8_t{3}, uint32_t{7}))},
      {"row reference", Encoded(std::make_pair(uint8_t{12}, uint32_t{0xFFFFFFFF})),
       Logged(std::make_pair(uint8_t{12}, uint32_t{0xFFFFFFFF}))},
      {"nested", Encoded(nested), Logged(nested)},
      {"tuple", Encoded(Tuple3<int32_t, std::string, bool>{5, "x", true}),
       Logged(Tuple3<int32_t, std::string, bool>{5, "x", true})},
  };
  const Case kExpected[] = {
      {"int32", "FE FF FF FF", "-2"},
      {"uint32", "04 03 02 01", "16909060"},
      {"uint8", "C8", "200"},
      {"bool", "01|00", "true|false"},
      {"double", "00 00 00 00 00 00 F8 3F", "1.500000"},
      {"file time", "08 07 06 05 04 03 02 01", "04.03.2021 05:06:07.089"},
      {"empty string", "00 00", "\"\""},
      {"string", "03 00 61 62 63", "\"abc\""},
      {"wide string", "02 00 16 04 61 00", ""},
      {"vector", "02 00 00 00 01 00 00 00 FF FF FF FF", "vector(2)"},
      {"pair", "03 07 00 00 00", "pair(3, 7)"},
      {"row reference", "0C FF FF FF FF", "pair(12, 4294967295)"},
      {"nested", "02 00 00 00 01 02", "Pickle(2)"},
      {"tuple", "05 00 00 00 01 00 78 01", "Tuple3(5, \"x\", true)"},
  };
  ASSERT_EQ(std::size(kCases), std::size(kExpected));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    EXPECT_EQ(kCases[i].bytes, kExpected[i].bytes);
    EXPECT_EQ(kCases[i].log, kExpected[i].log);
  }
}

TEST(PickleTest, HeaderOnlyMessage) {
  Pickle message;
  ASSERT_TRUE(message.WriteHeader(-1, 0x37));
  EXPECT_EQ(Hex(message), "FF FF FF FF 37");
  EXPECT_EQ(message.routing_id(), -1);
  EXPECT_EQ(message.type(), 0x37);
}

TEST(PickleTest, GrowthDoublesWithAFloorOf64) {
  const std::vector<uint8_t> bytes(200, 0xAB);
  struct Case {
    uint32_t first;   // fills the pickle to its capacity
    uint32_t second;  // then appended
    uint32_t capacity_after_first;
    uint32_t capacity_after_second;
  };
  const Case kCases[] = {
      {1, 0, 64, 64},
      {64, 100, 64, 164},
      {100, 10, 100, 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first);
    Pickle pickle;
    ASSERT_TRUE(pickle.Append(bytes.data(), c.first));
    EXPECT_EQ(pickle.capacity(), c.capacity_after_first);
    ASSERT_TRUE(pickle.Append(bytes.data(), c.second));
    EXPECT_EQ(pickle.capacity(), c.capacity_after_second);
    EXPECT_EQ(pickle.size(), c.first + c.second);
  }
}

TEST(PickleTest, WritesThatCannotBeEncodedLeaveThePickleAsItWas) {
  Pickle pickle;
  ASSERT_TRUE(WriteParam(&pickle, int32_t{1}));
  const std::string before = Hex(pickle);
  struct Case {
    const char* what;
    bool written;
  };
  const Case kCases[] = {
      {"70000-byte string", WriteParam(&pickle, std::string(70000, 'x'))},
      {"65536-unit wide string", WriteParam(&pickle, std::u16string(65536, u'x'))},
      {"vector with a bad element",
       WriteParam(&pickle, std::vector<std::string>{"ok", std::string(65536, 'y')})},
      {"tuple with a bad element",
       WriteParam(&pickle, Tuple2<int32_t, std::string>{7, std::string(65536, 'z')})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.written);
    EXPECT_EQ(Hex(pickle), before);
  }
  EXPECT_TRUE(WriteParam(&pickle, std::string(65535, 'x')));

  const uint8_t bytes[] = {1, 2, 3};
  Pickle view(bytes, sizeof bytes);
  EXPECT_TRUE(view.is_view());
  EXPECT_FALSE(view.Append(bytes, 1));
  EXPECT_EQ(view.size(), 3u);
}

// Every parameter kind in one message, read back whole; then every prefix of
// it, each in a buffer of its own exact size (so that a read past it is an
// AddressSanitizer report), must fail to read and leave the outputs alone.
TEST(PickleTest, EveryTruncatedPrefixFailsCleanly) {
  using Params = Tuple4<std::vector<std::pair<uint8_t, uint32_t>>,
                        Tuple3<int32_t, uint32_t, bool>, Tuple3<double, uint64_t, std::string>,
                        Tuple3<std::u16string, Pickle, uint8_t>>;
  Pickle block;
  ASSERT_TRUE(block.Append("block", 5));
  Params written;
  std::get<0>(written) = {{1, 2}, {3, 0xFFFFFFFF}};
  std::get<1>(written) = {-7, 7, true};
  std::get<2>(written) = {-0.25, 132000000000000000ull, "text"};
  std::get<3>(written) = {u"wide", std::move(block), 9};
  Pickle message;
  ASSERT_TRUE(message.WriteHeader(42, 3));
  ASSERT_TRUE(WriteParam(&message, written));

  Params read;
  PickleReader reader(message);
  ASSERT_TRUE(ReadParam(&reader, &read));
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(std::get<0>(read), std::get<0>(written));
  EXPECT_EQ(std::get<1>(read), std::get<1>(written));
  EXPECT_EQ(std::get<2>(read), std::get<2>(written));
  EXPECT_EQ(std::get<0>(std::get<3>(read)), u"wide");
  const Pickle& nested = std::get<1>(std::get<3>(read));
  EXPECT_TRUE(nested.is_view());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nested.data()), nested.size()), "block");
  EXPECT_EQ(std::get<2>(std::get<3>(read)), 9);

  for (uint32_t length = 0; length < message.size(); ++length) {
    SCOPED_TRACE(length);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
    memcpy(exact.get(), message.data(), length);
    Pickle prefix(exact.get(), length);
    PickleReader prefix_reader(prefix);
    Params out;
    EXPECT_FALSE(ReadParam(&prefix_reader, &out));
  }
}

// Reads one value of T over a sentinel; true when the read failed and left
// both the value and the reader's offset alone.
template <class T>
bool FailsCleanly(const Pickle& message, const T& sentinel) {
  T value = sentinel;
  PickleReader reader(message);
  return !ReadParam(&reader, &value) && value == sentinel &&
         reader.offset() == Pickle::kHeaderSize;
}

TEST(PickleTest, CountsAndLengthsAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char* what;
    std::vector<uint8_t> params;
    std::function<bool(const Pickle&)> fails_cleanly;
  };
  const Case kCases[] = {
      // 0x40000000 int32 announced in a 20-byte message.
      {"huge vector count", {0, 0, 0, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       [](const Pickle& m) { return FailsCleanly(m, std::vector<int32_t>{99}); }},
      {"vector of strings one short", {2, 0, 0, 0, 1, 0, 'a', 5, 0},
       [](const Pickle& m) { return FailsCleanly(m, std::vector<std::string>{"kept"}); }},
      {"string longer than the rest", {5, 0, 'a', 'b'},
       [](const Pickle& m) { return FailsCleanly(m, std::string("kept")); }},
      {"string length cut", {5},
       [](const Pickle& m) { return FailsCleanly(m, std::string("kept")); }},
      {"wide string longer than the rest", {2, 0, 'a', 0, 'b'},
       [](const Pickle& m) { return FailsCleanly(m, std::u16string(u"kept")); }},
      {"pair cut in its second half", {7, 1, 0},
       [](const Pickle& m) { return FailsCleanly(m, std::make_pair(uint8_t{1}, uint32_t{2})); }},
      {"block longer than the rest", {9, 0, 0, 0, 1, 2, 3},
       [](const Pickle& m) {
         Pickle block;
         PickleReader reader(m);
         return !ReadParam(&reader, &block) && block.size() == 0 &&
                reader.offset() == Pickle::kHeaderSize;
       }},
      {"double cut", {1, 2, 3, 4, 5, 6, 7},
       [](const Pickle& m) { return FailsCleanly(m, 2.5); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Pickle message;
    ASSERT_TRUE(message.WriteHeader(1, 2));
    ASSERT_TRUE(message.Append(c.params.data(), static_cast<uint32_t>(c.params.size())));
    EXPECT_TRUE(c.fails_cleanly(message));
  }
}

TEST(PickleTest, HandleTypedMessageCallsTheHandlerOrLogsAndDrops) {
  test::MainLogRecorder log;
  Pickle good;
  ASSERT_TRUE(good.WriteHeader(17, 4));
  ASSERT_TRUE(WriteParam(&good, int32_t{5}));
  ASSERT_TRUE(WriteParam(&good, std::string("name")));
  ASSERT_TRUE(good.Append("extra", 5));  // ignored
  int called = 0;
  EXPECT_TRUE((HandleTypedMessage<int32_t, std::string>(
      good, [&](int32_t number, const std::string& text) {
        ++called;
        EXPECT_EQ(number, 5);
        EXPECT_EQ(text, "name");
      })));
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(log.lines().empty());

  // The string announces 10 bytes; 2 follow.
  Pickle bad;
  ASSERT_TRUE(bad.WriteHeader(-1, 9));
  ASSERT_TRUE(WriteParam(&bad, int32_t{6}));
  ASSERT_TRUE(bad.Append("\x0a\x00xy", 4));
  EXPECT_FALSE((HandleTypedMessage<int32_t, std::string, bool>(
      bad, [&](int32_t, const std::string&, bool) { ++called; })));
  EXPECT_EQ(called, 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "routing_id=-1, type=9 [Tuple3(6, \"\", false)]");
}

}  // namespace
}  // namespace base

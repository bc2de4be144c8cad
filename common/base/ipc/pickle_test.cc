/*
 * Pins the wire format byte by byte and checks what a failing write or read leaves behind. Most
 * tests walk a table of cases: Encoded and Logged turn a value into hex and log text, and
 * FailsCleanly reads over a sentinel to see that neither the output nor the offset moved.
 * LargestAllocation measures a read through the sanitizers' allocation hooks, so the test that
 * needs it is skipped in other builds. Messages meant for a PickleReader get a header first,
 * because the reader starts behind those 5 bytes.
 */
#include "common/base/ipc/pickle.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/file_time.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace base {
namespace {

std::string Hex(const Pickle& pickle) {
  return HexDump(pickle.data(), pickle.size());
}

// The Pickle has no header, so the hex starts with the value's own first byte. EXPECT is used
// because gtest's ASSERT macros cannot stand in a function that returns a value.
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

// Two tables run in parallel: kCases holds what the code produces, kExpected the literal bytes and
// text. They are matched by position, so a new kind needs a row at the same place in both.
TEST(PickleTest, EncodesEveryParameterKind) {
  // The expected log text gives the file time in UTC, so the zone is pinned before anything is
  // formatted.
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
  // The file time row encodes one number and logs another: eight different bytes show the byte
  // order, while a real date gives readable text. The wide string row may also log another value,
  // since that kind logs nothing.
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
  // Low bytes come first throughout: 1.5 is 0x3FF8000000000000 and so ends in F8 3F. The tuple is
  // 05 00 00 00 for 5, 01 00 78 for "x" and 01 for true, with nothing between them.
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
  // An ASSERT, because the loop indexes both tables with the same i.
  ASSERT_EQ(std::size(kCases), std::size(kExpected));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    EXPECT_EQ(kCases[i].bytes, kExpected[i].bytes);
    EXPECT_EQ(kCases[i].log, kExpected[i].log);
  }
}

TEST(PickleTest, HeaderOnlyMessage) {
  Pickle message;
  // The id -1 is stored as 0xFFFFFFFF and must come back signed.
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
  // One byte gets the floor of 64, and adding nothing keeps it. 64 + 100 = 164 is more than twice
  // 64, so the needed size wins. 100 + 10 = 110 is less than twice 100, so doubling wins.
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

// Bytes reserved with Extend and filled later, and a field written over
// after the bytes behind it: what a writer does that learns a length only
// once the block it counts is written.
TEST(PickleTest, ExtendAndOverwriteFillBytesInPlace) {
  Pickle pickle;
  ASSERT_TRUE(WriteParam(&pickle, uint32_t{0}));  // the length, filled in last
  uint8_t* at = pickle.Extend(3);
  ASSERT_NE(at, nullptr);
  memcpy(at, "abc", 3);
  // 7 bytes are held in a capacity of 64, so 307 forces a new allocation. The pointer from the
  // first Extend is no longer valid after this, which is why `at` is taken again.
  at = pickle.Extend(300);  // grows past the first capacity
  ASSERT_NE(at, nullptr);
  memset(at, 'x', 300);
  pickle.Truncate(4 + 3 + 2);  // only two of them kept
  const uint8_t length[] = {5, 0, 0, 0};
  // The placeholder at offset 0 becomes 5, the count of "abc" and the two x that were kept.
  EXPECT_TRUE(pickle.Overwrite(0, length, sizeof length));
  EXPECT_EQ(Hex(pickle), "05 00 00 00 61 62 63 78 78");

  // Nothing outside the bytes written, and nothing in a view.
  EXPECT_FALSE(pickle.Overwrite(8, length, 2));
  // The Pickle holds 9 bytes. Offset 10 lies behind the end and fails even for no bytes, while
  // offset 9 is the end itself and is accepted when n is 0.
  EXPECT_FALSE(pickle.Overwrite(10, length, 0));
  EXPECT_TRUE(pickle.Overwrite(9, length, 0));
  EXPECT_EQ(Hex(pickle), "05 00 00 00 61 62 63 78 78");
  const uint8_t bytes[] = {1, 2, 3};
  Pickle view(bytes, sizeof bytes);
  EXPECT_EQ(view.Extend(1), nullptr);
  // Null does not mean a failure to grow here: asking a writable Pickle for 0 bytes gives null
  // too, so a caller with nothing to reserve has to skip the call.
  EXPECT_EQ(Pickle().Extend(0), nullptr);
  EXPECT_FALSE(view.Overwrite(0, length, 1));
  EXPECT_EQ(view.size(), 3u);
}

TEST(PickleTest, WritesThatCannotBeEncodedLeaveThePickleAsItWas) {
  Pickle pickle;
  ASSERT_TRUE(WriteParam(&pickle, int32_t{1}));
  const std::string before = Hex(pickle);
  struct Case {
    const char* what;
    bool written;
  };
  // The writes run in order while the table is built, all on the same pickle, so bytes left by one
  // of them show up when the rows are compared below. The vector and the tuple fail late, after
  // the count and "ok", or the 7, have been appended, so they pass only if those bytes are taken
  // off again.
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
  // 65535 is the largest length the uint16 field holds; one more is refused above.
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
  // Nested as a parameter below. It is moved into the tuple because a Pickle cannot be copied.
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
  // The nested block read back is a view into message, which therefore has to stay alive while it
  // is looked at. Pickle has no operator==, so its bytes are compared as a string.
  const Pickle& nested = std::get<1>(std::get<3>(read));
  EXPECT_TRUE(nested.is_view());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nested.data()), nested.size()), "block");
  EXPECT_EQ(std::get<2>(std::get<3>(read)), 9);

  // Lengths below 5 cut the header itself. The reader's offset then lies behind the end, and
  // remaining() answers 0 instead of wrapping.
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
  // The sentinel should differ from an empty T, or an output that was cleared would pass for one
  // left alone. T must be comparable and read whole or not at all, which leaves out tuples, as
  // they keep the elements read before the failure.
  T value = sentinel;
  PickleReader reader(message);
  return !ReadParam(&reader, &value) && value == sentinel &&
         reader.offset() == Pickle::kHeaderSize;
}

TEST(PickleTest, CountsAndLengthsAreCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char* what;
    std::vector<uint8_t> params;
    // Hides the type being read, so that rows of different kinds fit in one table.
    std::function<bool(const Pickle&)> fails_cleanly;
  };
  // The first row has 11 bytes behind its count, room for 2 int32, so the count itself is refused.
  // In the second, 5 bytes could hold 2 strings of at least 2 bytes each, so the count passes; "a"
  // is read, then the second string announces 5 bytes with none left, and the whole vector has to
  // be undone.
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
         // A Pickle can be neither copied nor compared, so FailsCleanly does not fit. A size still
         // 0 shows that no view was assigned.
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes tell hooks of every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));

// The hooks stay installed after the first measurement; this flag limits what is recorded to the
// time `run` takes.
std::atomic<bool> g_recording{false};
std::atomic<size_t> g_largest{0};

// Runs inside the allocator and possibly on several threads, so it must not allocate and touches
// only atomics.
void RecordAllocation(const volatile void*, size_t size) {
  if (!g_recording.load(std::memory_order_relaxed)) return;
  size_t largest = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads `largest`, so the loop ends once this size is stored or another
  // thread has stored one at least as big.
  while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
  }
}
void RecordFree(const volatile void*) {}

// The largest single allocation that `run` makes.
size_t LargestAllocation(const std::function<void()>& run) {
  // A static local, so the hooks are installed on the first call only, however many measurements
  // follow.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(RecordAllocation, RecordFree) != 0;
  EXPECT_TRUE(installed);
  // The maximum is cleared before recording starts, so that an earlier measurement cannot leak
  // into this one.
  g_largest = 0;
  g_recording = true;
  run();
  g_recording = false;
  return g_largest;
}
#endif

// A vector's count is believed only as far as the bytes left could hold its
// elements; even then, what is allocated before the elements are read stays
// within the message's size, whatever the size of an element in memory.
TEST(PickleTest, AHostileVectorCountAllocatesNoMoreThanTheMessage) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Shown as skipped, not passed, where nothing can be measured.
  GTEST_SKIP() << "measured through a sanitizer's allocation hooks";
#else
  // 64 KiB behind the count: room for 32768 empty strings, or 16384 empty
  // vectors, if they were there. The first element announces more than is
  // left, so the read fails at once.
  constexpr uint32_t kRest = 65536;
  auto message_of = [](uint32_t count) {
    std::vector<uint8_t> params(4 + kRest, 0);
    StoreLE32(params.data(), count);
    // As a string length this reads 65535, with 65534 bytes left behind the field; as the count of
    // an inner vector it is far above what the rest can hold.
    StoreLE32(params.data() + 4, 0xFFFFFFFF);
    Pickle message;
    EXPECT_TRUE(message.WriteHeader(1, 2));
    EXPECT_TRUE(message.Append(params.data(), static_cast<uint32_t>(params.size())));
    return message;
  };
  struct Case {
    const char* what;
    uint32_t count;
    std::function<bool(PickleReader*)> read;
  };
  // Each count is the highest that passes the check against kMinSize: 2 bytes for a string, 4 for
  // a vector's count, 2 + 2 for a pair. The read therefore gets as far as reserving memory, which
  // is what is measured. With strings of 32 bytes in memory, for example, room is made for 65536 /
  // 32 = 2048 elements, 64 KiB, and not for all 32768, which would take 1 MiB.
  const Case kCases[] = {
      {"strings", kRest / 2,
       [](PickleReader* reader) {
         std::vector<std::string> value;
         return ReadParam(reader, &value);
       }},
      {"vectors of strings", kRest / 4,
       [](PickleReader* reader) {
         std::vector<std::vector<std::string>> value;
         return ReadParam(reader, &value);
       }},
      {"pairs of strings", kRest / 4,
       [](PickleReader* reader) {
         std::vector<std::pair<std::string, std::string>> value;
         return ReadParam(reader, &value);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Pickle message = message_of(c.count);
    // Starts as true, so that the check below fails unless the read ran and returned false.
    bool read = true;
    // The message is built before this call, so its own buffer is not part of the measurement.
    const size_t largest = LargestAllocation([&] {
      PickleReader reader(message);
      read = c.read(&reader);
    });
    EXPECT_FALSE(read);
    EXPECT_LE(largest, message.size());
  }

  // Elements that are really there are all read, however many they are.
  Pickle message;
  ASSERT_TRUE(message.WriteHeader(1, 2));
  // 32766 empty strings take 65532 bytes on the wire. That is more elements than are reserved up
  // front, so the vector has to grow while they are read.
  ASSERT_TRUE(WriteParam(&message, std::vector<std::string>(kRest / 2 - 2)));
  PickleReader reader(message);
  std::vector<std::string> strings;
  ASSERT_TRUE(ReadParam(&reader, &strings));
  EXPECT_EQ(strings.size(), kRest / 2 - 2);
#endif
}

// Narrow strings are UTF-8 here and Windows-1251 on the wire, where their
// length counts the Windows-1251 bytes.
TEST(PickleTest, NarrowStringsTravelInWindows1251) {
  struct Case {
    const char* what;
    std::string utf8;
    const char* head;  // hex of the first bytes on the wire; null: not written
    uint32_t size;     // bytes on the wire
  };
  // The sizes include the 2-byte length. "Клиент 1" takes 14 bytes in UTF-8 but 8 on the wire, so
  // 10 in all. The limit also applies to wire bytes: 65535 Cyrillic letters pass although their
  // UTF-8 is 131070 bytes long, and one letter more is refused.
  const Case kCases[] = {
      {"empty", "", "00 00", 2},
      {"ASCII", "abc", "03 00 61 62 63", 5},
      {"user name", "Клиент 1", "08 00 CA EB E8 E5 ED F2 20 31", 10},
      {"yo", "Ёлка ёж", "07 00 A8 EB EA E0 20 B8 E6", 9},
      {"euro and numero", "€№", "02 00 88 B9", 4},
      {"255 Cyrillic letters", WideToNarrow(std::u16string(255, u'ж')), "FF 00 E6 E6", 257},
      {"65535 Cyrillic letters", WideToNarrow(std::u16string(65535, u'Ё')), "FF FF A8 A8",
       65537},
      {"65536 Cyrillic letters", WideToNarrow(std::u16string(65536, u'Ё')), nullptr, 0},
      {"CJK", "中", nullptr, 0},
      {"emoji", "ok \xF0\x9F\x98\x80", nullptr, 0},
      {"malformed UTF-8", "a\xFF", nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Pickle message;
    ASSERT_TRUE(message.WriteHeader(1, 2));
    const bool written = WriteParam(&message, c.utf8);
    // Stops the test on a mismatch, so a null head never reaches the std::string below.
    ASSERT_EQ(written, c.head != nullptr);
    if (!written) {
      EXPECT_EQ(message.size(), Pickle::kHeaderSize);
      continue;
    }
    ASSERT_EQ(message.size(), Pickle::kHeaderSize + c.size);
    const std::string head = c.head;
    // Hex text of k bytes has 3k - 1 characters, so (size + 1) / 3 gives k back: "00 00" has 5
    // characters and stands for 2 bytes. Only the head is compared, which keeps the long rows
    // short.
    EXPECT_EQ(HexDump(message.data() + Pickle::kHeaderSize, (head.size() + 1) / 3), head);
    PickleReader reader(message);
    std::string read;
    ASSERT_TRUE(ReadParam(&reader, &read));
    EXPECT_EQ(read, c.utf8);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

// Bytes that are no Windows-1251 text (0x98 has no character) fail the read
// and leave the reader and the output alone; a handler's message with them is
// dropped.
TEST(PickleTest, UndecodableStringBytesFailTheRead) {
  const std::vector<uint8_t> kAlone = {1, 0, 0x98};
  const std::vector<uint8_t> kAmongLetters = {3, 0, 0xCA, 0x98, 0x31};
  // Two strings are announced; "a" reads well and the second holds the bad byte. The first must
  // not reach the output, and the offset must go back to the start of the vector.
  const std::vector<uint8_t> kSecondElement = {2, 0, 0, 0, 1, 0, 'a', 1, 0, 0x98};
  auto message_of = [](const std::vector<uint8_t>& params) {
    Pickle message;
    EXPECT_TRUE(message.WriteHeader(1, 2));
    EXPECT_TRUE(message.Append(params.data(), static_cast<uint32_t>(params.size())));
    return message;
  };
  EXPECT_TRUE(FailsCleanly(message_of(kAlone), std::string("kept")));
  EXPECT_TRUE(FailsCleanly(message_of(kAmongLetters), std::string("kept")));
  EXPECT_TRUE(FailsCleanly(message_of(kSecondElement), std::vector<std::string>{"kept"}));

  bool called = false;
  EXPECT_FALSE((HandleTypedMessage<std::string>(message_of(kAmongLetters),
                                                [&](const std::string&) { called = true; })));
  EXPECT_FALSE(called);
}

TEST(PickleTest, HandleTypedMessageCallsTheHandlerOrLogsAndDrops) {
  // Has to exist before the messages are handled, as the test inspects the lines logged from here
  // on.
  test_support::MainLogRecorder log;
  Pickle good;
  ASSERT_TRUE(good.WriteHeader(17, 4));
  // The parameters are written one by one but read as one tuple; this works because a tuple adds
  // no bytes of its own.
  ASSERT_TRUE(WriteParam(&good, int32_t{5}));
  ASSERT_TRUE(WriteParam(&good, std::string("name")));
  ASSERT_TRUE(good.Append("extra", 5));  // ignored
  int called = 0;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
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
  // The length is passed explicitly because the literal contains a zero byte.
  ASSERT_TRUE(bad.Append("\x0a\x00xy", 4));
  EXPECT_FALSE((HandleTypedMessage<int32_t, std::string, bool>(
      bad, [&](int32_t, const std::string&, bool) { ++called; })));
  EXPECT_EQ(called, 1);
  ASSERT_EQ(log.lines().size(), 1u);
  // 6 had been read before the failure. The string and the bool show their defaults, since a
  // string that fails leaves its output alone and the bool was never reached.
  EXPECT_EQ(log.lines()[0], "routing_id=-1, type=9 [Tuple3(6, \"\", false)]");
}

}  // namespace
}  // namespace base

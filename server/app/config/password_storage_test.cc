/*
 * Tests the digest function and the password storage, the latter on real files in a temporary
 * folder. Digests are compared with a published vector and with Python's hashlib, run as a
 * separate process. The fixture can write raw files record by record, so loads are tried on
 * contents the storage would not write itself. The storage tests look at what the object answers
 * and, where it matters, at the file's bytes, or open a second storage on the same path to see
 * what a new start would find.
 */
#include "server/app/config/password_storage.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/status.h"
#include "common/base/stop_request.h"
#include "common/base/string_util.h"
#include "common/model/text.h"
#include "gtest/gtest.h"
#include "testing/log_recorder.h"
#include "testing/test_support.h"

namespace server {
namespace {

using test_support::ReadFile;
using test_support::ScopedTempDir;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) text += base::StringPrintf("%02x", b);
  return text;
}

std::string Hex(std::string_view bytes) {
  return Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// PBKDF2 as Python's hashlib computes it, run by path.
std::string PythonPbkdf2(std::string_view password, std::string_view salt, uint32_t iterations,
                         size_t length) {
  // Password and salt travel as hex digits, so zero bytes, spaces and Cyrillic letters pass the
  // shell and the argument list unchanged.
  const std::string command =
      "/usr/bin/python3 -c \"import hashlib, sys; print(hashlib.pbkdf2_hmac('sha256', "
      "bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3]), "
      "int(sys.argv[4])).hex())\" '" +
      Hex(password) + "' '" + Hex(salt) + "' " + std::to_string(iterations) + " " +
      std::to_string(length);
  FILE* out = popen(command.c_str(), "r");
  if (!out) return "(no python)";
  char line[512] = {};
  // Without any output, as when the interpreter is not there, the text stays empty and the
  // comparison fails instead of passing unnoticed.
  if (!fgets(line, sizeof line, out)) line[0] = 0;
  pclose(out);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string Digest(std::string_view password, std::string_view salt, uint32_t iterations,
                   size_t length) {
  std::vector<uint8_t> out(length);
  Pbkdf2HmacSha256(password, std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()),
                   iterations, out);
  return Hex(out);
}

TEST(Pbkdf2Test, AgreesWithIndependentImplementations) {
  // RFC 7914, section 11: PBKDF2-HMAC-SHA256 with P "passwd", S "salt", c 1.
  EXPECT_EQ(Digest("passwd", "salt", 1, 64),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");

  struct Case {
    const char* password;
    std::string salt;
    uint32_t iterations;
    size_t length;
  };
  // These reach the edges of the algorithm: an empty password, a salt with a zero byte (hence its
  // explicit length of 8), the iteration count the storage uses, a password longer than one hash
  // block, and 48 bytes of output, which take a second 32-byte block.
  const Case kCases[] = {
      {"password", "salt", 2, 32},
      {"", "0123456789abcdef", 1000, 32},
      {"Пароль ёЁ", std::string("\x00\xff\x10 salt", 8), kPasswordIterations, 32},
      {"a much longer password than the sixty-four bytes of one SHA-256 block, to be hashed first",
       "NaCl", 3, 48},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(Digest(c.password, c.salt, c.iterations, c.length),
              PythonPbkdf2(c.password, c.salt, c.iterations, c.length));
  }
}

class PasswordStorageTest : public ::testing::Test {
 protected:
  // With an empty folder name path_ would be "/passw.dat", in the root of the file system. A fatal
  // failure in SetUp keeps the test body from running on it.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  void WriteFile(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // One record in the layout both versions share: id 5 with "abc" gives 05 00 00 00, 03 and the
  // three letters. The length has a single byte, so a value may have at most 255.
  static std::string Record(int32_t id, const std::string& value) {
    uint8_t head[5];
    base::StoreLE32(head, static_cast<uint32_t>(id));
    head[4] = static_cast<uint8_t>(value.size());
    return std::string(reinterpret_cast<char*>(head), 5) + value;
  }

  // Has to be declared before path_, whose initialiser reads it.
  ScopedTempDir folder_{"password_storage_test"};
  const std::string path_ = folder_.path() + "/passw.dat";
};

TEST_F(PasswordStorageTest, StoresSaltedDigestsInVersionTwo) {
  PasswordStorage storage(path_);
  storage.Initialize();
  // No file: everyone has the empty password.
  EXPECT_TRUE(storage.CheckPassword(11, ""));
  EXPECT_FALSE(storage.CheckPassword(11, "x"));

  storage.SetPassword(11, "секрет");
  std::string file = ReadFile(path_);
  ASSERT_EQ(file.size(), 1u + 53u);
  // Version 2, id 11 as 0b 00 00 00, then the length 48, which is 30 in hex.
  EXPECT_EQ(file.substr(0, 6), std::string("\x02\x0b\x00\x00\x00\x30", 6));
  EXPECT_EQ(file.find("секрет"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_TRUE(storage.CheckPassword(11, "секрет"));
  EXPECT_FALSE(storage.CheckPassword(11, "СЕКРЕТ"));
  EXPECT_FALSE(storage.CheckPassword(11, ""));
  EXPECT_TRUE(storage.CheckPassword(12, ""));

  // A new salt every time: the same password gives another value.
  storage.SetPassword(11, "секрет");
  EXPECT_NE(ReadFile(path_), file);

  // The empty password is a password like any other.
  storage.SetPassword(3, "");
  EXPECT_TRUE(storage.CheckPassword(3, ""));
  EXPECT_FALSE(storage.CheckPassword(3, " "));

  // More users than a 4096-byte file would hold: the file grows with them.
  for (int32_t id = 100; id < 180; ++id) storage.SetPassword(id, "p");
  PasswordStorage reread(path_);
  reread.Initialize();
  // Ids 100 to 179 are 80 entries, and 3 and 11 make 82: 1 + 82 * 53 = 4347 bytes.
  EXPECT_EQ(ReadFile(path_).size(), 1u + 82u * 53u);
  EXPECT_TRUE(reread.CheckPassword(11, "секрет"));
  EXPECT_TRUE(reread.CheckPassword(179, "p"));
  EXPECT_TRUE(reread.CheckPassword(3, ""));

  reread.ErasePassword(11);
  EXPECT_FALSE(reread.HasEntry(11));
  EXPECT_TRUE(reread.CheckPassword(11, ""));
  EXPECT_EQ(ReadFile(path_).size(), 1u + 81u * 53u);
}

TEST_F(PasswordStorageTest, APreparedCheckRunsOnAnotherThreadWithTheEntryOfItsMoment) {
  PasswordStorage storage(path_);
  storage.Initialize();
  storage.SetPassword(11, "old");
  // Holds its own copy of the digest of "old", so the password set two lines further down does not
  // reach it.
  PasswordCheck before = storage.PrepareCheck(11);
  PasswordCheck initial = storage.PrepareCheck(12);
  storage.SetPassword(11, "new");
  // Each flag starts as the opposite of what is expected, so a worker that set nothing would fail
  // the test.
  bool old_matches = false, new_matches = true, empty_matches = false;
  std::thread worker([&] {
    old_matches = before.Matches("old");
    new_matches = before.Matches("new");
    empty_matches = initial.Matches("");
  });
  worker.join();
  EXPECT_TRUE(old_matches);
  EXPECT_FALSE(new_matches);
  EXPECT_TRUE(empty_matches);
  EXPECT_TRUE(storage.PrepareCheck(11).Matches("new"));
}

// The constructor only takes the path: with no entries and initial_ unset, PrepareCheck falls
// through to the check that accepts the empty text alone.
TEST_F(PasswordStorageTest, BeforeInitializeEveryUserHasTheEmptyPassword) {
  PasswordStorage storage(path_);
  EXPECT_TRUE(storage.CheckPassword(1, ""));
  EXPECT_FALSE(storage.CheckPassword(1, "x"));
  EXPECT_TRUE(storage.PrepareCheck(2).Matches(""));
}

TEST_F(PasswordStorageTest, UsersWithoutAnEntryHaveTheInitialPassword) {
  PasswordStorage storage(path_);
  storage.Initialize("начальный");
  EXPECT_TRUE(storage.CheckPassword(1, "начальный"));
  EXPECT_FALSE(storage.CheckPassword(1, ""));
  storage.SetPassword(1, "own");
  EXPECT_FALSE(storage.CheckPassword(1, "начальный"));
  EXPECT_TRUE(storage.CheckPassword(2, "начальный"));
  EXPECT_EQ(ReadFile(path_).find("начальный"), std::string::npos);
}

TEST_F(PasswordStorageTest, TheEmptyPasswordIsRecognisedAsEntriesAndTheInitialPasswordChange) {
  {
    PasswordStorage writer(path_);
    writer.Initialize();
    writer.SetPassword(1, "");
    writer.SetPassword(2, "x");
  }
  for (const char* initial : {"", "начальный"}) {
    SCOPED_TRACE(initial);
    PasswordStorage storage(path_);
    storage.Initialize(initial);
    const bool initial_empty = *initial == 0;
    // Read from the file: known only by a digest.
    EXPECT_TRUE(storage.HasEmptyPassword(1));
    EXPECT_FALSE(storage.HasEmptyPassword(2));
    EXPECT_EQ(storage.HasEmptyPassword(3), initial_empty);
    // Asked again after a change, the answer follows it.
    storage.SetPassword(1, "y");
    storage.SetPassword(2, "");
    EXPECT_FALSE(storage.HasEmptyPassword(1));
    EXPECT_TRUE(storage.HasEmptyPassword(2));
    storage.ErasePassword(1);
    // With the entry gone the initial password decides again, so the expected answer is true in
    // the first round and false in the second.
    EXPECT_EQ(storage.HasEmptyPassword(1), initial_empty);
    // Gives both users the passwords they had at the top of the loop, because the next round reads
    // the same file and expects them.
    storage.SetPassword(1, "");
    storage.SetPassword(2, "x");
    // A check of the initial password takes the empty text only when it is
    // the empty one, and nothing else then.
    EXPECT_EQ(storage.PrepareCheck(3).Matches(""), initial_empty);
    EXPECT_EQ(storage.PrepareCheck(3).Matches("начальный"), !initial_empty);
    EXPECT_FALSE(storage.PrepareCheck(3).Matches(" "));
  }
}

TEST_F(PasswordStorageTest, AFileThatCannotBeReadRefusesToLoad) {
  const std::string value48(48, 'v');
  std::string too_many = "\x01";
  for (int32_t id = 1; id <= static_cast<int32_t>(kMaxClearPasswordRecords) + 1; ++id)
    too_many += Record(id, "pw");
  struct Case {
    const char* what;
    std::string file;
    const char* fault;
  };
  // The cut records end inside a field: two of the four id bytes, 30 of a record's 53 bytes (25 of
  // the value's 48), and in version 1 the "a" of "abc" after a length of 3. A value of 47 or 49
  // bytes is complete but has the wrong size.
  const Case kCases[] = {
      {"empty", "", "empty"},
      {"unknown version", "\x07", "unknown version 7"},
      {"value of 47 bytes", "\x02" + Record(5, std::string(47, 'v')), "47 bytes"},
      {"value of 49 bytes", "\x02" + Record(5, std::string(49, 'v')), "49 bytes"},
      {"truncated id", "\x02" + Record(5, value48) + std::string("\x06\x00", 2), "truncated"},
      {"truncated value", "\x02" + Record(5, value48).substr(0, 30), "truncated"},
      {"truncated version 1", "\x01" + Record(5, "abc").substr(0, 6), "truncated"},
      {"version 1 of more records than a start converts", too_many,
       "holds more than 1000 passwords in readable form: too many to convert at a start"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(c.file);
    PasswordStorage storage(path_);
    try {
      storage.Initialize();
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
    // Nothing taken for "no passwords", and the file is left as it was.
    EXPECT_EQ(ReadFile(path_), c.file);
  }

  // A link to nothing (a mount not there yet) is no missing file.
  std::filesystem::remove(path_);
  // The "mount" folder is never made, so opening the link fails with ENOENT just as a missing file
  // does. Initialize has to tell the two apart by looking at the link itself.
  std::filesystem::create_symlink(folder_.path() + "/mount/passw.dat", path_);
  PasswordStorage linked(path_);
  try {
    linked.Initialize();
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "The password file " + path_ + " is a link to " +
                                         folder_.path() + "/mount/passw.dat, which does not exist");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  std::filesystem::remove(path_);

  // The version byte alone is a valid file without entries.
  for (const char* version : {"\x01", "\x02"}) {
    WriteFile(version);
    PasswordStorage storage(path_);
    storage.Initialize();
    EXPECT_FALSE(storage.HasEntry(5));
  }
}

TEST_F(PasswordStorageTest, VersionOneIsMigratedWithItsWindows1251Text) {
  // These eight characters take 8 bytes in Windows-1251 and 16 in UTF-8, so a digest made of the
  // file's bytes as they stand would not match the text that is checked later.
  const std::string cyrillic = *model::Utf8ToCp1251("Пароль№1");
  WriteFile("\x01" + Record(5, cyrillic) + Record(7, "abc") + Record(9, ""));
  PasswordStorage storage(path_);
  storage.Initialize();
  EXPECT_TRUE(storage.CheckPassword(5, "Пароль№1"));
  EXPECT_FALSE(storage.CheckPassword(5, "пароль№1"));
  EXPECT_FALSE(storage.CheckPassword(5, cyrillic));
  EXPECT_TRUE(storage.CheckPassword(7, "abc"));
  EXPECT_TRUE(storage.CheckPassword(9, ""));
  // An empty clear text still becomes an entry, so user 9 would keep the empty password even under
  // a non-empty initial one.
  EXPECT_TRUE(storage.HasEntry(9));

  const std::string file = ReadFile(path_);
  ASSERT_EQ(file.size(), 1u + 3u * 53u);
  EXPECT_EQ(file[0], '\x02');
  EXPECT_EQ(file.find(cyrillic), std::string::npos);
  EXPECT_EQ(file.find("abc"), std::string::npos);

  PasswordStorage reread(path_);
  reread.Initialize();
  EXPECT_TRUE(reread.CheckPassword(5, "Пароль№1"));
  // Loading version 2 writes nothing; a second conversion would have drawn new salts and changed
  // the bytes.
  EXPECT_EQ(ReadFile(path_), file);
}

// A conversion is told before it begins; a stop requested meanwhile ends
// it with the file as it was, and the next start converts it whole.
TEST_F(PasswordStorageTest, AStopDuringTheConversionLeavesTheFileAsItWas) {
  const std::string file = "\x01" + Record(5, "abc") + Record(7, "def");
  WriteFile(file);
  test_support::LogRecorder log;
  // Requested before the load, so the conversion writes its log line and then throws ahead of the
  // first digest.
  base::RequestStop();
  {
    PasswordStorage storage(path_);
    EXPECT_THROW(storage.Initialize({}, &log), base::StopRequested);
    EXPECT_FALSE(storage.HasEntry(5));
  }
  // The request outlives the storage that met it; left standing, it would end the second load
  // below as well.
  base::ClearStopRequest();
  EXPECT_EQ(log.Count("Converting 2 passwords of " + path_ + " into salted digests"), 1);
  EXPECT_EQ(ReadFile(path_), file);

  PasswordStorage storage(path_);
  storage.Initialize({}, &log);
  EXPECT_TRUE(storage.CheckPassword(7, "def"));
  EXPECT_EQ(ReadFile(path_)[0], '\x02');
}

TEST_F(PasswordStorageTest, AFailedWriteChangesNothing) {
  PasswordStorage storage(path_);
  storage.Initialize();
  storage.SetPassword(1, "old");
  const std::string file = ReadFile(path_);
  // The temporary file cannot be made.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  // Replacing an entry, adding one and erasing one all end in Write, and each has altered only its
  // copy of the entries when that throws.
  EXPECT_THROW(storage.SetPassword(1, "new"), base::StatusCode);
  EXPECT_THROW(storage.SetPassword(2, "new"), base::StatusCode);
  EXPECT_THROW(storage.ErasePassword(1), base::StatusCode);
  EXPECT_TRUE(storage.CheckPassword(1, "old"));
  EXPECT_TRUE(storage.CheckPassword(2, ""));
  EXPECT_TRUE(storage.HasEntry(1));
  EXPECT_EQ(ReadFile(path_), file);

  // A version-1 file that cannot be rewritten refuses to load.
  WriteFile("\x01" + Record(5, "clear"));
  PasswordStorage migrating(path_);
  // The ".tmp" folder is still in the way, so the digest is made but the rewrite fails, and
  // Initialize reports that as a runtime_error and not as a StatusCode.
  EXPECT_THROW(migrating.Initialize(), std::runtime_error);
}

// The largest file that is read is the largest that is written: a file of
// as many entries as the bound holds loads, and one entry more is refused
// before anything is written, so no start after it refuses its own file.
TEST_F(PasswordStorageTest, NoFileIsWrittenThatTheNextStartWouldRefuse) {
  constexpr size_t kRecordSize = 4 + 1 + 48;
  // This gives 4194303 / 53 = 79137 entries in a file of 4194262 bytes, 42 short of the bound and
  // so without room for another record.
  const size_t most = (kMaxPasswordFileSize - 1) / kRecordSize;
  std::string file = "\x02";
  for (size_t id = 1; id <= most; ++id)
    file += Record(static_cast<int32_t>(id), std::string(48, 'v'));
  WriteFile(file);
  PasswordStorage storage(path_);
  storage.Initialize();
  EXPECT_TRUE(storage.HasEntry(static_cast<int32_t>(most)));
  // SetStoredIn refuses the new id before Write is reached, so neither the map nor the file
  // changes.
  EXPECT_THROW(storage.SetPassword(static_cast<int32_t>(most + 1), "one too many"),
               base::StatusCode);
  EXPECT_FALSE(storage.HasEntry(static_cast<int32_t>(most + 1)));
  storage.SetPassword(1, "replaced");  // the same number of entries
  EXPECT_EQ(ReadFile(path_).size(), file.size());

  // One record past the bound is refused, naming the file.
  WriteFile(file + Record(static_cast<int32_t>(most + 1), std::string(48, 'v')));
  // The file now has 4194262 + 53 = 4194315 bytes, 11 over the bound, and is refused for its size
  // before a record is looked at.
  PasswordStorage over(path_);
  try {
    over.Initialize();
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "The password file " + path_ + " is larger than " +
                                         std::to_string(kMaxPasswordFileSize) + " bytes");
  }
}

}  // namespace
}  // namespace server

// The users' passwords, kept apart from the configuration tables in the file
// "passw.dat" of the data folder, keyed by USER row id. No password is kept
// in readable form, in memory or on disk: each entry is a 16-byte random
// salt and the PBKDF2-HMAC-SHA256 digest of the password's UTF-8 bytes with
// it, and checks compare digests in constant time. A user without an entry
// has the initial password (a setting, empty unless it says otherwise).
//
// "passw.dat": byte 2 (the version), then per entry in ascending id order
// int32 user id (little-endian), uint8 length 48 and the 48 bytes. Version 1
// files, which held the passwords themselves as Windows-1251 text, are read
// and rewritten in version 2 at once: one digest per record, so a file of
// more than kMaxClearPasswordRecords records is refused, and a stop
// requested meanwhile (base::StopRequested) ends the conversion with the
// file as it was. A file that exists but cannot be read is never taken for
// "no passwords": Initialize throws.
//
// Only a regular file of at most kMaxPasswordFileSize bytes is read
// (platform/read_file.h); a FIFO, a device or a larger file there ends the
// start like any other file that cannot be read, and no password is taken
// for the empty one. No more entries are written than that bound holds.
//
// The file is replaced whole (temporary file, flushed, renamed) and the
// entries in memory change only once it has been written. The
// configuration's writer writes it (Encode, WriteFile) and hands the
// entries over once they are in the file (Adopt); a change still to be
// written is made on a copy of the entries (the ...In operations).
//
// Thread contract: "Main" only; no locks. A PasswordCheck, prepared on
// "Main", may be carried out on any thread (logins compute their digests off
// "Main"), and so may Encode and WriteFile. Nothing here logs a password or
// a digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/logging.h"
#include "common/base/sequence_checker.h"

namespace server {

inline constexpr char kPasswordFileName[] = "passw.dat";
// The largest password file read or written: 1 + 53 bytes an entry, about
// 79,000 users.
inline constexpr size_t kMaxPasswordFileSize = 4 * 1024 * 1024;

// The most records of a version-1 file converted at a start: more users
// than a control room's user table holds (and than the 4096 bytes the old
// program wrote the file in could hold), about 5 s of digests.
inline constexpr size_t kMaxClearPasswordRecords = 1000;

// One digest costs about 5 ms on the machines we run on (bench/
// password_bench): cheap for one login, dear for a guesser, and too long to
// hold up "Main" with (logins compute it on a thread of their own).
inline constexpr uint32_t kPasswordIterations = 20000;
inline constexpr size_t kPasswordSaltSize = 16;
inline constexpr size_t kPasswordDigestSize = 32;

// PBKDF2-HMAC-SHA256 (RFC 8018) of the bytes of `password`, out.size()
// bytes long. Throws std::runtime_error when the crypto library fails.
void Pbkdf2HmacSha256(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> out);

// One user's salt and digest, copied out of the storage: checks a password
// without touching the storage, on any thread.
class PasswordCheck {
 public:
  // True when `password` is the one; one digest (about 5 ms).
  bool Matches(std::string_view password) const;

 private:
  friend class PasswordStorage;
  std::array<uint8_t, kPasswordSaltSize + kPasswordDigestSize> stored_{};
  // The password is the empty initial one, of which no digest is kept: only
  // the empty text matches (stored_ then only salts a digest that keeps the
  // answer as long as any other).
  bool empty_initial_ = false;
};

// A password copied for a thread that computes its digest, wiped when the
// last holder lets it go (on whichever thread).
std::shared_ptr<const std::string> PasswordCopy(std::string_view password);

class PasswordStorage {
 public:
  using Stored = std::array<uint8_t, kPasswordSaltSize + kPasswordDigestSize>;
  // The entries by user id.
  using Entries = std::map<int32_t, Stored>;

  // `path`: the password file. Until Initialize every user has the empty
  // password.
  explicit PasswordStorage(std::string path);
  PasswordStorage(const PasswordStorage&) = delete;
  PasswordStorage& operator=(const PasswordStorage&) = delete;

  // Reads the file (none: no entries) and takes the initial password.
  // Throws std::runtime_error, naming the file and the fault, when the file
  // exists but cannot be read: unreadable, empty, an unknown version, a
  // version-2 value that is not 48 bytes, a truncated record, a version-1
  // file of more than kMaxClearPasswordRecords records, a link to nothing;
  // also when a version-1 file cannot be rewritten. A version-1 file's
  // conversion is told to `log` (may be null) and throws
  // base::StopRequested when a stop is requested meanwhile.
  void Initialize(std::string_view initial_password = {}, base::LogTarget* log = nullptr);

  // True when `password` is the user's.
  bool CheckPassword(int32_t user_id, std::string_view password) const;
  // What CheckPassword does, to be carried out later or elsewhere: the
  // user's entry (or the initial password's) as it is now.
  PasswordCheck PrepareCheck(int32_t user_id) const;
  // Stores a new salted digest for the user and rewrites the file. A write
  // that fails, or a file that would outgrow kMaxPasswordFileSize, throws
  // its result code (base::StatusCode) and changes nothing.
  void SetPassword(int32_t user_id, std::string_view password);
  // Drops the user's entry (the user then has the initial password) and
  // rewrites the file; throws like SetPassword. Nothing without an entry.
  void ErasePassword(int32_t user_id);

  // The entries as the file holds them.
  const Entries& entries() const { return entries_; }
  // SetPassword and ErasePassword on such entries, nothing written; a set
  // that would outgrow kMaxPasswordFileSize throws its result code. False
  // when the erase found no entry.
  static void SetPasswordIn(Entries* entries, int32_t user_id, std::string_view password);
  // SetPasswordIn with the stored form made already (MakeStored, on any
  // thread).
  static void SetStoredIn(Entries* entries, int32_t user_id, const Stored& stored);
  // A new salt and the password's digest (about 5 ms); any thread. Throws
  // std::runtime_error when there is no random salt.
  static Stored MakeStored(std::string_view password);
  // PrepareCheck against entries that may not be stored yet.
  PasswordCheck PrepareCheckIn(const Entries& entries, int32_t user_id) const;
  static bool ErasePasswordIn(Entries* entries, int32_t user_id);
  // The file's bytes for the entries.
  static std::vector<uint8_t> Encode(const Entries& entries);
  // Replaces the file with the bytes; the errno when it cannot.
  static int WriteFile(const std::string& path, std::span<const uint8_t> bytes);
  // The entries are in the file now.
  void Adopt(Entries entries);

  bool HasEntry(int32_t user_id) const { return entries_.count(user_id) != 0; }
  // True when the user's password is the empty one (a digest for a user
  // with an entry).
  bool HasEmptyPassword(int32_t user_id) const;
  const std::string& path() const { return path_; }

 private:
  friend class PasswordCheck;

  static PasswordCheck PrepareCheck(const Entries& entries, int32_t user_id,
                                    const std::optional<Stored>& initial);
  static bool Matches(const Stored& stored, std::string_view password);
  // Replaces the file with these entries; throws the result code on failure.
  void Write(const Entries& entries) const;

  std::string path_;
  Entries entries_;
  // Whether an entry holds the empty password, as far as a digest or
  // SetPassword has told: one digest per entry, however often it is asked.
  mutable std::map<int32_t, bool> entry_empty_;
  // What a user without an entry has: the digest of a non-empty initial
  // password; none for the empty one, which needs no digest to recognise.
  std::optional<Stored> initial_;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server

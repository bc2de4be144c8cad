/*
 * Turns passwords into salted PBKDF2 digests and keeps them by user id in a map mirrored by one
 * file. Initialize loads that file and, when it holds clear texts, converts and rewrites it before
 * taking the entries over. SetPassword and ErasePassword alter a copy of the map, write the copy
 * whole and then move it into entries_, so a failed write leaves memory as it was. Checks go
 * through PrepareCheck, which copies out the value that applies and leaves the costly digest to
 * PasswordCheck::Matches. entry_empty_ caches which entries hold the empty password and has to
 * follow entries_.
 */
#include "server/app/config/password_storage.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/base/net/byte_cursor.h"
#include "common/base/byte_order.h"
#include "common/base/secure_wipe.h"
#include "common/base/status.h"
#include "common/base/stop_request.h"
#include "common/base/string_util.h"
#include "common/model/text.h"
#include "platform/read_file.h"
#include "platform/replace_file.h"

namespace server {
namespace {

constexpr uint8_t kVersionClear = 1;
constexpr uint8_t kVersionDigest = 2;
constexpr mode_t kFileMode = 0600;

}  // namespace

void Pbkdf2HmacSha256(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations,
                      std::span<uint8_t> out) {
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
}

PasswordStorage::PasswordStorage(std::string path)
    : path_(std::move(path)) {}

// The salt fills bytes 0 to 15 and the digest made with it bytes 16 to 47. The salt has to be
// drawn first, since the digest call reads it from the same array.
PasswordStorage::Stored PasswordStorage::MakeStored(std::string_view password) {
  Stored stored;
  if (RAND_bytes(stored.data(), static_cast<int>(kPasswordSaltSize)) != 1)
    throw std::runtime_error("no random bytes for a password salt");
  Pbkdf2HmacSha256(password, std::span(stored).first(kPasswordSaltSize), kPasswordIterations,
                   std::span(stored).subspan(kPasswordSaltSize));
  return stored;
}

// Digests the candidate with the entry's own salt. The iteration count is not stored with an
// entry, so a different kPasswordIterations would make the digests already in a file stop
// matching.
bool PasswordStorage::Matches(const Stored& stored, std::string_view password) {
  std::array<uint8_t, kPasswordDigestSize> digest;
  Pbkdf2HmacSha256(password, std::span(stored).first(kPasswordSaltSize), kPasswordIterations,
                   digest);
  return CRYPTO_memcmp(digest.data(), stored.data() + kPasswordSaltSize, digest.size()) == 0;
}

void PasswordStorage::Initialize(std::string_view initial_password, base::LogTarget* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Cleared before the file is read, so a refused file leaves no entries or cached answers from an
  // earlier load.
  initial_.reset();
  if (!initial_password.empty()) initial_ = MakeStored(initial_password);
  entries_.clear();
  entry_empty_.clear();

  std::string bytes;
  if (const int error = platform::ReadRegularFile(path_, kMaxPasswordFileSize, &bytes)) {
    // A link to nothing (a mount not there yet) is no missing file: it
    // would give every user the initial password.
    if (const std::string dangling = platform::DanglingLinkText(path_); !dangling.empty())
      throw std::runtime_error("The password file " + path_ + " " + dangling);
    if (error == ENOENT) return;
    throw std::runtime_error("The password file " + path_ + " " +
                             platform::ReadFileErrorText(error, kMaxPasswordFileSize));
  }
  auto fault = [this](const std::string& what) {
    return std::runtime_error("Cannot read " + path_ + ": " + what);
  };
  if (bytes.empty()) throw fault("the file is empty");
  const uint8_t version = static_cast<uint8_t>(bytes[0]);
  if (version != kVersionClear && version != kVersionDigest)
    throw fault(base::StringPrintf("unknown version %u", version));

  // Version 1: the texts, converted once they are all read and counted.
  std::vector<std::pair<int32_t, std::string>> clear;
  // Wipes the clear texts on each way out of Initialize from here on, a throw included. It is
  // declared after clear and so destroyed before it, while the texts still exist.
  struct WipeTexts {
    std::vector<std::pair<int32_t, std::string>>* texts;
    ~WipeTexts() {
      for (auto& [id, text] : *texts) base::SecureWipe(&text);
    }
  } wipe_texts{&clear};
  // Room for one more than the bound, so that no text is left behind by a
  // reallocation.
  if (version == kVersionClear) clear.reserve(kMaxClearPasswordRecords + 1);
  // Filled apart from entries_, so a fault in a later record does not leave a half-loaded map.
  Entries entries;
  base::ByteReader reader =
      base::ByteReader::ForReading(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()));
  reader.set_position(1);
  while (reader.position() < reader.size()) {
    int32_t user_id;
    std::string value;
    try {
      user_id = static_cast<int32_t>(reader.ReadUInt32());
      value = reader.ReadString();
    } catch (const std::runtime_error&) {
      throw fault(base::StringPrintf("truncated record at offset %u", reader.position()));
    }
    if (version == kVersionDigest) {
      Stored stored;
      if (value.size() != stored.size())
        throw fault(base::StringPrintf("user %d has a value of %zu bytes, not %zu", user_id,
                                       value.size(), stored.size()));
      std::memcpy(stored.data(), value.data(), stored.size());
      // A repeated id overwrites the earlier record, so the last one in the file counts; the
      // conversion below does the same.
      entries[user_id] = stored;
    } else {
      clear.emplace_back(user_id, std::move(value));
      // Moving from a short string may leave its characters behind, so the source is wiped too.
      base::SecureWipe(&value);
      // One digest costs milliseconds: a file of more records than a user
      // table holds would hold up the start for hours.
      if (clear.size() > kMaxClearPasswordRecords)
        throw std::runtime_error(base::StringPrintf(
            "The password file %s holds more than %zu passwords in readable form: too many to "
            "convert at a start",
            path_.c_str(), kMaxClearPasswordRecords));
    }
  }
  base::SecureWipe(&bytes);

  if (version == kVersionClear) {
    if (log != nullptr && !clear.empty())
      log->Printf("Converting %zu passwords of %s into salted digests", clear.size(),
                  path_.c_str());
    for (auto& [user_id, value] : clear) {
      // Asked before each digest, so a stop waits for one digest at most and leaves before
      // anything is written.
      base::ThrowIfStopRequested();
      // Version 1 kept the text in Windows-1251; passwords arrive as UTF-8.
      std::string text = model::Cp1251ToUtf8(value);
      entries[user_id] = MakeStored(text);
      base::SecureWipe(&text);
    }
    // Write throws a StatusCode, which is turned into a runtime_error naming the file. A version 1
    // file without records is rewritten as well, as the single byte 2.
    try {
      Write(entries);
    } catch (base::StatusCode code) {
      throw std::runtime_error("Cannot rewrite " + path_ + ": " + base::StatusTextA(code));
    }
  }
  entries_ = std::move(entries);
}

bool PasswordCheck::Matches(std::string_view password) const {
  if (!empty_initial_) return PasswordStorage::Matches(stored_, password);
  // The digest is made all the same: the answer must take as long as one
  // against a stored digest, whatever the password.
  std::array<uint8_t, kPasswordDigestSize> digest;
  Pbkdf2HmacSha256(password, std::span(stored_).first(kPasswordSaltSize), kPasswordIterations,
                   digest);
  base::SecureWipe(digest.data(), digest.size());
  return password.empty();
}

bool PasswordStorage::CheckPassword(int32_t user_id, std::string_view password) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return PrepareCheck(user_id).Matches(password);
}

PasswordCheck PasswordStorage::PrepareCheck(int32_t user_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return PrepareCheck(entries_, user_id, initial_);
}

// The user's own entry wins over the initial password; with neither, the check accepts the empty
// text alone. The value is copied into the check, so a later change to the map does not reach it.
PasswordCheck PasswordStorage::PrepareCheck(const Entries& entries, int32_t user_id,
                                            const std::optional<Stored>& initial) {
  auto it = entries.find(user_id);
  PasswordCheck check;
  if (it != entries.end())
    check.stored_ = it->second;
  else if (initial)
    check.stored_ = *initial;
  else
    check.empty_initial_ = true;
  return check;
}

std::shared_ptr<const std::string> PasswordCopy(std::string_view password) {
  return std::shared_ptr<std::string>(new std::string(password), [](std::string* copy) {
    base::SecureWipe(copy);
    delete copy;
  });
}

bool PasswordStorage::HasEmptyPassword(int32_t user_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without an entry the initial password decides, and initial_ is set just when that one is not
  // empty.
  if (!HasEntry(user_id)) return !initial_;
  auto known = entry_empty_.find(user_id);
  // The answer for this entry is not known yet: one digest is made and its result kept.
  if (known == entry_empty_.end())
    known = entry_empty_.emplace(user_id, CheckPassword(user_id, "")).first;
  return known->second;
}

namespace {

// An id of 4 bytes, a length byte, 16 bytes of salt and 32 of digest make 53, so the bound below
// comes to 4194303 / 53 = 79137 entries.
constexpr size_t kRecordSize = 4 + 1 + kPasswordSaltSize + kPasswordDigestSize;
// The most entries a file the next start reads holds.
constexpr size_t kMaxEntries = (kMaxPasswordFileSize - 1) / kRecordSize;

}  // namespace

void PasswordStorage::SetPassword(int32_t user_id, std::string_view password) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Entries entries = entries_;
  SetPasswordIn(&entries, user_id, password);
  Write(entries);
  entries_ = std::move(entries);
  // The text is at hand here, so the answer is cached without a digest.
  entry_empty_[user_id] = password.empty();
}

void PasswordStorage::ErasePassword(int32_t user_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Entries entries = entries_;
  if (!ErasePasswordIn(&entries, user_id)) return;
  Write(entries);
  entries_ = std::move(entries);
  entry_empty_.erase(user_id);
}

void PasswordStorage::SetPasswordIn(Entries* entries, int32_t user_id,
                                    std::string_view password) {
  SetStoredIn(entries, user_id, MakeStored(password));
}

// Replacing the value of a known id does not make the file longer, so it is allowed at the limit
// too; only a new id is refused there.
void PasswordStorage::SetStoredIn(Entries* entries, int32_t user_id, const Stored& stored) {
  // A file the next start would refuse is not written.
  if (!entries->count(user_id) && entries->size() >= kMaxEntries)
    throw base::ResultFromErrno(EFBIG);
  (*entries)[user_id] = stored;
}

PasswordCheck PasswordStorage::PrepareCheckIn(const Entries& entries, int32_t user_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return PrepareCheck(entries, user_id, initial_);
}

bool PasswordStorage::ErasePasswordIn(Entries* entries, int32_t user_id) {
  return entries->erase(user_id) != 0;
}

void PasswordStorage::Adopt(Entries entries) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  entries_ = std::move(entries);
  // The new entries may differ from the old ones for any user, so no cached answer is kept.
  entry_empty_.clear();
}

int PasswordStorage::WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  return platform::ReplaceFile(path, bytes, kFileMode);
}

void PasswordStorage::Write(const Entries& entries) const {
  if (const int error = WriteFile(path_, Encode(entries))) throw base::ResultFromErrno(error);
}

// The buffer is sized exactly: two entries give 1 + 2 * 53 = 107 bytes. The map runs in ascending
// id order, so equal entries give equal bytes.
std::vector<uint8_t> PasswordStorage::Encode(const Entries& entries) {
  std::vector<uint8_t> bytes(1 + entries.size() * kRecordSize);
  base::ByteWriter writer =
      base::ByteWriter::ForWriting(bytes.data(), static_cast<uint32_t>(bytes.size()));
  writer.WriteUInt8(kVersionDigest);
  for (const auto& [user_id, stored] : entries) {
    uint8_t id_bytes[4];
    base::StoreLE32(id_bytes, static_cast<uint32_t>(user_id));
    writer.Write(id_bytes, sizeof id_bytes);
    writer.WriteUInt8(static_cast<uint8_t>(stored.size()));
    writer.Write(stored.data(), static_cast<uint32_t>(stored.size()));
  }
  return bytes;
}

}  // namespace server

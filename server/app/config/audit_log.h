// The server's audit trail: one line per login (the peer, the name typed and
// the outcome), per forced take-over of a session, per configuration insert,
// update and delete (the user, the table, the row and the outcome, refusals
// included) and per password change (who set whose password, and the
// outcome). No call takes a password, so none can be written.
//
// The lines go to the target the application gives it: a log file of its
// own ("audit" in the data folder's "logs"). Until then nothing is written.
//
// Texts from outside are written so that they cannot forge a line: a name
// typed at a login is cut to what a USER NAME holds (kAuditNameChars
// characters), and control characters of any text are written as \xNN.
//
// Thread contract: any thread; each line is written whole, under a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/base/logging.h"
#include "common/base/status.h"

namespace server {

// The characters a USER NAME holds (its field, less the closing zero).
inline constexpr size_t kAuditNameChars = 50;

// The first `max_chars` characters of the text (a UTF-8 sequence is one
// character and kept whole; a byte that starts none counts as one).
std::string_view TextPrefix(std::string_view text, size_t max_chars = kAuditNameChars);

// TextPrefix of the text in double quotes, with control characters (and
// bytes that start no UTF-8 sequence) written as \xNN, and '"' and '\'
// preceded by '\'.
std::string AuditText(std::string_view text, size_t max_chars = kAuditNameChars);

class AuditLog {
 public:
  AuditLog();
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Where the lines go from now on; null: nowhere.
  void SetTarget(std::unique_ptr<base::LogTarget> target);

  // A login attempt from `peer` with the name typed; `outcome` is "accepted"
  // or the reason of the refusal.
  void Login(std::string_view peer, std::string_view user_name, std::string_view outcome);
  // A login that closed the user's existing session.
  void TakeOver(std::string_view user_name, std::string_view closed_session);
  // A configuration change asked for by `user` (the caller's description,
  // see User): `action` "insert", "update" or "delete" of the row of the
  // kind; the outcome is `result` (0: done).
  void Edit(std::string_view user, const char* action, uint8_t kind, int32_t row_id,
            base::StatusCode result);
  // `user` set (or was refused to set) the password of `target_user`.
  void PasswordChange(std::string_view user, std::string_view target_user,
                      base::StatusCode result);

  // How a user appears in the lines: the name (AuditText) and the row id;
  // an empty name when the row is not known.
  static std::string User(std::string_view name, int32_t id);

 private:
  void Write(const std::string& line);

  std::mutex lock_;
  std::unique_ptr<base::LogTarget> target_;
};

}  // namespace server

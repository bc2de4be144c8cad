/*
 * Builds each audit line as one string and only then takes the lock to hand it to the target.
 * Login and TakeOver quote their outside text through AuditText, which walks it one UTF-8 sequence
 * at a time. Edit and PasswordChange write their user arguments as they come, so callers pass what
 * User returns, where the name is already quoted.
 */
#include "server/app/config/audit_log.h"

#include <algorithm>

#include "common/base/string_util.h"
#include "common/model/record_types.h"

namespace server {
namespace {

// Stops the build when the record's name field changes size and kAuditNameChars does not follow.
static_assert(kAuditNameChars == sizeof(model::UserRecord::name) - 1);

// The length of the UTF-8 sequence at the start of `text`, or 0 when none
// starts there.
size_t SequenceLength(std::string_view text) {
  // Reads the first byte unchecked, so `text` must not be empty; both callers loop only while text
  // remains.
  const auto lead = static_cast<uint8_t>(text[0]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                                  : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                : 0;
  // A sequence cut short by the end of the text counts as none, so its bytes are treated singly.
  if (length == 0 || length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) return 0;
  return length;
}

std::string Outcome(base::StatusCode result) {
  if (result == 0) return "done";
  return base::StringPrintf("refused 0x%08X (%s)", static_cast<uint32_t>(result),
                            base::StatusTextA(result).c_str());
}

std::string TableName(uint8_t kind) {
  const char* name = model::KindName(kind);
  return name && *name ? name : base::StringPrintf("kind %u", kind);
}

}  // namespace

std::string_view TextPrefix(std::string_view text, size_t max_chars) {
  size_t end = 0;
  // The minimum of 1 keeps the loop moving past a stray byte. For "яяя" and a limit of 2, `end`
  // goes 0, 2, 4, and the prefix is four bytes long.
  for (size_t chars = 0; end < text.size() && chars < max_chars; ++chars)
    end += std::max<size_t>(SequenceLength(text.substr(end)), 1);
  return text.substr(0, end);
}

std::string AuditText(std::string_view text, size_t max_chars) {
  text = TextPrefix(text, max_chars);
  std::string out = "\"";
  while (!text.empty()) {
    const size_t length = SequenceLength(text);
    const auto byte = static_cast<uint8_t>(text[0]);
    // Only one byte is consumed here, so the byte after a broken lead is judged afresh and may
    // still start a sequence.
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      out += base::StringPrintf("\\x%02X", byte);
      text.remove_prefix(1);
      continue;
    }
    // The backslash is escaped too, so a typed "\x0A" stays distinct from a real line feed.
    if (byte == '"' || byte == '\\') out += '\\';
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

AuditLog::AuditLog() = default;
AuditLog::~AuditLog() = default;

void AuditLog::SetTarget(std::unique_ptr<base::LogTarget> target) {
  // The old target is destroyed under the lock as well, so it cannot vanish while another thread
  // is writing to it.
  std::lock_guard<std::mutex> hold(lock_);
  target_ = std::move(target);
}

void AuditLog::Write(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (target_) target_->Write(line.c_str());
}

std::string AuditLog::User(std::string_view name, int32_t id) {
  if (name.empty()) return base::StringPrintf("user id %d", id);
  return base::StringPrintf("user %s (id %d)", AuditText(name).c_str(), id);
}

void AuditLog::Login(std::string_view peer, std::string_view user_name,
                     std::string_view outcome) {
  Write("Login from " + AuditText(peer, 100) + " as " + AuditText(user_name) + ": " +
        std::string(outcome));
}

void AuditLog::TakeOver(std::string_view user_name, std::string_view closed_session) {
  Write("Take-over by " + AuditText(user_name) + ": session " + AuditText(closed_session, 100) +
        " closed");
}

void AuditLog::Edit(std::string_view user, const char* action, uint8_t kind, int32_t row_id,
                    base::StatusCode result) {
  // The precision passes the length along, since a string_view need not end in a zero.
  Write(base::StringPrintf("Configuration %s of %s row %d by %.*s: %s", action,
                           TableName(kind).c_str(), row_id, static_cast<int>(user.size()), user.data(),
                           Outcome(result).c_str()));
}

void AuditLog::PasswordChange(std::string_view user, std::string_view target_user,
                              base::StatusCode result) {
  Write("Password of " + std::string(target_user) + " set by " + std::string(user) + ": " +
        Outcome(result));
}

}  // namespace server

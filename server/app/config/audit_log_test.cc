/*
 * Compares AuditText's output with exact strings, then sends each kind of event through one
 * AuditLog and checks the lines a recorder received.
 */
#include "server/app/config/audit_log.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "testing/log_recorder.h"

namespace server {
namespace {

TEST(AuditLogTest, OutsideTextIsCutToANameAndCannotForgeALine) {
  const std::string fifty_x(50, 'x');
  std::string fifty_ya;
  // Each of these letters takes two bytes, so the text is 100 bytes long and shows that the limit
  // counts characters.
  for (int i = 0; i < 50; ++i) fifty_ya += "я";
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  // In the broken-bytes case 0xD1 would start a two-byte sequence, but 0xFF cannot continue it, so
  // both are escaped.
  const Case kCases[] = {
      {"a name", "Клиент 1", "\"Клиент 1\""},
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"a line end and a tab", "root\r\nLogin from x\t", "\"root\\x0D\\x0ALogin from x\\x09\""},
      {"bytes that start no character", "a\xD1\xFF", "\"a\\xD1\\xFF\""},
      {"Latin beyond the field", fifty_x + "yyy", "\"" + fifty_x + "\""},
      {"Cyrillic beyond the field", fifty_ya + "ююю", "\"" + fifty_ya + "\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AuditText(c.text), c.written);
  }
}

TEST(AuditLogTest, WritesOneLinePerEventOnlyOnceItHasATarget) {
  AuditLog audit;
  audit.Login("TCP 127.0.0.1:5000", "root", "accepted");  // nowhere yet
  auto owned = std::make_unique<test_support::LogRecorder>();
  // The log takes ownership below; this pointer stays valid because the target is not replaced
  // again.
  test_support::LogRecorder* lines = owned.get();
  audit.SetTarget(std::move(owned));
  audit.Login("TCP 127.0.0.1:5000", "root", "accepted");
  audit.TakeOver("ROOT", "Session:root");
  audit.Edit(AuditLog::User("root", 11), "update", 1, 4, 0);
  // Takes both fallbacks at once: a kind written by number and a user written by id alone.
  audit.Edit(AuditLog::User("", 3), "delete", 40, 7, static_cast<base::StatusCode>(0x80070005u));
  audit.PasswordChange(AuditLog::User("root", 11), AuditLog::User("Клиент 2", 2), 0);
  const std::vector<std::string> expected = {
      "Login from \"TCP 127.0.0.1:5000\" as \"root\": accepted",
      "Take-over by \"ROOT\": session \"Session:root\" closed",
      "Configuration update of TS row 4 by user \"root\" (id 11): done",
      "Configuration delete of kind 40 row 7 by user id 3: refused 0x80070005 (",
      "Password of user \"Клиент 2\" (id 2) set by user \"root\" (id 11): done",
  };
  const std::vector<std::string> written = lines->lines();
  // Also proves that the login before SetTarget left no line, and stops the test before the loop
  // could index past the end.
  ASSERT_EQ(written.size(), expected.size());
  // rfind from position 0 tests for a prefix, which leaves the status text after the refusal's
  // open parenthesis unchecked.
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(written[i].rfind(expected[i], 0), 0u) << written[i];
}

}  // namespace
}  // namespace server

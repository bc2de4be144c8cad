// The commands that went to the server and finish later (a lock removal, a
// device request): their texts by request id until the reply comes, when
// the outcome goes into the local event log as "<text> - <result text>.":
// a failure always (severity 2), a success (severity 0) only when the
// operator's profile asks for it ("showWriteOk").
//
// The program owns its registry and hands it to the object commands;
// requests still waiting when it goes are dropped with it.
//
// Thread contract: the user-interface thread; the replies come on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "common/base/sequence_checker.h"
#include "common/base/status.h"

namespace app {
class LocalEventLog;
class ProfileStore;
}  // namespace app

namespace views {

class CommandRegistry {
 public:
  // Reports successes as the profile asks (not owned; it outlives the
  // registry).
  explicit CommandRegistry(const app::ProfileStore& profile);
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Remembers the text under the id, replacing an earlier one; the outcome
  // goes into the log (not owned; null: nowhere).
  void Register(int32_t request_id, std::u16string text, app::LocalEventLog* log);
  // The reply: a registered id is reported and forgotten; any other is
  // ignored.
  void OnCommandResult(int32_t request_id, base::StatusCode result);
  // Reports the outcome of a command named by the text, as a reply does.
  void Report(app::LocalEventLog* log, const std::u16string& text,
              base::StatusCode result) const;

  size_t pending_count() const { return texts_.size(); }

 private:
  const app::ProfileStore& profile_;
  std::map<int32_t, std::pair<std::u16string, app::LocalEventLog*>> texts_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace views

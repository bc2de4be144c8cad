/*
 * Pairs each pending command with its text and log until the reply comes, then writes one log line
 * or stays silent.
 */
#include "client/views/objects/command_registry.h"

#include "client/app/local_event_log.h"
#include "client/app/profile_store.h"

namespace views {

CommandRegistry::CommandRegistry(const app::ProfileStore& profile) : profile_(profile) {}

void CommandRegistry::Register(int32_t request_id, std::u16string text,
                               app::LocalEventLog* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  texts_[request_id] = {std::move(text), log};
}

void CommandRegistry::OnCommandResult(int32_t request_id, base::StatusCode result) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = texts_.find(request_id);
  if (it == texts_.end()) return;
  // Text and log are taken out first, because the erase destroys the entry they live in.
  const std::u16string text = std::move(it->second.first);
  app::LocalEventLog* const log = it->second.second;
  texts_.erase(it);
  Report(log, text, result);
}

void CommandRegistry::Report(app::LocalEventLog* log, const std::u16string& text,
                             base::StatusCode result) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only negative codes are failures; zero and positive ones are logged when the profile asks for
  // it.
  const bool failed = result < 0;
  if (!failed && !profile_.show_write_ok) return;
  if (log != nullptr) log->Add(failed ? 2 : 0, text + u" - " + base::StatusText(result) + u".");
}

}  // namespace views

#include "client/views/objects/command_registry.h"

#include <memory>

#include "client/app/local_event_log.h"
#include "client/app/profile_store.h"
#include "common/base/exit_callback.h"

namespace views {
namespace {

std::unique_ptr<CommandRegistry>& RegistrySlot() {
  static std::unique_ptr<CommandRegistry> registry;
  return registry;
}

}  // namespace

CommandRegistry& CommandRegistry::Instance() {
  std::unique_ptr<CommandRegistry>& slot = RegistrySlot();
  if (!slot) {
    slot.reset(new CommandRegistry());
    base::RegisterExitCallback([] { RegistrySlot().reset(); });
  }
  return *slot;
}

void CommandRegistry::Register(int32_t request_id, std::u16string text,
                               app::LocalEventLog* log) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  texts_[request_id] = {std::move(text), log};
}

void CommandRegistry::OnCommandResult(int32_t request_id, base::StatusCode result) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = texts_.find(request_id);
  if (it == texts_.end()) return;
  const std::u16string text = std::move(it->second.first);
  app::LocalEventLog* const log = it->second.second;
  texts_.erase(it);
  Report(log, text, result);
}

void CommandRegistry::Report(app::LocalEventLog* log, const std::u16string& text,
                             base::StatusCode result) {
  const bool failed = result < 0;
  if (!failed && !app::ProfileStore::Instance().show_write_ok) return;
  if (log != nullptr) log->Add(failed ? 2 : 0, text + u" - " + base::StatusText(result) + u".");
}

}  // namespace views

#include "server/app/config/config_writer.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "server/app/config/password_storage.h"

namespace server {

ConfigWriter::ConfigWriter(std::unique_ptr<ConfigurationLoader> file, std::string passwords_path,
                           std::optional<std::vector<uint8_t>> owed_passwords)
    : file_(std::move(file)),
      passwords_path_(std::move(passwords_path)),
      owed_passwords_(std::move(owed_passwords)) {
  file_->DetachFromSequence();
}

ConfigWriter::~ConfigWriter() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The batches given are written first; the file closes on this thread
  // once the writer's is gone.
  thread_.Stop();
}

void ConfigWriter::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!thread_.Start()) throw std::runtime_error("Cannot start the configuration's writer");
}

void ConfigWriter::Write(Batch batch, std::function<void(const Outcome&)> done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::IoMessageLoop* owner = base::IoMessageLoop::Current();
  thread_.loop()->PostTask(
      [this, owner, batch = std::move(batch), done = std::move(done)]() mutable {
        Outcome outcome = WriteNow(batch);
        if (owner)
          owner->PostTask([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
      });
}

ConfigWriter::Outcome ConfigWriter::WriteNow(Batch& batch) {
  Outcome outcome;
  if (batch.after_previous && previous_failed_) {
    outcome.failure = "the changes before it were not stored";
  } else {
    try {
      file_->Store(batch.changes);
    } catch (const std::exception& e) {
      outcome.failure = e.what();
    }
  }
  previous_failed_ = !outcome.failure.empty();
  outcome.owes = file_->owes();
  // The passwords follow the rows they belong to: a user's entry is never
  // in force before the user is stored.
  if (!outcome.failure.empty()) {
    if (batch.passwords) outcome.passwords_failure = outcome.failure;
    return outcome;
  }
  std::optional<std::vector<uint8_t>>& passwords = batch.passwords ? batch.passwords : owed_passwords_;
  if (passwords) {
    if (const int error = PasswordStorage::WriteFile(passwords_path_, *passwords)) {
      outcome.passwords_failure = "Cannot write " + passwords_path_ + ": " + std::strerror(error);
    } else {
      // Whatever the start owed is in the file now, or superseded.
      owed_passwords_.reset();
    }
  }
  outcome.owes |= owed_passwords_.has_value();
  return outcome;
}

}  // namespace server

#include "server/app/config/config_writer.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "server/app/config/password_storage.h"

namespace server {

ConfigWriter::ConfigWriter(std::unique_ptr<ConfigurationLoader> file, std::string passwords_path,
                           std::optional<std::vector<uint8_t>> owed_passwords,
                           std::function<void(const std::string&)> say)
    : file_(std::move(file)),
      passwords_path_(std::move(passwords_path)),
      owed_passwords_(std::move(owed_passwords)),
      say_(std::move(say)) {
  file_->DetachFromSequence();
}

ConfigWriter::~ConfigWriter() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The batches given are written first, then the file is closed there.
  if (base::MessagePumpLoop* loop = thread_.loop()) {
    loop->PostTask([this] {
      idle_timer_.Stop();
      share_timer_.Stop();
      file_->Close();
    });
  }
  thread_.Stop();
}

void ConfigWriter::Start() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  owner_ = base::IoMessageLoop::Current();
  if (!thread_.Start()) throw std::runtime_error("Cannot start the configuration's writer");
  thread_.loop()->PostTask([this] {
    file_->BeginWriting([this](const std::string& line) { Say(line); });
    // A log left by a server that did not stop is cut back too.
    idle_timer_.Start(kIdleCheckpointMs);
    if (file_->held_alone()) share_timer_.Start(kShareRetryMs);
  });
}

void ConfigWriter::Write(Batch batch, std::function<void(const Outcome&)> done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  base::IoMessageLoop* owner = base::IoMessageLoop::Current();
  thread_.loop()->PostTask(
      [this, owner, batch = std::move(batch), done = std::move(done)]() mutable {
        Outcome outcome = WriteNow(batch);
        if (owner)
          owner->PostTask([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
        // After the answer: a checkpoint holds up no request.
        if (file_->log_frames() >= frames_left_ + kLogBoundFrames) Checkpoint();
        idle_timer_.Start(kIdleCheckpointMs);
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

void ConfigWriter::Checkpoint() {
  bool whole = false;
  try {
    whole = file_->Checkpoint();
  } catch (const std::exception&) {
    // Tried again once idle; nothing of the log is lost meanwhile.
  }
  frames_left_ = file_->log_frames();
  if (whole) {
    told_held_ = false;
    idle_timer_.Stop();
  } else if (!told_held_ && frames_left_ >= kLogBoundFrames) {
    told_held_ = true;
    Say("A program reading " + file_->path() + " holds its write-ahead log back: " +
        file_->path() + "-wal has " + std::to_string(file_->log_bytes() / 1024) +
        " KB and grows with every change until the program lets go of the file");
  }
}

void ConfigWriter::OnIdle() {
  if (file_->log_bytes() == 0) {
    idle_timer_.Stop();
    return;
  }
  Checkpoint();
}

void ConfigWriter::OnShareRetry() {
  if (!file_->ShareWithReaders()) return;
  share_timer_.Stop();
  Say("The configuration is shared with other programs again");
}

void ConfigWriter::Say(std::string line) {
  if (owner_ && say_) owner_->PostTask([say = say_, line = std::move(line)] { say(line); });
}

}  // namespace server

// The configuration's writer: a thread of its own that owns
// "configuration.gb" (through its ConfigurationLoader) and writes
// "passw.dat", so that no commit, sync or lock held by another program
// reading the file ever holds up "Main". Batches are written one after
// another in the order given: the rows of a batch in one transaction,
// then, when the batch has them, the passwords, replaced whole. What a
// batch came to is handed back on the loop of the thread that gave it.
//
// The writer also keeps the file's write-ahead log short: it checkpoints
// the log once a second passes without a batch, and after a batch once the
// log has grown by kLogBoundFrames since the last checkpoint. A reader that
// holds the log back past that bound is told of in one line until a
// checkpoint goes through. A file held by the server alone (a full disk at
// start) is tried to be shared with other programs every few seconds.
//
// Thread contract: made, started, given batches and destroyed on one
// thread that runs a loop ("Main"); the loader and the writing are the
// writer thread's from Start on. The destructor lets every batch given be
// written (their outcomes are not delivered) and then ends the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/message_loop.h"
#include "common/base/sequence_checker.h"
#include "common/base/worker_thread.h"
#include "server/app/config/configuration_loader.h"

namespace server {

class ConfigWriter {
 public:
  // Frames of the log (of a page each) that a checkpoint is due after.
  static constexpr int64_t kLogBoundFrames = 1000;
  static constexpr uint32_t kIdleCheckpointMs = 1000;
  static constexpr uint32_t kShareRetryMs = 5000;

  struct Batch {
    std::vector<ConfigurationLoader::Change> changes;
    // "passw.dat" as it is to be, when the batch changes it.
    std::optional<std::vector<uint8_t>> passwords;
    // Written only when the batch before it was: given while another is
    // still being written, it was made on top of it.
    bool after_previous = false;
  };
  struct Outcome {
    // Empty when the rows are in the file; else why they are not.
    std::string failure;
    // Empty when the passwords (if any) are in their file; else why not.
    std::string passwords_failure;
    // Something of the start is still not in the file (ConfigurationLoader::
    // owes).
    bool owes = false;
  };

  // `passwords_path`: "passw.dat". `owed_passwords`: the passwords file as
  // the start left it in memory, written with the first batch (and with
  // every one after until it is). `say`: a line for the log, run on the
  // loop of the thread that starts the writer.
  ConfigWriter(std::unique_ptr<ConfigurationLoader> file, std::string passwords_path,
               std::optional<std::vector<uint8_t>> owed_passwords,
               std::function<void(const std::string&)> say);
  ~ConfigWriter();
  ConfigWriter(const ConfigWriter&) = delete;
  ConfigWriter& operator=(const ConfigWriter&) = delete;

  // Starts the thread, which opens the file for writing first
  // (ConfigurationLoader::BeginWriting); throws std::runtime_error when it
  // cannot. Nothing is written before.
  void Start();
  // Writes the batch on the thread; `done` then runs with the outcome on
  // this thread's loop.
  void Write(Batch batch, std::function<void(const Outcome&)> done);

 private:
  // On the writer's thread.
  Outcome WriteNow(Batch& batch);
  void Checkpoint();
  void OnIdle();
  void OnShareRetry();
  void Say(std::string line);

  std::unique_ptr<ConfigurationLoader> file_;
  const std::string passwords_path_;
  std::optional<std::vector<uint8_t>> owed_passwords_;  // the writer's
  bool previous_failed_ = false;                        // the writer's
  const std::function<void(const std::string&)> say_;
  base::IoMessageLoop* owner_ = nullptr;
  // The writer's: the log's frames that the last checkpoint left, and
  // whether a reader holding them was told of.
  int64_t frames_left_ = 0;
  bool told_held_ = false;
  base::MethodTimer<ConfigWriter> idle_timer_{this, &ConfigWriter::OnIdle};
  base::MethodTimer<ConfigWriter> share_timer_{this, &ConfigWriter::OnShareRetry};
  base::WorkerThread thread_{"Config writer"};

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace server

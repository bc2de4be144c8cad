// A log target that writes timestamped lines ("hh:mm:ss.mmm | text", local
// time, CR LF) to a file in its directory and starts a new file once the
// current one reaches its size limit. Files are named
// "<prefix>_<yyyymmdd>_<hhmmss>.log" after the local time they were opened;
// with each new file the oldest of this sink's files are deleted so that
// kept_files old ones remain (kept_files + 1 with the new one). Other files
// in the directory, also ones whose names begin with the same prefix, are
// left alone. The remover thread deletes them (file_remover.h): the writing
// thread never waits for a deletion, the destructor waits for all of them.
//
// A file is opened without waiting and written only when it is a regular
// file: a FIFO, a device or a link at its name is not opened (a FIFO would
// hold the open, or later a write, for good). Files are made and old ones
// deleted in the folder itself: a link put at the folder's name is not
// followed.
//
// Failures lose lines and raise nothing, and the sink keeps count: a sink
// is in trouble while no file could be opened (the folder is missing, a
// plain file, a link, read-only; a FIFO at the file's name) or since a write
// failed (the disk is full). A file the sink goes on from ends with a whole
// line: what a failed write put out of a line is cut off. The sink's lines
// are dropped meanwhile and counted, and with a line written once the retry
// period (SetLogFileRetryPeriod) has passed
// since its last try, or when Recover is called, it tries again: a closed
// sink to open a file, a failing one to write the line that tells how many
// lines were lost, which begins the sink's file again once it can be
// written. error() tells why it is in trouble. The first time a sink gets
// into trouble after writing (or at its first open), the handler set by
// SetLogFileTroubleHandler is called, and the lines lost by any sink add up
// until TakeLostLogLines.
//
// Lines written during a pass of the writing thread's message loop are held
// in memory and go out in one write when the pass ends (FlushLogFiles, which
// the first sink hooks to the end of every loop's pass: pass_end_hook.h), or
// sooner when the held lines fill the buffer; lines written outside a pass go
// out at once. A loop whose own run goes on to its next pass, at once or
// after a wait that something ready ended early (the answer to what it
// sent), keeps holding them, for 20 ms at most: they go out before a wait
// runs its time out, when its run ends, or at the first pass end 20 ms
// after the first of them was held. A crash writes out what is held before
// its report (the platform's crash flush hook). The size of the file is counted as lines are
// written, so rotation asks the file system nothing per line. Reading the
// wall clock costs more than the rest of a short line: lines written within
// one pass and one tick of the coarse clock (a few ms) are stamped with the
// reading made for the first of them, and lines handed down together (Lines,
// WriteLines, WriteComposed) with one reading; a clock given by a test is
// read for every line.
//
// Thread contract: any thread; a lock of its own keeps lines whole. A chain
// leading to it still belongs to one thread (see logging.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/base/file_time.h"
#include "common/base/logging.h"

namespace base {

class IoMessageLoop;

class FileLogSink : public LogTarget {
 public:
  using Clock = std::function<FileTime()>;

  // The moment of a run of lines written under one hold of the lock, and
  // how they go out.
  struct Run {
    FileTime now = 0;
    char stamp[15] = {};   // "hh:mm:ss.mmm | " of now
    bool each_line = false;  // the clock is read for every line
    bool held = false;       // a pass runs, whose end writes the lines out
  };

  // No file is open until OpenNewFile. The clock gives the moments that name
  // the files and stamp the lines.
  FileLogSink(std::string directory, std::string prefix, unsigned kept_files,
              uint64_t size_limit, Clock clock = FileTimeNow);
  ~FileLogSink() override;

  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  bool is_open() const { return fd_.load(std::memory_order_relaxed) >= 0; }
  // No file could be opened, or the last write failed (see the file
  // comment).
  bool in_trouble() const { return trouble_.load(std::memory_order_relaxed); }
  const std::string& directory() const { return directory_; }
  // Why the sink is in trouble: the system's text, or the file's name and
  // what it is; empty while it writes.
  std::string error();
  // A new try, now, for a sink in trouble: a closed one opens a file, a
  // failing one writes the line that tells how many lines were lost.
  // Whether the sink writes now. The first file the sink opens begins with
  // the header when the sink was opened by OpenFirstFile.
  bool Recover();
  // The first file, begun with the header (version, local time, computer
  // name, program path); when it cannot be created, the first file a later
  // try opens gets the header.
  void OpenFirstFile();
  // The path of the open file; empty while none is open.
  const std::string& file_path() const { return file_path_; }

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));
  void WriteLine(std::string_view text) override;
  // One line of two parts, `lead` then `text`, as WriteLine of the two
  // joined: a caller that puts its own prefix before every line hands it
  // over without joining them first.
  void WriteLine(std::string_view lead, std::string_view text);
  void WriteLines(std::span<const std::string_view> lines) override;
  // Each line put together where it is held (or, longer than what the sink
  // holds, apart) under one hold of the lock.
  void WriteComposed(std::string_view lead, size_t count, const LineComposer& compose) override;

  // Lines added under one hold of the sink's lock, as WriteLine(lead, text)
  // of each: a writer of many lines at once takes the lock once for them.
  // The lines are one run: the clock is read once for them all (a clock
  // given by a test: for every line), and lines written outside a pass go
  // out when the run ends. Nothing else may be written to the sink from the
  // thread while it lives.
  class Lines {
   public:
    explicit Lines(FileLogSink* sink)
        : sink_(sink), ready_(sink->ReadyToWrite()), hold_(sink->lock_), run_(sink->StartRun()) {}
    ~Lines() { sink_->EndRun(run_); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    void Add(std::string_view lead, std::string_view text) {
      sink_->AppendLine(&run_, lead, text);
    }
    // `count` lines, each `lead` followed by what `compose` puts for it.
    void Compose(std::string_view lead, size_t count, const LineComposer& compose) {
      for (size_t i = 0; i < count; ++i) sink_->PutLine(&run_, lead, compose, i);
    }

   private:
    FileLogSink* const sink_;
    // A sink in trouble tried again, when it is due, before the lock is
    // taken; its lines are counted as lost all the same.
    [[maybe_unused]] const bool ready_;
    const std::lock_guard<std::mutex> hold_;
    Run run_;
  };

  // Writes out the lines held back.
  void Flush();

  // Closes the current file, opens (or appends to) the file named after
  // now and has the oldest files of this sink deleted. When that name is
  // the current file's own (a second rotation within one second), the
  // current file simply stays open.
  void OpenNewFile();

  // Deletes the oldest files of this sink beyond kept_files, at once on
  // this thread.
  void DeleteOldFiles();

  // "<prefix>_<year><mm><dd>_<hh><mm><ss>.log" of the local time given.
  std::string MakeFileName(const TimeFields& local_time) const;

  // The bytes held back at most; a longer line is written by itself. A busy
  // run's lines go out in blocks of this size: a write costs the kernel far
  // more per call than per byte below it, while much larger blocks (of a
  // buffer the allocator maps on its own) were copied slower by the kernel.
  static constexpr size_t kHeldCapacity = 64 * 1024;

 private:
  friend void WriteHeldLogLinesOnCrash();

  // Whether lines written now go out: the sink writes, or it was in
  // trouble and the try that was due (once the retry period has passed
  // since the last) ended it.
  bool ReadyToWrite();
  void WriteHeader();
  // Lines that did not reach the file: this sink's count and the process's.
  void CountLost(uint64_t lines);
  // The caller holds lock_ in the ones below.
  // The bytes out to the file; on a failure the lines not written whole
  // are counted as lost and the sink is in trouble. Whether all went out.
  bool WriteOut(int fd, const char* data, size_t size);
  // `written` bytes of `data` went out: notes the part of a line they
  // leave at the end of the file.
  void NoteWritten(const char* data, size_t written);
  // The sink cannot write, for the reason given.
  void EnterTrouble(std::string why);
  // Ends the trouble of a sink with a file open: writes the line that tells
  // the lines lost, when any (after a line end when a failed write left a
  // part of a line). False, still in trouble, when it cannot be written.
  bool EndTrouble();

  // The moment that stamps a line written now (see the file comment).
  FileTime LineTime(const IoMessageLoop* loop);
  Run StartRun();
  // One line as a run of its own.
  void AppendLine(std::string_view lead, std::string_view text);
  // The stamp of `now` into the run.
  void StampRun(Run* run);
  void AppendLine(Run* run, std::string_view lead, std::string_view text);
  // Line `index` of the composer, after the lead.
  void PutLine(Run* run, std::string_view lead, const LineComposer& compose, size_t index);
  void EndRun(const Run& run);
  void FlushLocked();
  void OpenNewFileLocked();
  void Close();
  // Signal handler only: writes what is held, taking no lock.
  void WriteHeldOnCrash();

  const std::string directory_;
  const std::string prefix_;
  const unsigned kept_files_;
  const uint64_t size_limit_;
  const Clock clock_;
  const bool wall_clock_;  // clock_ is FileTimeNow

  // The last wall clock reading, and the loop, pass and coarse tick it was
  // made in.
  FileTime reading_ = 0;
  const IoMessageLoop* reading_loop_ = nullptr;
  uint64_t reading_pass_ = 0;
  FileTime reading_tick_ = 0;

  std::mutex lock_;
  std::atomic<int> fd_{-1};
  std::string file_path_;
  std::string error_;
  std::atomic<bool> trouble_{false};
  // The trouble handler was called for the trouble the sink is in.
  bool trouble_told_ = false;
  // The bytes of a part of a line that a failed write left at the end of
  // the file: closed with a line end when the sink writes again, cut off
  // when it goes on to the next file.
  size_t torn_size_ = 0;
  // Lines lost since the sink last wrote the line that tells them.
  std::atomic<uint64_t> lost_lines_{0};
  bool header_due_ = false;  // the next file opened begins with the header
  // The earliest moment (Ticks nanoseconds) of the next try while in
  // trouble; none before a first try failed.
  std::atomic<int64_t> next_retry_{INT64_MAX};
  // The second the open file was named after: no second rotation is tried
  // within it.
  int64_t opened_second_ = -1;
  // The bytes in the file, written or held.
  uint64_t file_size_ = 0;

  // Never reallocated, so that the crash handler can read it.
  const std::unique_ptr<char[]> held_;
  std::atomic<size_t> held_size_{0};

  // "hh:mm:ss." of the second of the last line (local time).
  int64_t stamp_second_ = -1;
  char stamp_[9] = {};

  int slot_ = -1;  // place among the sinks that hold lines; -1: writes at once
};

// How long a closed sink waits between tries to open a file (10000 ms
// unless set). Any thread.
void SetLogFileRetryPeriod(int64_t milliseconds);
int64_t LogFileRetryPeriod();

// Called, on the thread that met it, when a sink gets into trouble (see
// FileLogSink); null for none. It runs under the sink's lock, so it must not
// log to a file: post a task, set a flag. Any thread; a handler being
// called is done before this returns.
void SetLogFileTroubleHandler(std::function<void()> handler);

// Calls `visit` for every sink of the process, under a lock that keeps
// them alive (a sink made or destroyed meanwhile waits). Any thread.
void ForEachLogFileSink(const std::function<void(FileLogSink&)>& visit);

// The lines lost by all sinks since the last call. Any thread.
uint64_t TakeLostLogLines();

// Writes out the lines every sink holds. Any thread; after each pass of a
// message loop in which its thread held lines, the loop calls it (the
// pass-end hook).
void FlushLogFiles();

// A sink for the named part of the program: files in the folder "logs" of
// the data folder, 10 old files kept, 204800 bytes each, opened at once and
// begun with a header (OpenFirstFile).
// The clock is there for tests.
std::unique_ptr<FileLogSink> CreateFileLogSink(std::string_view name,
                                               FileLogSink::Clock clock = FileTimeNow);

}  // namespace base

// A log target that writes timestamped lines ("hh:mm:ss.mmm | text", local
// time, CR LF) to a file in its directory and starts a new file once the
// current one reaches its size limit. Files are named
// "<prefix>_<yyyymmdd>_<hhmmss>.log" after the local time they were opened;
// before each new file the oldest of this sink's files are deleted so that
// kept_files old ones remain (kept_files + 1 with the new one). Other files
// in the directory, also ones whose names begin with the same prefix, are
// left alone.
//
// Failures lose lines and raise nothing: a file that cannot be created leaves
// the sink closed for good, and a line that cannot be written is dropped.
//
// Thread contract: no lock; the sink belongs to the thread that owns its
// chain (see logging.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/file_time.h"
#include "common/base/logging.h"

namespace base {

class FileLogSink : public LogTarget {
 public:
  using Clock = std::function<FileTime()>;

  // No file is open until OpenNewFile. The clock gives the moments that name
  // the files and stamp the lines.
  FileLogSink(std::string directory, std::string prefix, unsigned kept_files,
              uint64_t size_limit, Clock clock = FileTimeNow);
  ~FileLogSink() override;

  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The path of the open file; empty while none is open.
  const std::string& file_path() const { return file_path_; }

  void Write(const char* text) override;
  void WriteV(const char* format, va_list args) override
      __attribute__((format(printf, 2, 0)));

  // Closes the current file, deletes the oldest files of this sink and
  // opens (or appends to) the file named after now. When that name is the
  // current file's own (a second rotation within one second), the current
  // file simply stays open.
  void OpenNewFile();

  // Deletes the oldest files of this sink beyond kept_files.
  void DeleteOldFiles();

  // "<prefix>_<year><mm><dd>_<hh><mm><ss>.log" of the local time given.
  std::string MakeFileName(const TimeFields& local_time) const;

 private:
  bool IsOwnFileName(std::string_view name) const;
  void WriteBytes(std::string_view line);
  void Close();

  const std::string directory_;
  const std::string prefix_;
  const unsigned kept_files_;
  const uint64_t size_limit_;
  const Clock clock_;

  int fd_ = -1;
  std::string file_path_;
};

// A sink for the named part of the program: files in the folder "logs" of
// the data folder, 10 old files kept, 204800 bytes each, opened at once and
// begun with a header (version, local time, computer name, program path).
// The clock is there for tests.
std::unique_ptr<FileLogSink> CreateFileLogSink(std::string_view name,
                                               FileLogSink::Clock clock = FileTimeNow);

}  // namespace base

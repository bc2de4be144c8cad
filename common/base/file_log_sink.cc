#include "common/base/file_log_sink.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/string_util.h"
#include "common/base/version.h"

namespace base {

namespace {

constexpr unsigned kDefaultKeptFiles = 10;
constexpr uint64_t kDefaultSizeLimit = 204800;
constexpr char kHeaderRule[] = "======================================================";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

}  // namespace

FileLogSink::FileLogSink(std::string directory, std::string prefix,
                         unsigned kept_files, uint64_t size_limit, Clock clock)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      kept_files_(kept_files),
      size_limit_(size_limit),
      clock_(std::move(clock)) {}

FileLogSink::~FileLogSink() {
  Close();
}

void FileLogSink::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  file_path_.clear();
}

void FileLogSink::Write(const char* text) {
  if (fd_ < 0)
    return;
  const TimeFields t = FileTimeToLocalTimeFields(clock_());
  std::string line = StringPrintf("%02d:%02d:%02d.%03d | ", t.hour, t.minute,
                                  t.second, t.millisecond);
  line.append(text);
  line.append("\r\n");
  WriteBytes(line);
}

void FileLogSink::WriteV(const char* format, va_list args) {
  if (fd_ < 0)
    return;
  Write(StringPrintfV(format, args).c_str());
}

void FileLogSink::WriteBytes(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = write(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;  // The line is lost.
    }
    line.remove_prefix(static_cast<size_t>(written));
  }

  uint64_t size = 0;
  struct stat st;
  if (fstat(fd_, &st) == 0) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    LogMessage(4).Append("Check failed ok. ").Append("Can't get file size");
  }
  if (size >= size_limit_)
    OpenNewFile();
}

void FileLogSink::OpenNewFile() {
  const std::string name = MakeFileName(FileTimeToLocalTimeFields(clock_()));
  const std::string path = JoinPath(directory_, name);
  // A file that fills up within the second it was opened would otherwise be
  // "rotated" into itself on every line.
  if (fd_ >= 0 && path == file_path_)
    return;

  Close();
  DeleteOldFiles();
  mkdir(directory_.c_str(), 0755);  // Usually there already.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ >= 0)
    file_path_ = path;
}

bool FileLogSink::IsOwnFileName(std::string_view name) const {
  // prefix "_" <year><mm><dd> "_" <hh><mm><ss> ".log"; the year is written
  // unpadded, so the date has at least five digits.
  if (name.size() < prefix_.size() || name.substr(0, prefix_.size()) != prefix_)
    return false;
  name.remove_prefix(prefix_.size());
  constexpr std::string_view kExtension = ".log";
  if (name.size() < 1 + 5 + 1 + 6 + kExtension.size() || name[0] != '_' ||
      name.substr(name.size() - kExtension.size()) != kExtension) {
    return false;
  }
  name = name.substr(1, name.size() - 1 - kExtension.size());
  const size_t separator = name.find('_');
  if (separator == std::string_view::npos)
    return false;
  const std::string_view date = name.substr(0, separator);
  const std::string_view time = name.substr(separator + 1);
  return date.size() >= 5 && AllDigits(date) && time.size() == 6 && AllDigits(time);
}

void FileLogSink::DeleteOldFiles() {
  if (kept_files_ == 0)
    return;
  DIR* dir = opendir(directory_.c_str());
  if (dir == nullptr)
    return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (IsOwnFileName(entry->d_name))
      names.emplace_back(entry->d_name);
  }
  if (names.size() > kept_files_) {
    // The date and time in the names make their character order their age
    // order.
    std::sort(names.begin(), names.end());
    const size_t excess = names.size() - kept_files_;
    for (size_t i = 0; i < excess; ++i)
      unlinkat(dirfd(dir), names[i].c_str(), 0);
  }
  closedir(dir);
}

std::string FileLogSink::MakeFileName(const TimeFields& t) const {
  return StringPrintf("%s_%d%02d%02d_%02d%02d%02d.log", prefix_.c_str(), t.year,
                      t.month, t.day, t.hour, t.minute, t.second);
}

std::unique_ptr<FileLogSink> CreateFileLogSink(std::string_view name,
                                               FileLogSink::Clock clock) {
  auto sink = std::make_unique<FileLogSink>(ModuleRelativePath("logs"),
                                            std::string(name), kDefaultKeptFiles,
                                            kDefaultSizeLimit, clock);
  sink->OpenNewFile();

  char host[HOST_NAME_MAX + 1] = {};
  const bool have_host = gethostname(host, sizeof(host) - 1) == 0;
  const TimeFields t = FileTimeToLocalTimeFields(clock());

  sink->Write(kHeaderRule);
  sink->Printf("Version: %u.%u.%u", kVersionMajor, kVersionMinor, kVersionBuild);
  sink->Printf("Local time: %02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year,
               t.hour, t.minute, t.second);
  sink->Printf("Computer name: %s", have_host ? host : "(Error)");
  sink->Printf("Path: %s", GetModuleFilePath().c_str());
  sink->Write(kHeaderRule);
  return sink;
}

}  // namespace base

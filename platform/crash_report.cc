/*
 * Two ways lead to the single report: OnFault for a signal and OnTerminate for std::terminate.
 * Each tries to claim g_crashed, and the winner restores the terminal, runs the flush hook and
 * calls WriteReport. OnTerminate then aborts, and that SIGABRT passes through OnFault, which finds
 * the flag set and only lets the default action end the process. InstallCrashReporter must run
 * first, because it fills the static folder, prefix and time offset that the report is built from.
 */
#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/terminal.h"

namespace platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// Everything the handler needs is prepared at install time: it may call only
// async-signal-safe functions.
char g_folder[4096];
char g_prefix[64];
// Seconds east of UTC, read at install because localtime_r is not async-signal-safe.
long g_utc_offset = 0;
std::atomic<bool> g_crashed{false};
const char* g_terminate_reason = nullptr;
std::atomic<void (*)()> g_flush_hook{nullptr};

// The hook is loaded once, so a store of null from another thread cannot come between the test and
// the call.
void RunFlushHook() {
  if (void (*hook)() = g_flush_hook.load()) hook();
}

// Small async-signal-safe text building.
struct Text {
  char data[512];
  size_t size = 0;
  void Add(const char* s) {
    while (*s && size < sizeof data - 1) data[size++] = *s++;
    data[size] = '\0';
  }
  // Digits come out lowest first, are padded with zeros and then copied in reverse: 5 with
  // min_digits 2 is stored as 5, 0 and added as 05. The do loop gives zero its one digit.
  void AddNumber(unsigned long long value, int base = 10, int min_digits = 1) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && n < 32);
    while (n < min_digits && n < 32) digits[n++] = '0';
    while (n > 0 && size < sizeof data - 1) data[size++] = digits[--n];
    data[size] = '\0';
  }
};

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const Text& text) { WriteAll(fd, text.data, text.size); }

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long days, int* year, int* month, int* day) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. Day 11016 becomes
  // 730484: era 4, doe 146096, yoe 399, doy 365, mp 11. That gives day 29 and month 2, and since
  // January and February belong to the next civil year, 1999 becomes 2000.
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (*month <= 2));
}

void BuildName(Text* name, const char* prefix, long long unix_seconds, long offset) {
  long long local = unix_seconds + offset;
  // Rounds down for times before 1970 too: -1 gives day -1 and second 86399, that is 23:59:59,
  // where plain division would give day 0 and a negative second.
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long long second_of_day = local - days * 86400;
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  name->Add(prefix);
  name->Add("_");
  name->AddNumber(static_cast<unsigned long long>(year), 10, 4);
  name->AddNumber(static_cast<unsigned long long>(month), 10, 2);
  name->AddNumber(static_cast<unsigned long long>(day), 10, 2);
  name->Add("_");
  name->AddNumber(static_cast<unsigned long long>(second_of_day / 3600), 10, 2);
  name->AddNumber(static_cast<unsigned long long>(second_of_day / 60 % 60), 10, 2);
  name->AddNumber(static_cast<unsigned long long>(second_of_day % 60), 10, 2);
  name->Add(".dmp");
}

void CopyFile(const char* path, int out) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0) WriteAll(out, buffer, static_cast<size_t>(n));
  close(in);
}

void WriteReport(int signal, const siginfo_t* info) {
  mkdir(g_folder, 0755);
  Text path;
  path.Add(g_folder);
  path.Add("/");
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  BuildName(&path, g_prefix, now.tv_sec, g_utc_offset);
  int fd = open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;

  Text head;
  head.Add("signal ");
  head.AddNumber(static_cast<unsigned long long>(signal));
  head.Add(" (");
  head.Add(sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
  head.Add(")\n");
  if (info) {
    head.Add("code ");
    // si_code is negative for a signal sent by tgkill, so the cast prints -6 as 4294967290.
    head.AddNumber(static_cast<unsigned long long>(static_cast<unsigned>(info->si_code)));
    head.Add("\naddress 0x");
    head.AddNumber(reinterpret_cast<uintptr_t>(info->si_addr), 16);
    head.Add("\n");
  }
  head.Add("thread ");
  head.AddNumber(static_cast<unsigned long long>(syscall(SYS_gettid)));
  head.Add("\n");
  if (g_terminate_reason) {
    head.Add("reason ");
    head.Add(g_terminate_reason);
    head.Add("\n");
  }
  // Written before the backtrace, so that a fault while unwinding still leaves the signal details
  // in the file.
  WriteText(fd, head);

  WriteAll(fd, "\nbacktrace:\n", 12);
  void* frames[128];
  int count = backtrace(frames, 128);
  backtrace_symbols_fd(frames, count, fd);

  WriteAll(fd, "\nmemory map:\n", 13);
  CopyFile("/proc/self/maps", fd);
  close(fd);
}

void OnFault(int signal, siginfo_t* info, void*) {
  if (!g_crashed.exchange(true)) {
    Terminal::RestoreAfterCrash();
    RunFlushHook();
    WriteReport(signal, info);
  }
  // Default action: a fault re-executes the faulting instruction on return;
  // a sent signal is pending again and delivered when the handler returns.
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void OnTerminate() {
  // Static memory starts zeroed, so the 255 bytes that strncpy may fill stay terminated. After the
  // 16 characters of the prefix, 239 remain for the message.
  static char reason[256];
  const char* text = "std::terminate";
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::strncpy(reason, "std::terminate: ", sizeof reason - 1);
      std::strncat(reason, e.what(), sizeof reason - std::strlen(reason) - 1);
      text = reason;
    } catch (...) {
      text = "std::terminate: unknown exception";
    }
  }
  g_terminate_reason = text;
  if (!g_crashed.exchange(true)) {
    Terminal::RestoreAfterCrash();
    RunFlushHook();
    WriteReport(SIGABRT, nullptr);
  }
  std::abort();
}

struct AltStack {
  std::unique_ptr<char[]> memory;
  // The destructor body runs before the member is destroyed, so the stack is disabled while its
  // memory still exists; otherwise a signal late in the thread's exit could run on freed memory.
  ~AltStack() {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
};

}  // namespace

std::string CrashReportName(const std::string& prefix, long long unix_seconds,
                            long utc_offset_seconds) {
  Text name;
  BuildName(&name, prefix.c_str(), unix_seconds, utc_offset_seconds);
  return name.data;
}

void UseCrashStackOnThisThread() {
  thread_local AltStack stack;
  if (stack.memory) return;
  constexpr size_t kSize = 64 * 1024;
  stack.memory.reset(new char[kSize]);
  stack_t alt{};
  alt.ss_sp = stack.memory.get();
  alt.ss_size = kSize;
  sigaltstack(&alt, nullptr);
}

void SetCrashFlushHook(void (*hook)()) { g_flush_hook.store(hook); }

void InstallCrashReporter(const std::string& folder, const std::string& prefix) {
  // The last byte of each static array is not written here and stays zero, so a longer folder or
  // prefix is cut but still terminated.
  std::strncpy(g_folder, folder.c_str(), sizeof g_folder - 1);
  std::strncpy(g_prefix, prefix.c_str(), sizeof g_prefix - 1);
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  g_utc_offset = local.tm_gmtoff;
  // The first backtrace loads the unwinder, which allocates; do it now.
  void* frame;
  backtrace(&frame, 1);

  UseCrashStackOnThisThread();
  for (int signal : kFaultSignals) {
    struct sigaction action{};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Only the signal being handled is blocked. A different fault during the report enters OnFault
    // again, finds g_crashed set and ends the process.
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  std::set_terminate(OnTerminate);
}

}  // namespace platform

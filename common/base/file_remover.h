// Deletes the oldest of a log sink's files on a thread of its own, so that
// the thread writing the lines never waits for the file system: freeing a
// file of a few hundred MB takes it tens of ms.
//
// A request carries what it needs by value (folder, prefix, how many old
// files to keep, the name of the file just opened), so it never refers to
// the sink that made it and may outlive it. Requests are carried out one at
// a time in the order made; per folder and prefix one waits at most, as a
// newer request deletes all that an older one not yet begun would. The
// thread starts with the first request and runs until the process ends.
// Where it cannot start, and in a child of fork (which has none of its
// parent's threads, and whose copy of the queue's lock a parent's thread
// may have held at the fork), a request is carried out at once on the
// caller's thread; the child leaves its parent's requests to the parent.
//
// A sink waits for its requests when it is destroyed, so that a normal stop
// leaves the right count. A request still pending when the process ends
// otherwise is dropped with the thread; the files it left are deleted with
// the next start's first file.
//
// Thread contract: any thread. DeleteOldLogFilesLater never waits for a
// deletion (only for the short hold of the queue's lock).
#pragma once

#include <string>
#include <string_view>

namespace base {

struct OldLogFiles {
  // Only the folder of that name itself: a link there is not followed.
  std::string directory;
  // The files are the regular files "<prefix>_<yyyymmdd>_<hhmmss>.log";
  // others (a FIFO or a link of such a name too) are left alone.
  std::string prefix;
  // Old files kept besides `current`; 0 keeps them all.
  unsigned kept = 0;
  // The name of the file just opened, never deleted; it and the files newer
  // than it stay besides `kept` older ones. Empty when none is open.
  std::string current;
};

// Whether `name` is "<prefix>_<yyyymmdd>_<hhmmss>.log" (the year unpadded).
bool IsLogFileName(std::string_view name, std::string_view prefix);

// Deletes the oldest of the files beyond `kept`, at once on this thread.
void DeleteOldLogFiles(const OldLogFiles& files);

// Hands the deletion to the remover thread.
void DeleteOldLogFilesLater(OldLogFiles files);

// Waits until the requests made so far for these files are carried out.
void WaitForOldLogFilesDeleted(std::string_view directory, std::string_view prefix);

// For tests: while held, the remover thread begins no request; while
// `thread_fails` is set, requests are carried out at once as when the
// thread cannot start.
void HoldLogFileRemoverForTesting(bool held);
void FailLogFileRemoverThreadForTesting(bool thread_fails);

}  // namespace base

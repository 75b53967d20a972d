// How fmuhost's process ends, whatever ends it: the folders it unpacked
// archives into are removed first, and stdout keeps whole rows (output.h).
// Everything here that depends on the operating system (signals, crash
// handlers, removing a folder where no allocation is allowed) lives in
// process_posix.cpp; the rest of fmuhost calls only these functions.
#pragma once

#include <string>

namespace fmuhost {

// ---- Folders removed however the process ends --------------------------------
// A folder on this list is removed by a signal or a crash before the process
// ends.  At most maxRememberedFolders at a time.
inline constexpr int maxRememberedFolders = 16;

// Puts the absolute folder `path` on the list; throws std::runtime_error when
// the list is full or the path too long.
void rememberFolder(const std::string &path);
// Takes `path` off the list (once removed by its owner).
void forgetFolder(const std::string &path);
// Removes every folder on the list, with everything in it.  Safe in a signal
// handler: it allocates nothing and takes no lock.
void removeRememberedFolders();

// Held while anything is made, written or removed inside a folder on the
// list.  The thread that ends the process on a signal takes it before it
// removes the folders and keeps it until the process has ended, so that no
// folder is half made or made again behind its back.  Hold it for one short
// change at a time (one write of an unpacked entry): a signal then ends the
// process within a fraction of a second, also in the middle of a large entry.
class FolderChange {
public:
  FolderChange();
  ~FolderChange();
  FolderChange(const FolderChange &) = delete;
  FolderChange &operator=(const FolderChange &) = delete;
};

// ---- Signals -----------------------------------------------------------------
// From now on every signal that can be caught and whose default action ends
// the process (and that the parent did not set to be ignored) removes the
// folders on the list and then ends the process by the same signal, so that
// its parent sees the usual status.  A crash (a fault, an abort) is served
// in the thread that crashes, by a handler that calls only functions allowed
// there, and the crash's status is kept; every other such signal is blocked
// in every thread and taken by a thread of its own, which first lets a write
// to the output end (holdOutputUntilExit in output.h).
//
// Two signals end the process otherwise:
// - SIGXFSZ, which a file-size limit sends: the run ends with exit status 1
//   and a message (a write that the limit stops fails with "File too large",
//   and the run ends as for any failed write);
// - SIGPIPE is ignored: a write to a pipe whose reader has gone fails with
//   EPIPE, and the run unwinds and removes its folder before endByBrokenPipe
//   ends the process.
//
// Call once, from main, before any other thread is started.
void takeOverEndingSignals();

// Whether a broken pipe ends the process by SIGPIPE: true unless the parent
// had SIGPIPE ignored (then a broken pipe is a failed write like any other).
bool brokenPipeEndsTheProcess();
// Ends the process by SIGPIPE, as a write to a broken pipe would have ended
// it; returns only when brokenPipeEndsTheProcess() is false.
void endByBrokenPipe();

} // namespace fmuhost

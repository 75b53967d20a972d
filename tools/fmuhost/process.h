// How fmuhost's process ends, whatever ends it: the folders it unpacked
// archives into are removed first, and stdout keeps whole rows (output.h).
// Everything here that depends on the operating system (signals and console
// events, crash handlers, removing a folder where no allocation is allowed)
// lives in process_posix.cpp and process_win32.cpp; the rest of fmuhost calls
// only these functions.
#pragma once

#include <filesystem>

namespace fmuhost {

// ---- The standard streams -------------------------------------------------------
// Called first in main: stdout and stderr take bytes as they are, so rows
// and messages end with '\n' alone on every system (Windows would make it
// "\r\n"), and names read from the command line and the environment convert
// to the system's file names (on Windows through the system's code page).
void setUpStandardStreams();

// ---- Folders removed however the process ends --------------------------------
// A folder on this list is removed by a signal, a console event or a crash
// before the process ends.  At most maxRememberedFolders at a time.
inline constexpr int maxRememberedFolders = 16;

// Makes a new folder named fmuhost.XXXXXX (six random letters and digits)
// under the temporary folder and puts it on the list; returns its absolute
// path.  The temporary folder is the one the environment names (TMPDIR on
// POSIX systems; TMP, else TEMP on Windows), else the system's own (/tmp; on
// Windows the one GetTempPath gives).  Throws std::runtime_error naming the
// variable with its value ("TMPDIR=/x"), or the system's folder, and the
// reason when no folder can be made there, or when the list is full.
std::filesystem::path makeRememberedFolder();
// Takes `path` off the list (once removed by its owner).
void forgetFolder(const std::filesystem::path &path);

// A unit's library loaded from a folder on the list (the system's handle of
// it).  Where a loaded library's file cannot be removed (Windows), an ending
// that cannot wait for the run to unload it takes the library out of the
// process first; the process then ends without running anything of it.
void rememberLoadedLibrary(void *handle);
void forgetLoadedLibrary(void *handle);

// Held while anything is made, written or removed inside a folder on the
// list.  The thread that ends the process on a signal or console event takes
// it before it removes the folders and keeps it until the process has ended,
// so that no folder is half made or made again behind its back.  Hold it for
// one short change at a time (one write of an unpacked entry): an ending
// then comes within a fraction of a second, also in the middle of a large
// entry.
class FolderChange {
public:
  FolderChange();
  ~FolderChange();
  FolderChange(const FolderChange &) = delete;
  FolderChange &operator=(const FolderChange &) = delete;
};

// Held while a block of rows is written to the output (output.h).  The
// thread that ends the process takes it too, waiting at most a second: a
// write under way ends first, unless it waits for a reader who does not
// read, and no other starts.
class OutputWrite {
public:
  OutputWrite();
  ~OutputWrite();
  OutputWrite(const OutputWrite &) = delete;
  OutputWrite &operator=(const OutputWrite &) = delete;
};

// Removes every folder on the list and ends the process at once with exit
// status `status`: no exit handlers run, and no library's own ending either
// (a library loaded from a folder may have been taken out of the process).
// For an end that comes from inside the unit (exit()).
[[noreturn]] void endAfterRemovingFolders(int status);

// ---- Signals and console events ------------------------------------------------
// From now on whatever ends the process and can be caught removes the
// folders on the list first.
//
// POSIX: every signal that can be caught and whose default action ends the
// process (and that the parent did not set to be ignored) removes the
// folders and then ends the process by the same signal, so that its parent
// sees the usual status.  A crash (a fault, an abort) is served in the
// thread that crashes, by a handler that calls only functions allowed
// there, and the crash's status is kept; every other such signal is blocked
// in every thread and taken by a thread of its own, which first lets a write
// to the output end (OutputWrite).  Two signals end the process otherwise:
// - SIGXFSZ, which a file-size limit sends: the run ends with exit status 1
//   and a message (a write that the limit stops fails with "File too large",
//   and the run ends as for any failed write);
// - SIGPIPE is ignored: a write to a pipe whose reader has gone fails with
//   EPIPE, and the run unwinds and removes its folder before endByBrokenPipe
//   ends the process.
//
// Windows: the console's events (Ctrl-C, Ctrl-Break, the console closed, the
// user logging off, the system shutting down) end the process with the
// status the system's own handler gives them, STATUS_CONTROL_C_EXIT; a
// crash (an exception that nothing handles) with the exception's code, and
// abort() with 3, as without fmuhost's handlers.  A thread of its own does
// the ending: it stops the thread that runs the unit, takes the unit's
// library out of the process and removes the folders.
//
// Call once, from main, before any other thread is started.
void takeOverEndingSignals();

// The status of the ending by a broken pipe that runFmu returns (simulate.h),
// a status no other ending gives.
extern const int brokenPipeStatus;
// Whether a broken pipe ends the process by SIGPIPE: true unless the parent
// had SIGPIPE ignored (then a broken pipe is a failed write like any other);
// always false on Windows, which has no such signal.
bool brokenPipeEndsTheProcess();
// Ends the process by SIGPIPE, as a write to a broken pipe would have ended
// it; returns only when brokenPipeEndsTheProcess() is false.
void endByBrokenPipe();

// ---- For fmuhost --help ---------------------------------------------------------
// The line of the help that names the temporary folder ("(TMPDIR, else
// /tmp)"), and the lines of the exit statuses that describe the endings of
// this system.
extern const char temporaryFolderHelp[];
extern const char endingsHelp[];

} // namespace fmuhost

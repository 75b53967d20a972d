// The Windows side of process.h: the list of folders and of the libraries
// loaded from them, their removal with system calls only, and the endings
// that can be caught: the console's events, crashes and abort().
//
// Windows keeps a loaded DLL's file from being removed, and an open file's
// too.  So the ending is done by a thread of its own, made at the start:
// the thread that runs the unit is stopped first, the unit's DLL is taken
// out of the process (its view unmapped, nothing of it run), the folders are
// removed, and the process is ended with TerminateProcess, which runs no
// library's detach (the DLL's would run in memory that is gone).  A watch
// ends the process a few seconds later should the ending itself not end.  The files
// inside a folder are open only within a FolderChange (archive.cpp), which
// the ending thread waits for.
#include "tools/fmuhost/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

#include "tools/fmuhost/system.h"
#include "tools/fmuhost/system_win32.h"

namespace fmuhost {

namespace fs = std::filesystem;

// Windows has no SIGPIPE: a broken pipe is a failed write, and runFmu never
// returns this.
const int brokenPipeStatus = -1;

const char temporaryFolderHelp[] =
    "         temporary folder (TMP, else TEMP) that cannot take it is named with\n";
const char endingsHelp[] =
    "  3      abort() was called (by the unit)\n"
    "  0xC000013A  STATUS_CONTROL_C_EXIT, a console event: Ctrl-C, Ctrl-Break, the console\n"
    "         closed, the user logging off, the system shutting down; also while the\n"
    "         archive is unpacked\n"
    "  other  the code of the exception that crashed the unit (0xC0000005 an access\n"
    "         violation, 0xC00000FD a stack overflow, ...)\n"
    "         Either way the unpacked archive is removed first, and stdout holds whole\n"
    "         rows only (see the README for a pipe); a process ended from outside\n"
    "         (TerminateProcess, taskkill /F) leaves it behind\n";

namespace {

// ---- The lists ------------------------------------------------------------------
// Fixed slots that the ending thread reads without a lock: a slot's path is
// written while its state is `filling` and read only while it is `live`.
// Paths are kept with the "\\?\" prefix, so that no length limit of the
// system's older functions stops their removal.
constexpr std::size_t maxPath = 32768;
enum SlotState : int { empty, filling, live };
struct FolderSlot {
  std::atomic<int> state{empty};
  wchar_t path[4096];
};
FolderSlot folderSlots[maxRememberedFolders];
std::atomic<HMODULE> librarySlots[maxRememberedFolders];

// Held by FolderChange and OutputWrite; the ending thread takes them and
// keeps them.  Kernel mutexes, as the ending thread waits on them with a
// time limit.
const HANDLE foldersMutex = CreateMutexW(nullptr, FALSE, nullptr);
const HANDLE outputMutex = CreateMutexW(nullptr, FALSE, nullptr);

// ---- Removal with system calls only --------------------------------------------
// The entry being removed is built up in one buffer (only one thread
// removes: the one that ends the process): no allocation of the C runtime,
// whose heap a crash may have left locked or broken.  Entries that cannot be
// removed are left; the caller has nothing better to do.
constexpr int maxFolderDepth = 64;
wchar_t removalPath[maxPath];

void removeEntry(std::size_t length, int depth) {
  const DWORD attributes = GetFileAttributesW(removalPath);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(removalPath, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(removalPath);
    return;
  }
  // A link to a folder elsewhere goes as a link, with its target untouched.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && depth < maxFolderDepth &&
      length + 2 < maxPath) {
    removalPath[length] = L'\\';
    removalPath[length + 1] = L'*';
    removalPath[length + 2] = L'\0';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(removalPath, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t *name = found.cFileName;
        if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
        const std::size_t n = std::wcslen(name);
        if (length + 1 + n >= maxPath) continue;
        std::wmemcpy(removalPath + length + 1, name, n + 1);
        removeEntry(length + 1 + n, depth + 1);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    removalPath[length] = L'\0';
  }
  RemoveDirectoryW(removalPath);
}

void removeRememberedFolders() {
  for (FolderSlot &slot : folderSlots) {
    if (slot.state.load(std::memory_order_acquire) != live) continue;
    // A file another program holds for a moment (a virus scanner) may keep
    // the folder a little longer.
    for (int pass = 0; pass < 8; ++pass) {
      const std::size_t length = std::wcslen(slot.path);
      std::wmemcpy(removalPath, slot.path, length + 1);
      removeEntry(length, 0);
      if (GetFileAttributesW(slot.path) == INVALID_FILE_ATTRIBUTES) break;
      Sleep(10);
    }
  }
}

// The unit's libraries out of the process: their views unmapped, so that
// their files can go.  Nothing of them runs again (the process ends next).
void unmapRememberedLibraries() {
  for (std::atomic<HMODULE> &slot : librarySlots)
    if (const HMODULE module = slot.exchange(nullptr)) UnmapViewOfFile(module);
}

// ---- The ending -----------------------------------------------------------------
std::atomic<bool> endingStarted{false};
std::atomic<DWORD> endingStatus{0};
std::atomic<bool> endingAfterCrash{false};
HANDLE endRequested = nullptr; // an event, set once
HANDLE mainThread = nullptr;   // the thread that runs the unit

std::atomic<DWORD> finishingThread{0};

[[noreturn]] void finish(DWORD status) {
  finishingThread = GetCurrentThreadId();
  unmapRememberedLibraries();
  removeRememberedFolders();
  TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

// The ending thread: waits for the request, then ends the process.  A crash
// may come while its thread holds the folders' lock: that lock is then not
// waited for long.
DWORD WINAPI endingThread(void *) {
  WaitForSingleObject(endRequested, INFINITE);
  const bool crash = endingAfterCrash.load();
  WaitForSingleObject(foldersMutex, crash ? 1000 : INFINITE);
  // The output ends with a whole line: a write under way ends first, unless
  // it waits for a reader who does not read.
  WaitForSingleObject(outputMutex, 1000);
  if (mainThread) SuspendThread(mainThread);
  finish(endingStatus.load());
}

// Should the end itself stop (a system call that waits on what the stopped
// thread holds), the process ends all the same a few seconds after it was
// asked to, folder or not.
constexpr DWORD endingGraceMs = 5000;
DWORD WINAPI endingWatch(void *) {
  WaitForSingleObject(endRequested, INFINITE);
  Sleep(endingGraceMs);
  TerminateProcess(GetCurrentProcess(), endingStatus.load());
  return 0;
}

// Asks for the end with `status` and waits for it; when an end is under way
// already, waits for that one.
[[noreturn]] void requestEnd(DWORD status, bool crash) {
  // A crash of the end itself ends the process at once.
  if (finishingThread.load() == GetCurrentThreadId())
    TerminateProcess(GetCurrentProcess(), endingStatus.load());
  if (!endingStarted.exchange(true)) {
    endingStatus = status;
    endingAfterCrash = crash;
    if (!endRequested) finish(status); // no ending thread yet
    SetEvent(endRequested);
  }
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI onConsoleEvent(DWORD) { requestEnd(STATUS_CONTROL_C_EXIT, false); }

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *info) {
  requestEnd(info->ExceptionRecord->ExceptionCode, true);
}

// abort() raises SIGABRT and then ends the process with 3.
void onAbort(int) { requestEnd(3, true); }

// A path made absolute and plain ('\' between the names, no "." or "..")
// with the "\\?\" prefix ("\\?\UNC\" for a share), under which the system
// takes the name as it is.
std::wstring longPath(const fs::path &path) {
  if (path.native().rfind(L"\\\\?\\", 0) == 0) return path.native();
  wchar_t full[maxPath];
  const DWORD n = GetFullPathNameW(path.c_str(), maxPath, full, nullptr);
  const std::wstring text = n > 0 && n < maxPath ? std::wstring(full, n) : path.native();
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

void rememberFolder(const fs::path &path) {
  const std::wstring name = longPath(path);
  if (name.size() >= sizeof folderSlots[0].path / sizeof(wchar_t))
    throw std::runtime_error(pathText(path) + ": the folder's name is too long");
  for (FolderSlot &slot : folderSlots) {
    int expected = empty;
    if (!slot.state.compare_exchange_strong(expected, filling)) continue;
    std::wmemcpy(slot.path, name.c_str(), name.size() + 1);
    slot.state.store(live, std::memory_order_release);
    return;
  }
  throw std::runtime_error("more than " + std::to_string(maxRememberedFolders) +
                           " unpacked archives at a time");
}

// Six letters and digits that no other run is likely to take at once.
std::wstring randomName() {
  static std::uint64_t state = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  state += 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(now.QuadPart) ^
           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
  std::uint64_t x = state;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static const wchar_t letters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::wstring name = L"fmuhost.";
  for (int i = 0; i < 6; ++i, x /= 62) name += letters[x % 62];
  return name;
}

} // namespace

void setUpStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

fs::path makeRememberedFolder() {
  // The variable GetTempPath would take, named in messages with its value;
  // without one, the folder the system gives.
  std::wstring given;
  std::string where;
  for (const wchar_t *variable : {L"TMP", L"TEMP"}) {
    const wchar_t *value = _wgetenv(variable);
    if (!value || !*value) continue;
    given = value;
    where = win32::narrow(variable, CP_ACP) + "=" + win32::narrow(given, CP_ACP);
    break;
  }
  if (given.empty()) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
      throw std::runtime_error("the temporary folder: " + win32::systemMessage(GetLastError(), ""));
    given.assign(folder, n);
    where = win32::narrow(given, CP_ACP);
  }
  std::error_code ec;
  fs::path base = fs::absolute(fs::path(given), ec);
  if (ec) throw std::runtime_error(where + ": cannot make the path absolute: " + ec.message());
  base.make_preferred();
  FolderChange change;
  for (int attempt = 0;; ++attempt) {
    const fs::path folder = base / randomName();
    if (CreateDirectoryW(longPath(folder).c_str(), nullptr)) {
      try {
        rememberFolder(folder);
      } catch (...) {
        RemoveDirectoryW(longPath(folder).c_str());
        throw;
      }
      return folder;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && attempt < 100) continue;
    throw std::runtime_error(where + ": cannot create the temporary folder " +
                             pathText(base / L"fmuhost.XXXXXX") + ": " +
                             std::strerror(win32::errnoOf(code)));
  }
}

void forgetFolder(const fs::path &path) {
  const std::wstring name = longPath(path);
  for (FolderSlot &slot : folderSlots)
    if (slot.state.load(std::memory_order_acquire) == live && name == slot.path) {
      slot.state.store(empty, std::memory_order_release);
      return;
    }
}

void rememberLoadedLibrary(void *handle) {
  for (std::atomic<HMODULE> &slot : librarySlots) {
    HMODULE expected = nullptr;
    if (slot.compare_exchange_strong(expected, static_cast<HMODULE>(handle))) return;
  }
}

void forgetLoadedLibrary(void *handle) {
  for (std::atomic<HMODULE> &slot : librarySlots) {
    HMODULE expected = static_cast<HMODULE>(handle);
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

FolderChange::FolderChange() { WaitForSingleObject(foldersMutex, INFINITE); }
FolderChange::~FolderChange() { ReleaseMutex(foldersMutex); }

OutputWrite::OutputWrite() { WaitForSingleObject(outputMutex, INFINITE); }
OutputWrite::~OutputWrite() { ReleaseMutex(outputMutex); }

void endAfterRemovingFolders(int status) {
  // In the thread that runs the unit (it called exit()): the end is done
  // here, unless an ending under way does it.
  if (endingStarted.exchange(true))
    for (;;) Sleep(INFINITE);
  finish(static_cast<DWORD>(status));
}

bool brokenPipeEndsTheProcess() { return false; }
void endByBrokenPipe() {}

void takeOverEndingSignals() {
  // No dialog waits for a user when a drive is not ready or the unit
  // crashes: a batch run goes on.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  endRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE thread = CreateThread(nullptr, 256 * 1024, endingThread, nullptr, 0, nullptr);
  const HANDLE watch = CreateThread(nullptr, 64 * 1024, endingWatch, nullptr, 0, nullptr);
  if (!endRequested || !thread || !watch) {
    std::fprintf(stderr, "fmuhost: cannot start the threads that end the process: %s\n",
                 win32::systemMessage(GetLastError(), "").c_str());
    std::exit(1);
  }
  CloseHandle(thread);
  CloseHandle(watch);
  // A Ctrl-C that the parent set to be ignored stays ignored: the system
  // calls no handler for it then.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  SetUnhandledExceptionFilter(onUnhandledException);
  std::signal(SIGABRT, onAbort);
}

} // namespace fmuhost

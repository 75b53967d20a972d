/*
 * Test helpers for the environment, child programs and pipes. Variables are set and removed
 * through the C runtime, and on Windows through the system's copy as well; ScopedVariable puts the
 * earlier value back on destruction. runProgram writes the input into a temporary folder and
 * starts the program with its standard streams opened on files there. The child's environment is
 * this process's with the run's changes. It waits up to the timeout and then reads the output
 * files back. Pipe owns two descriptors that started programs do not inherit.
 */
#include "tests/support/process.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/temp_folder.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char **environ;
#endif

namespace testsupport {

namespace {

#if defined(_WIN32)
int closeDescriptor(int fd) { return ::_close(fd); }
#else
int closeDescriptor(int fd) { return ::close(fd); }
#endif

std::string readWhole(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string &file, const std::string &bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

} // namespace

// ---- The environment -----------------------------------------------------------

void setVariable(const std::string &name, const std::string &value) {
#if defined(_WIN32)
  // The C runtime's copy, which getenv reads, and the system's, which the
  // programs started get.
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetVariable(const std::string &name) {
#if defined(_WIN32)
  // An empty value removes the variable from the C runtime's copy; the null value deletes it from
  // the system's copy.
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string> &value)
    : name_(std::move(name)) {
  // The old value is read before any change so that the destructor can restore it; a variable that
  // was unset leaves previous_ empty and is unset again.
  if (const char *old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    setVariable(name_, *value);
  else
    unsetVariable(name_);
}

ScopedVariable::~ScopedVariable() {
  if (previous_)
    setVariable(name_, *previous_);
  else
    unsetVariable(name_);
}

// ---- Programs -------------------------------------------------------------------

#if defined(_WIN32)

std::string ownProgramFile() {
  char name[32768];
  const DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  // Returns empty on failure, or when the name fills the buffer and may have been cut.
  return n > 0 && n < sizeof name ? std::string(name, n) : std::string();
}

namespace {

// One argument as the C runtime's parser of a command line reads it back:
// in quotes, a quote escaped, and the backslashes before a quote (or the
// closing one) doubled.
std::string quoted(const std::string &argument) {
  // Arguments with no blank, tab, newline or quote pass as they are; an empty argument still needs
  // quotes to survive.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote, so a"quote becomes
    // "a\"quote"; backslashes before any other character stay single.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The environment block of this process with the changes of run.
std::string environmentBlock(const ProgramRun &run) {
  std::vector<std::string> entries;
  if (char *block = GetEnvironmentStringsA()) {
    for (const char *p = block; *p != '\0'; p += std::strlen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsA(block);
  }
  for (const auto &[name, value] : run.environment) {
    // Windows variable names ignore case, so an existing NAME= entry in any case is dropped before
    // the new value is added; a nullopt value only drops it.
    std::erase_if(entries, [&](const std::string &e) {
      return e.size() > name.size() && e[name.size()] == '=' &&
             _strnicmp(e.c_str(), name.c_str(), name.size()) == 0;
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  std::string block;
  for (const std::string &e : entries) block += e + '\0';
  // Each entry ends with a NUL and the whole block with one more, as CreateProcessA expects.
  return block + '\0';
}

HANDLE inheritableFile(const std::string &file, bool write) {
  // Marked inheritable so that the child, started with inheritance on, receives these as its
  // standard streams; CREATE_ALWAYS empties any old output file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(file.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ProgramResult runProgram(const ProgramRun &run) {
  ProgramResult result;
  if (run.arguments.empty()) return result;
  TempFolder streams("program-streams");
  writeWhole(streams.file("in"), run.input);
  std::string commandLine;
  for (const std::string &a : run.arguments)
    commandLine += (commandLine.empty() ? "" : " ") + quoted(a);
  std::string environment = environmentBlock(run);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritableFile(streams.file("in"), false);
  startup.hStdOutput = inheritableFile(streams.file("out"), true);
  startup.hStdError = inheritableFile(streams.file("err"), true);
  PROCESS_INFORMATION process{};
  // CreateProcessA needs a writable command-line buffer, hence data(); the first argument is also
  // the file to start, so no search path is used.
  const BOOL started = CreateProcessA(
      run.arguments[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
      run.workingFolder.empty() ? nullptr : run.workingFolder.c_str(), &startup, &process);
  // The parent's copies are closed whether or not the start worked, so only the child holds the
  // files.
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return result;
  const DWORD limit = static_cast<DWORD>(run.timeoutSeconds) * 1000;
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    // The exit code given here is kTimedOut, so GetExitCodeProcess below reports the timeout as
    // the status.
    TerminateProcess(process.hProcess, ProgramResult::kTimedOut);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.exitStatus = static_cast<int>(code);
  // Read only after the child has ended; the temporary folder is removed when this function
  // returns.
  result.out = readWhole(streams.file("out"));
  result.err = readWhole(streams.file("err"));
  return result;
}

#else

std::string ownProgramFile() {
  char name[4096];
  const ssize_t n = ::readlink("/proc/self/exe", name, sizeof name);
  return n > 0 && static_cast<std::size_t>(n) < sizeof name
             ? std::string(name, static_cast<std::size_t>(n))
             : std::string();
}

ProgramResult runProgram(const ProgramRun &run) {
  ProgramResult result;
  if (run.arguments.empty()) return result;
  TempFolder streams("program-streams");
  writeWhole(streams.file("in"), run.input);

  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const auto &change : run.environment) {
      // Drops any inherited entry that starts with NAME=; here the comparison is case-sensitive.
      changed = changed || entry.compare(0, change.first.size() + 1, change.first + "=") == 0;
    }
    if (!changed) environment.push_back(entry);
  }
  for (const auto &[name, value] : run.environment) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char *> envp;
  for (std::string &e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv needs non-const char pointers, so the arguments are copied into words, which outlive the
  // spawn.
  std::vector<std::string> words = run.arguments;
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens its own standard streams on the files, so no descriptor of this process has to
  // be passed down.
  posix_spawn_file_actions_addopen(&actions, 0, streams.file("in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, streams.file("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, streams.file("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!run.workingFolder.empty()) {
    // The change of folder happens in the child before the program runs, so this process keeps its
    // own folder.
    posix_spawn_file_actions_addchdir_np(&actions, run.workingFolder.c_str());
  }
  pid_t pid = 0;
  // A non-zero result, such as a file that cannot be run, returns the result as first made, with
  // no exit status or output.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  bool timedOut = false;
  // waitpid with WNOHANG returns 0 while the child still runs; polling every 2 ms keeps the
  // deadline check going.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (timedOut) {
    result.exitStatus = ProgramResult::kTimedOut;
  } else if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else {
    result.exitStatus = ProgramResult::kEndedBySignal;
    // An ending that is neither an exit nor a signal records signal 0.
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  result.out = readWhole(streams.file("out"));
  result.err = readWhole(streams.file("err"));
  return result;
}

#endif

// ---- Pipes ----------------------------------------------------------------------

Pipe::Pipe() {
#if defined(_WIN32)
  // Binary mode keeps the bytes unchanged and _O_NOINHERIT keeps the ends out of started programs;
  // 65536 is the buffer size.
  const int made = ::_pipe(ends_, 65536, _O_BINARY | _O_NOINHERIT);
#else
  // O_CLOEXEC keeps the ends out of spawned programs, so a reader sees end of file once this
  // process closes the write end.
  const int made = ::pipe2(ends_, O_CLOEXEC);
#endif
  if (made != 0) {
    ends_[0] = ends_[1] = -1;
    throw std::runtime_error("no pipe");
  }
}

Pipe::~Pipe() {
  closeReadEnd();
  closeWriteEnd();
}

void Pipe::closeReadEnd() {
  if (ends_[0] >= 0) closeDescriptor(ends_[0]);
  // -1 marks the end as closed, so closing twice, or the destructor after an explicit close, does
  // nothing.
  ends_[0] = -1;
}

void Pipe::closeWriteEnd() {
  if (ends_[1] >= 0) closeDescriptor(ends_[1]);
  ends_[1] = -1;
}

} // namespace testsupport

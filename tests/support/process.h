// The test process and the programs it starts, on every platform: its
// environment, its own program file, other programs run to their end with
// their output captured, and pipes.
//
//   testsupport::ProgramRun run;
//   run.arguments = {testsupport::ownProgramFile(), "--gtest_filter=Child.*"};
//   run.environment = {{"UNIT_CHILD", "1"}};
//   const testsupport::ProgramResult r = testsupport::runProgram(run);
//   EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
//
// On Windows (and under Wine) a program is started with CreateProcess, so
// only Windows programs can be run there, and the test program itself.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// ---- The environment -----------------------------------------------------------
// The variables of this process, which the unit reads and the programs it
// starts inherit.  setVariable replaces a value that is there.
void setVariable(const std::string &name, const std::string &value);
void unsetVariable(const std::string &name);

// Sets (or, with nullopt, removes) one variable for the life of the object,
// then puts back what was there before.
class ScopedVariable {
public:
  ScopedVariable(std::string name, const std::optional<std::string> &value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// ---- Programs -------------------------------------------------------------------

// The absolute file name of the running program (to start it again as a
// child, with a test filter).
std::string ownProgramFile();

// A program to run to its end.
struct ProgramRun {
  // The program's file, then its arguments; each reaches the program as one
  // argument, whatever characters it holds (no shell reads them).
  std::vector<std::string> arguments;
  // Variables set (a value) or removed (nullopt) for the program, on top of
  // this process's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // The program's working folder; empty: this process's.
  std::string workingFolder;
  // What the program reads on its standard input (then end of file).
  std::string input;
  // A program that has not ended after this many seconds is ended (exit
  // status kTimedOut), so that a hang fails a test instead of stalling it.
  int timeoutSeconds = 120;
};

struct ProgramResult {
  // The program's exit status; kNotStarted when it could not be started,
  // kEndedBySignal when a signal ended it (POSIX), kTimedOut when it was
  // ended for taking too long.
  int exitStatus = kNotStarted;
  // On POSIX systems, the signal that ended it (0 when it exited).
  int signal = 0;
  std::string out; // all it wrote to its standard output
  std::string err; // all it wrote to its standard error

  static constexpr int kNotStarted = -2;
  static constexpr int kEndedBySignal = -1;
  static constexpr int kTimedOut = 124;
};

// Runs the program and waits for its end; its standard output and error are
// captured apart (through files, so that neither can fill up and stall it).
ProgramResult runProgram(const ProgramRun &run);

// ---- Pipes ----------------------------------------------------------------------

// A pipe of two C runtime descriptors: what is written to writeEnd() is
// read from readEnd().  Both are byte descriptors (binary mode on Windows)
// that programs started meanwhile do not inherit; the ends still open are
// closed when the object ends.  A writer blocks while the pipe holds 64 kB
// that nobody has read.
class Pipe {
public:
  Pipe(); // throws std::runtime_error when the system refuses
  ~Pipe();
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;

  int readEnd() const { return ends_[0]; }  // -1 once closed
  int writeEnd() const { return ends_[1]; } // -1 once closed
  void closeReadEnd();
  void closeWriteEnd();

private:
  int ends_[2] = {-1, -1};
};

} // namespace testsupport

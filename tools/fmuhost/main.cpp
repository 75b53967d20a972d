// fmuhost: runs an FMI 2.0 .fmu and prints its trajectory as CSV (see
// helpText below for the options, the output and the exit statuses).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/fmuhost/archive.h"
#include "tools/fmuhost/model_description.h"
#include "tools/fmuhost/output_stream.h"
#include "tools/fmuhost/process.h"
#include "tools/fmuhost/simulate.h"

namespace {

// Printed in full by --help and again after every option error, so it ends with a newline and
// needs no line of its own after it.
const char usage[] =
    "usage: fmuhost [--mode me|cs] [--stop T] [--step H] [--interval D]\n"
    "               [--set NAME=VALUE]... [--input [NAME=]VALUE]... [--vars A,B,...] [--log]\n"
    "               unit.fmu\n";

// A printf format, not plain text: its single %s takes fmuhost::temporaryFolderHelp at printHelp,
// so a percent sign written into this text must be doubled (%%) or printf would read it as a
// conversion.
const char helpText[] =
    "\n"
    "Runs the FMI 2.0 unit in the archive unit.fmu from the start time of its default\n"
    "experiment (else 0) to the stop time and prints the trajectory as CSV on stdout.\n"
    "Times are in the model's time unit (seconds for most models).\n"
    "\n"
    "Options:\n"
    "  --mode me|cs          cs (default): Co-Simulation, the unit integrates itself between\n"
    "                        communication points; me: Model Exchange, fmuhost integrates with\n"
    "                        fixed-step RK4 and locates state events inside the step\n"
    "  --stop T              stop time (default: the default experiment's stopTime, else 10)\n"
    "  --step H              ME integration step or CS communication step (default: the\n"
    "                        default experiment's stepSize, else 0.01); fmi2DoStep gets H\n"
    "                        exactly as given on every step from step point to step point\n"
    "  --interval D          a row every D from the start time (default: every step); a step\n"
    "                        that would pass an output point is shortened to end there\n"
    "  --set NAME=VALUE      the Real parameter NAME set before initialization (repeatable;\n"
    "                        VALUE follows the last '=', so NAME may hold '=': --set 'k=1=2')\n"
    "  --input [NAME=]VALUE  the Real input NAME held at VALUE; without NAME, every input\n"
    "                        (repeatable; default: their start values; NAME as for --set)\n"
    "  --vars A,B,...        further variables printed after the outputs, each once\n"
    "                        (repeatable): the whole argument when it names a variable, even\n"
    "                        one with commas (--vars 'A[1,2]'), else names separated by\n"
    "                        commas, a name with a comma or a quote in double quotes with\n"
    "                        inner quotes doubled as RFC 4180 does (--vars 'x,\"A[1,2]\"');\n"
    "                        quote names with parentheses in the shell: --vars 'der(level),g'\n"
    "  --log                 the unit's logging switched on, and every message shown as it\n"
    "                        comes (default: off; messages of calls that end fmi2OK are only\n"
    "                        counted, see below)\n"
    "  -h, --help            this text\n"
    "\n"
    "--set and --input take Real variables only.  A run takes at most 10000000 steps and\n"
    "rows, and a step or interval must be longer than a few units in the last place of\n"
    "the run's times (from 1e9 s on about 1.1e-6 s, from 1e15 s on about 1.14 s), or its\n"
    "points would merge: a shorter one is refused, naming the start time and the least.\n"
    "A Co-Simulation unit that cannot vary its communication step (its description's\n"
    "canHandleVariableCommunicationStepSize is false, the FMI 2.0 default) gets H on every\n"
    "call; a run is refused when its stop time, or its interval, is not a whole number of\n"
    "steps.  Other units get a shorter step only to reach an output point or the stop time.\n"
    "In Model Exchange, more than 100 state events in a row, each less than a millionth of\n"
    "the step (far from time 0, where the time cannot resolve that, a few thousand units in\n"
    "its last place) after the one before (an event indicator that chatters about zero),\n"
    "end the run with a message naming the time, the count and the last event indicator.\n"
    "\n"
    "Output (stdout): a header line, then one row per output point: the time, every output\n"
    "of the model in the order of its model description, then the --vars variables.  Rows\n"
    "at the start time, at every start + k*interval and at the stop time; after an event at\n"
    "an output point (Model Exchange) the values after the event.  A state or time event\n"
    "next to an output point, however close, is handled at its own time, and the point's\n"
    "row stays at the point's time, with the values after the event when the event lies\n"
    "before the point, before it when it lies after.  Times and Real values are the\n"
    "shortest text that reads back as the same double (so rows apart in time never print\n"
    "alike), e.g. 0.1, 1e+09, 1000000000.001.\n"
    "Names and String values are quoted as RFC 4180 does; a value that the unit did not\n"
    "return with fmi2OK is left empty.\n"
    "\n"
    "Messages (stderr): a call that does not end fmi2OK is reported with its name, status\n"
    "and time, followed by the unit's messages from that call, each whole however long (a\n"
    "message repeated in a row is shown once with its count).  fmi2Warning lets the run go\n"
    "on; fmi2Discard, fmi2Error and fmi2Fatal end it.  At the end, one line says how many\n"
    "messages of calls that ended fmi2OK were not shown, when there were any.\n"
    "\n"
    "Exit status:\n"
    "  0      the stop time was reached, or the model ended the simulation\n"
    "  1      the archive or the unit cannot be used (a modelIdentifier that is not a C\n"
    "         identifier, as FMI 2.0 requires, is refused, and so is an archive without a\n"
    "         library for this system, naming the systems it has libraries for; the\n"
    "%s"
    "         the reason), a call ended fmi2Discard, fmi2Error or fmi2Fatal, the events run\n"
    "         away (see above), a write to stdout failed (closed, full, a file-size limit,\n"
    "         an I/O error: a row written in part is cut off again), or the unit called\n"
    "         exit() (the rows so far are written)\n"
    "  2      the options are malformed or do not fit the model (a --mode the unit does not\n"
    "         declare among them)\n";

// Printed last, after the endings help, so the examples close the help text.
const char examplesText[] =
    "\n"
    "Examples:\n"
    "  Co-Simulation with a parameter and an input, a row every 0.5 s:\n"
    "    fmuhost --stop 5 --step 0.01 --interval 0.5 --set holeSurface=0.05 \\\n"
    "            --input inputRate=0.2 vornwin3264.fmu\n"
    "  Model Exchange with two more variables:\n"
    "    fmuhost --mode me --stop 2 --step 0.001 --interval 0.1 --vars 'der(level),g' \\\n"
    "            vornwin3264.fmu\n";

// The help on stdout; a write that fails is reported, with exit status 1.
int printHelp() {
  std::fputs(usage, stdout);
  std::printf(helpText, fmuhost::temporaryFolderHelp);
  std::fputs(fmuhost::endingsHelp, stdout);
  std::fputs(examplesText, stdout);
  // Output to stdout is buffered, so a failure may only show at the flush; ferror also catches an
  // earlier fputs or printf whose failure left the stream's error flag set even though the flush
  // itself succeeded.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "fmuhost: cannot write to stdout: %s\n", std::strerror(errno));
  return 1;
}

// NAME=VALUE split at the last '=': a value is a number, so a name may hold
// '=' itself.
bool splitAssignment(const std::string &text, std::string &name, std::string &value) {
  // The last '=' splits, so "k=1=2" gives name "k=1" and value "2"; a leading '=' (eq == 0, as in
  // "=5") is refused because it would leave an empty name, and on refusal name and value are left
  // untouched.
  std::size_t eq = text.rfind('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

} // namespace

// Each option error, including a missing .fmu, is caught in one place and ends with status 2
// before anything is opened. Then stdout is checked, the ending signals are taken over, and
// runFmu's status becomes the exit status.
int main(int argc, char **argv) {
  fmuhost::setUpStandardStreams();
  fmuhost::RunOptions options;
  std::string fmu;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // Captures i by reference and advances it, so the value just consumed is not read again as
      // an option or a file; an option given as the last argument throws "needs a value" instead
      // of reading past argv.
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--mode") {
        std::string m = next();
        if (m == "me")
          options.mode = fmuhost::Mode::ModelExchange;
        else if (m == "cs")
          options.mode = fmuhost::Mode::CoSimulation;
        else
          throw std::runtime_error("--mode is me or cs, not \"" + m + "\"");
      } else if (arg == "--stop") {
        // parseReal throws std::runtime_error ("--stop: not a number" or "out of range") and takes
        // no white space, so " 5" is refused; the catch below turns that into status 2.
        options.stopTime = fmuhost::parseReal(next(), "--stop");
      } else if (arg == "--step") {
        options.step = fmuhost::parseReal(next(), "--step");
      } else if (arg == "--interval") {
        options.outputInterval = fmuhost::parseReal(next(), "--interval");
      } else if (arg == "--set") {
        std::string name, value;
        if (!splitAssignment(next(), name, value))
          throw std::runtime_error("--set takes NAME=VALUE");
        // Pairs are kept in the order given and a repeated NAME is kept twice; nothing here checks
        // that the name exists or that the value is a number.
        options.parameters.emplace_back(name, value);
      } else if (arg == "--input") {
        std::string text = next(), name, value;
        // Without a usable '=' the name stays empty and the whole text is the value, so "--input
        // 0.5" gives ("", "0.5") for every input; "=5" is refused by splitAssignment and so gives
        // ("", "=5").
        if (!splitAssignment(text, name, value)) value = text;
        options.inputs.emplace_back(name, value);
      } else if (arg == "--vars") {
        // Stored exactly as given: nothing here splits at commas or reads quotes.
        options.variableLists.push_back(next());
      } else if (arg == "--log") {
        options.loggingOn = true;
      } else if (arg == "--help" || arg == "-h") {
        // Returns at once, so options after --help are not looked at; options before it have
        // already been parsed, and a malformed one has already ended the program with status 2.
        return printHelp();
      } else if (!arg.empty() && arg[0] == '-') {
        throw std::runtime_error("unknown option " + arg);
      } else if (fmu.empty()) {
        // An empty argument leaves fmu empty, so a later file name is still accepted, and an empty
        // argument on its own ends in "no .fmu given".
        fmu = arg;
      } else {
        throw std::runtime_error("only one .fmu, not also " + arg);
      }
    }
    if (fmu.empty()) throw std::runtime_error("no .fmu given");
  } catch (const std::exception &e) {
    // The reason, then the usage, then a pointer to --help, all on stderr so stdout stays free for
    // CSV; status 2 is the help text's "options malformed".
    std::fprintf(stderr, "fmuhost: %s\n%s(fmuhost --help tells more)\n", e.what(), usage);
    return 2;
  }
  // A closed stdout fails before anything is done, and no file the run
  // opens can take its place and receive the trajectory.
  if (const int error = fmuhost::OutputStream(stdout).openError()) {
    std::fprintf(stderr, "fmuhost: cannot write to stdout: %s\n", std::strerror(error));
    return 1;
  }
  // Only once a run is certain to start: option errors and --help above end without it.
  fmuhost::takeOverEndingSignals();
  const int status = fmuhost::runFmu(fmu, options, stdout, stderr);
  if (status == fmuhost::brokenPipeStatus) fmuhost::endByBrokenPipe();
  return status;
}

// FMU-state images across the builds: one host program, built for each
// platform, that writes an image of a Co-Simulation state with the unit of
// its own platform and reads images written by either platform's unit
// (tests/stateimage/compare.cmake runs it both ways and compares).
//
//   state_image_host write <library> <folder>
//       A Co-Simulation instance runs to 5 s and serializes its state into
//       <folder>/state.img; beside it the damaged copies of the table below,
//       <folder>/damaged-<k>.img, each damaged where the writing platform
//       lays the field out.  Then the instance takes its state back and steps
//       on to 10 s: the writer's own continuation, its transcript on stdout.
//   state_image_host read <library> <folder> <image>
//       A fresh instance deserializes <folder>/state.img, takes the state and
//       steps on to 10 s; the transcript (every value read after each step,
//       every message but those of fmi2OK), which begins as the writer's
//       does, goes to stdout, the image of the deserialized state to
//       <image>.  Then the reading again with each of its allocations
//       failing in turn, and every damaged copy deserialized, into a new
//       record and into an existing one, with its status and messages.
//
// Reading checks what must hold on every platform and exits 1 naming what
// failed: the image is read, a reading without memory fails with a message
// and keeps nothing, each damaged copy gets the status and message
// of its case, a refused copy leaves the existing record as it was, and a
// copy that is read gives the good image's state.  Equal transcripts are
// equal bits: numbers are printed as the shortest text that reads back as
// the same double.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/ModelInstanceData.h"
#include "model/model_data.h"
#include "tests/fmi/state_image_layout.h"
#include "tests/support/fmi_host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using Bytes = std::vector<fmi2Byte>;

constexpr fmi2ValueReference vrInputRate = 0x05000000;
constexpr fmi2ValueReference vrInitialLevel = 0x01000002;
constexpr fmi2ValueReference vrHoleSurface = 0x01000001;
constexpr fmi2ValueReference kReads[] = {0x14000000, 0x14000001, 0x02000000,
                                         0x13000000, 0x16000001, vrInputRate};
constexpr double kStep = 0.01;
constexpr int kStepsToSave = 500; // to 5 s
constexpr int kStepsAfter = 500;  // on to 10 s

int failures = 0;

void fail(const std::string &what) {
  std::fprintf(stderr, "state_image_host: %s\n", what.c_str());
  ++failures;
}

std::string number(double v) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

Bytes readFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &name, const Bytes &bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

// ---- The damaged copies ---------------------------------------------------------------------

template <typename T> void patch(Bytes &image, size_t at, T value) {
  std::memcpy(image.data() + at, &value, sizeof value);
}

// A field of the model data block, where this platform's record has it.
template <typename T> void patchBlock(Bytes &image, size_t offset, T value) {
  patch(image, fmitest::kBlockOffset + offset, value);
}

// The image with its numbers stored big-endian, as a big-endian platform
// writes it: the flag, the length, the counts, every number in the data
// and every length word swapped.  The model data block's own bytes stay as
// they are (the block is refused before they are read).
void storeBigEndian(Bytes &image) {
  const auto swap = [&](size_t at, size_t width) {
    std::reverse(image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + width));
  };
  image[3] = static_cast<fmi2Byte>(image[3] | 1);
  swap(4, 4);
  const size_t countsAt = 8 + sizeof fmitest::kStateFormat;
  std::vector<uint32_t> counts;
  for (size_t k = 0; k < 12; ++k) {
    uint32_t n = 0;
    std::memcpy(&n, image.data() + countsAt + 4 * k, 4);
    counts.push_back(n);
    swap(countsAt + 4 * k, 4);
  }
  size_t at = fmitest::kDataStart;
  size_t nextCount = 0;
  const std::string format = fmitest::kStateFormat;
  for (size_t i = 0; i < format.size(); ++i) {
    const char letter = format[i];
    const bool repeated = i + 1 < format.size() && format[i + 1] == '#';
    const size_t n = repeated ? counts[nextCount++] : 1;
    switch (letter) {
    case 'i':
      for (size_t k = 0; k < n; ++k, at += 4) swap(at, 4);
      break;
    case 'f':
    case 'U':
      for (size_t k = 0; k < n; ++k, at += 8) swap(at, 8);
      break;
    case 's':
      for (size_t k = 0; k < n; ++k) {
        uint32_t length = 0;
        std::memcpy(&length, image.data() + at, 4);
        swap(at, 4);
        at += 4 + (length > 1 ? length - 1 : 0);
      }
      break;
    case 'B': {
      uint32_t length = 0;
      std::memcpy(&length, image.data() + at, 4);
      swap(at, 4);
      at += 4 + length;
      break;
    }
    default: // S ( ) # carry no data of their own
      break;
    }
  }
}

struct Damage {
  const char *what;
  std::function<void(Bytes &)> apply;
  fmi2Status expected;
  const char *message; // the message of a refusal; null when the copy is read
};

const std::vector<Damage> &damages() {
  constexpr const char *kUnpack = "fmi2DeSerializeFMUstate: bim_unpack failed";
  constexpr const char *kLoad = "fmi2DeSerializeFMUstate: bim_load failed";
  static const std::vector<Damage> table = {
      {"more profiling entries in use than the table holds",
       [](Bytes &b) {
         patchBlock<int32_t>(b, offsetof(ModelInstanceData, profileBlockCount), 1000);
       },
       fmi2Error, kUnpack},
      {"a ring slot outside the ring",
       [](Bytes &b) {
         patchBlock<int32_t>(
             b, offsetof(ModelInstanceData, delayBuffers) + offsetof(DelayBuffer, last), 20000);
       },
       fmi2Error, kUnpack},
      {"a ring of another size",
       [](Bytes &b) {
         patchBlock<int32_t>(
             b, offsetof(ModelInstanceData, delayBuffers) + offsetof(DelayBuffer, size), 10);
       },
       fmi2Error, kUnpack},
      {"homotopy flag 63",
       [](Bytes &b) { patchBlock<int32_t>(b, offsetof(ModelInstanceData, inHomotopy), 63); },
       fmi2Error, kUnpack},
      {"homotopy step too small to end",
       [](Bytes &b) { patchBlock<double>(b, offsetof(ModelInstanceData, lambdaStep), 1e-300); },
       fmi2Error, kUnpack},
      {"a model data block 8 bytes short, the length of no build",
       [](Bytes &b) {
         const auto end = b.begin() + static_cast<std::ptrdiff_t>(fmitest::kBlockOffset);
         b.erase(end, end + 8);
         uint32_t length = 0;
         std::memcpy(&length, b.data() + fmitest::kBlockOffset - 4, 4);
         patch<uint32_t>(b, fmitest::kBlockOffset - 4, length - 8);
         patch<uint32_t>(b, 4, static_cast<uint32_t>(b.size()));
       },
       fmi2Error, kUnpack},
      {"the time not a number",
       [](Bytes &b) { patch(b, fmitest::kTimeOffset, std::numeric_limits<double>::quiet_NaN()); },
       fmi2Error, kUnpack},
      {"cut by one byte", [](Bytes &b) { b.pop_back(); }, fmi2Error, kLoad},
      {"numbers stored big-endian", storeBigEndian, fmi2Error,
       "fmi2DeSerializeFMUstate: the image comes from another platform, one that stores numbers "
       "big-endian; this unit reads images of little-endian platforms only"},
      // Addresses in an image are never taken: the fields stay the reader's.
      {"addresses in the model data block",
       [](Bytes &b) {
         const size_t fields[] = {
             offsetof(ModelInstanceData, duser),
             offsetof(ModelInstanceData, delayBuffers) + offsetof(DelayBuffer, times),
             offsetof(ModelInstanceData, jacobianA), offsetof(ModelInstanceData, stringPointers)};
         for (size_t at : fields) {
           for (size_t k = 0; k < sizeof(void *); ++k) b[fmitest::kBlockOffset + at + k] = 0x5A;
         }
       },
       fmi2OK, nullptr},
  };
  return table;
}

std::string damagedName(const std::string &folder, size_t k) {
  return folder + "/damaged-" + std::to_string(k) + ".img";
}

// ---- The unit ----------------------------------------------------------------------------------

fmi2Component coSimulation(const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host,
                           const char *name, double initialLevel) {
  fmi2Component c =
      fmi.fmi2Instantiate(name, fmi2CoSimulation, FMI_MODEL_GUID, "file:///C:/units/vorn/resources",
                          &host.functions(), fmi2False, fmi2True);
  if (c == nullptr) throw std::runtime_error(std::string(name) + ": no instance");
  fmi.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2True, 10.0);
  fmi.fmi2SetReal(c, &vrInitialLevel, 1, &initialLevel);
  fmi.fmi2EnterInitializationMode(c);
  fmi.fmi2ExitInitializationMode(c);
  return c;
}

Bytes serialize(const fmihost::Fmi2Functions &fmi, fmi2Component c, fmi2FMUstate state) {
  size_t size = 0;
  if (fmi.fmi2SerializedFMUstateSize(c, state, &size) != fmi2OK) fail("no image size");
  Bytes image(size);
  if (fmi.fmi2SerializeFMUstate(c, state, image.data(), image.size()) != fmi2OK) {
    fail("no image");
  }
  return image;
}

// The messages of status other than fmi2OK (those of fmi2OK include the
// integrator's statistics with measured processor times).
std::string messages(fmihost::HostCallbacks &host) {
  std::string text;
  for (const fmihost::LogRecord &m : host.messages()) {
    if (m.status != fmi2OK)
      text += "  log " + fmihost::statusName(m.status) + " " + m.message + "\n";
  }
  host.clearMessages();
  return text;
}

std::string step(const fmihost::Fmi2Functions &fmi, fmi2Component c, double at) {
  const fmi2Status s = fmi.fmi2DoStep(c, at, kStep, fmi2True);
  double v[std::size(kReads)] = {};
  const fmi2Status read = fmi.fmi2GetReal(c, kReads, std::size(kReads), v);
  std::string line =
      number(at + kStep) + " " + fmihost::statusName(s) + "/" + fmihost::statusName(read);
  for (double x : v) line += " " + number(x);
  return line + "\n";
}

// The state taken into c and the steps on to 10 s (at 7.5 s the inflow
// changes): the transcript of each step.
std::string continueFrom(const fmihost::Fmi2Functions &fmi, fmihost::HostCallbacks &host,
                         fmi2Component c, fmi2FMUstate state) {
  std::string t = "set " + fmihost::statusName(fmi.fmi2SetFMUstate(c, state)) + "\n";
  t += messages(host);
  for (int i = 0; i < kStepsAfter; ++i) {
    if (i == 250) {
      const double rate = 0.2;
      fmi.fmi2SetReal(c, &vrInputRate, 1, &rate);
    }
    t += step(fmi, c, 5.0 + i * kStep);
  }
  t += "terminate " + fmihost::statusName(fmi.fmi2Terminate(c)) + "\n";
  return t + messages(host);
}

// The state at 5 s: an inflow from 2 s on and a larger hole from 3 s on.
int write(const fmihost::Fmi2Functions &fmi, const std::string &folder) {
  fmihost::HostCallbacks host;
  fmi2Component c = coSimulation(fmi, host, "writer", 3.0);
  for (int i = 0; i < kStepsToSave; ++i) {
    if (i == 200) {
      const double rate = 0.05;
      fmi.fmi2SetReal(c, &vrInputRate, 1, &rate);
    }
    if (i == 300) {
      const double hole = 0.002;
      fmi.fmi2SetReal(c, &vrHoleSurface, 1, &hole);
    }
    step(fmi, c, i * kStep);
  }
  fmi2FMUstate state = nullptr;
  if (fmi.fmi2GetFMUstate(c, &state) != fmi2OK) fail("no state");
  const Bytes image = serialize(fmi, c, state);
  writeFile(folder + "/state.img", image);
  for (size_t k = 0; k < damages().size(); ++k) {
    Bytes damaged = image;
    damages()[k].apply(damaged);
    writeFile(damagedName(folder, k), damaged);
  }
  for (const fmihost::LogRecord &m : host.messages()) {
    if (m.status != fmi2OK) fail("the writer's run logged a failure: " + m.message);
  }
  host.clearMessages();
  // The writer's own continuation: its instance takes the state back.
  const std::string t = continueFrom(fmi, host, c, state);
  fmi.fmi2FreeFMUstate(c, &state);
  fmi.fmi2FreeInstance(c);
  std::fwrite(t.data(), 1, t.size(), stdout);
  return failures == 0 ? 0 : 1;
}

int read(const fmihost::Fmi2Functions &fmi, const std::string &folder,
         const std::string &imageOut) {
  std::string t;
  fmihost::HostCallbacks host;
  // A fresh instance of another level takes the state and steps on.
  fmi2Component c = coSimulation(fmi, host, "reader", 1.0);
  const Bytes image = readFile(folder + "/state.img");
  fmi2FMUstate state = nullptr;
  if (fmi.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &state) != fmi2OK) {
    fail("the image was not read:\n" + messages(host));
    return 1;
  }
  const Bytes again = serialize(fmi, c, state);
  writeFile(imageOut, again);
  t += continueFrom(fmi, host, c, state);

  // Each allocation of a reading fails in turn: the reading fails, says
  // why and keeps nothing, until every allocation is served.
  for (size_t n = 1;; ++n) {
    const size_t blocks = fmihost::liveBlocks();
    fmihost::resetAllocationCounts();
    fmihost::failAllocation(n);
    fmi2FMUstate fresh = nullptr;
    const fmi2Status s = fmi.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &fresh);
    fmihost::failAllocation(0);
    if (fmihost::allocationCalls() < n) {
      if (s != fmi2OK || serialize(fmi, c, fresh) != again) fail("a reading with memory failed");
      fmi.fmi2FreeFMUstate(c, &fresh);
      break;
    }
    const std::vector<fmihost::LogRecord> logged = host.messages();
    host.clearMessages();
    if (s != fmi2Error || fresh != nullptr || fmihost::liveBlocks() != blocks || logged.empty() ||
        logged.back().status != fmi2Error) {
      fail("allocation " + std::to_string(n) + " failing: " + fmihost::statusName(s));
    }
  }

  // The damaged copies: into a new record, then into the good state's record,
  // which a refusal leaves as it was.
  for (size_t k = 0; k < damages().size(); ++k) {
    const Damage &d = damages()[k];
    const Bytes damaged = readFile(damagedName(folder, k));
    fmi2FMUstate fresh = nullptr;
    const fmi2Status intoNew =
        fmi.fmi2DeSerializeFMUstate(c, damaged.data(), damaged.size(), &fresh);
    const std::vector<fmihost::LogRecord> logged = host.messages();
    t += std::string("damaged: ") + d.what + ": " + fmihost::statusName(intoNew) + "\n";
    t += messages(host);
    fmi2FMUstate existing = state;
    const fmi2Status intoExisting =
        fmi.fmi2DeSerializeFMUstate(c, damaged.data(), damaged.size(), &existing);
    host.clearMessages();
    if (intoNew != d.expected || intoExisting != d.expected) {
      fail(std::string(d.what) + ": " + fmihost::statusName(intoNew) + " and " +
           fmihost::statusName(intoExisting) + ", not " + fmihost::statusName(d.expected));
    }
    if (d.message != nullptr &&
        std::none_of(logged.begin(), logged.end(), [&](const fmihost::LogRecord &m) {
          return m.message == d.message && m.status == fmi2Error;
        })) {
      fail(std::string(d.what) + ": no message \"" + d.message + "\"");
    }
    if (existing != state) fail(std::string(d.what) + ": another record");
    if (fresh != nullptr) {
      if (serialize(fmi, c, fresh) != again) fail(std::string(d.what) + ": another state");
      fmi.fmi2FreeFMUstate(c, &fresh);
    }
    if (serialize(fmi, c, state) != again) fail(std::string(d.what) + ": the record changed");
  }
  host.clearMessages();
  fmi.fmi2FreeFMUstate(c, &state);
  fmi.fmi2FreeInstance(c);
  std::fwrite(t.data(), 1, t.size(), stdout);
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "write" && argc == 4) || (mode == "read" && argc == 5))) {
    std::fprintf(stderr, "usage: state_image_host write <library> <folder>\n"
                         "       state_image_host read <library> <folder> <image>\n");
    return 2;
  }
#if defined(_WIN32)
  // The same bytes as on Linux: line ends stay LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  try {
    fmihost::Fmi2Library lib(argv[2]);
    return mode == "write" ? write(lib.fmi, argv[3]) : read(lib.fmi, argv[3], argv[4]);
  } catch (const std::exception &e) {
    fail(e.what());
    return 1;
  }
}

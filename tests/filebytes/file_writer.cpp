// One program, built for each platform, that writes into a folder every kind
// of file the unit writes and Linux's tests read back with SciPy: matrix
// files (binary, in both storage orders, and text) of every element type and
// shape, empty ones included; trajectories written row by row, with a copy of
// the file after every row; what the model's matrix-file functions write; and
// the unit's own result file of a short Co-Simulation run with a state set
// back.  The files of two builds must be the same bytes
// (tests/filebytes/compare.cmake): numbers go through the "C"-locale wrappers
// and every file is written in binary mode.
//
//   file_writer <folder>   writes the files; exits 1 naming the first file
//                          whose writing failed, and why
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmi/fmiInstance.h"
#include "fmi/fmiResult.h"
#include "fmi/fmiResultWriter.h"
#include "matfile/amat.h"
#include "matfile/amat_internal.h"
#include "matfile/model/modelio.h"
#include "model/ModelInstanceData.h"
#include "model/model_data.h"
#include "source/arrays/arrays.h"
#include "source/dsblock5/runcontrol.h"
#include "source/error_path.h"
#include "source/matrixop.h"
#include "source/runtime_messages.h"
#include "tests/support/fmi_host.h"

namespace {

// A failure of the case being written.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void require(bool ok, const std::string &what) {
  if (!ok) throw Failed(what + ": " + std::string(amatMessage));
}

// ---- matrices -------------------------------------------------------------------

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values whose printed and stored forms differ most between C libraries:
// signed zero, subnormals, the extremes, infinities, NaN, long fractions,
// exponents of one, two and three digits.
const std::vector<double> kDoubles = {1.0,
                                      0.1,
                                      -0.0,
                                      1e300,
                                      -1e-5,
                                      4.9406564584124654e-324,
                                      -2.2250738585072014e-308,
                                      std::numeric_limits<double>::max(),
                                      kInf,
                                      -kInf,
                                      kNaN,
                                      1.0 / 3.0,
                                      123456789.125,
                                      -7e22,
                                      2.5e-100,
                                      1e15};
const std::vector<float> kFloats = {1.5F,     0.1F,  -0.0F,       3.4028235e38F, 1.4e-45F, -1e-5F,
                                    1.0F / 3, 1e-9F, 16777216,    -2.5e-30F,     1e20F,    7.0F,
                                    -1.0F,    0.5F,  float(kInf), float(-kInf)};
const std::vector<int32_t> kIntegers = {INT32_MIN, INT32_MAX, 0,      -1, 7, 1000000, -42, 99,
                                        12,        2147483,   -99999, 3,  1, -2,      64,  5};

// The shapes of every matrix kind; the empty ones are written with data.
struct Shape {
  int nrow, ncol;
};
constexpr Shape kShapes[] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {2, 3}, {4, 1}, {1, 4}, {4, 4}};

// Elements and row pointers of one matrix, kept alive while it is written.
struct Storage {
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<int32_t> integers;
  std::vector<double *> doubleRows;
  std::vector<float *> floatRows;
  std::vector<std::string> texts;
  std::vector<char *> textRows;
  double none = 0.0;
};

// The matrix "m<type>_<rows>x<cols>" of the given type, its elements taken
// from the value lists from offset on.
AmatMatrix numericMatrix(int type, Shape s, std::size_t offset, Storage &st, std::string &name) {
  const std::size_t n = static_cast<std::size_t>(s.nrow) * static_cast<std::size_t>(s.ncol);
  name = "m" + std::to_string(type) + "_" + std::to_string(s.nrow) + "x" + std::to_string(s.ncol);
  void *data = &st.none;
  for (std::size_t k = 0; k < n; ++k) {
    st.doubles.push_back(kDoubles[(offset + k) % kDoubles.size()]);
    st.floats.push_back(kFloats[(offset + k) % kFloats.size()]);
    st.integers.push_back(kIntegers[(offset + k) % kIntegers.size()]);
  }
  switch (type) {
  case integerMatrix:
    if (n > 0) data = st.integers.data();
    break;
  case realMatrix:
    if (n > 0) data = st.floats.data();
    break;
  case doubleMatrix:
    if (n > 0) data = st.doubles.data();
    break;
  case realRowMatrix:
    for (int i = 0; i < s.nrow; ++i) st.floatRows.push_back(st.floats.data() + i * s.ncol);
    if (s.nrow > 0) data = st.floatRows.data();
    break;
  case doubleRowMatrix:
    for (int i = 0; i < s.nrow; ++i) st.doubleRows.push_back(st.doubles.data() + i * s.ncol);
    if (s.nrow > 0) data = st.doubleRows.data();
    break;
  default:
    throw Failed("no numeric type " + std::to_string(type));
  }
  AmatMatrix m{};
  amatSetMatrix(name.c_str(), s.nrow, s.ncol, type, data, &m);
  return m;
}

// A text matrix of the given rows (null: an empty row), ncol the longest.
AmatMatrix textMatrix(const char *name, const std::vector<const char *> &rows, Storage &st) {
  int longest = 0;
  st.texts.reserve(rows.size());
  for (const char *r : rows) {
    if (r == nullptr) {
      st.textRows.push_back(nullptr);
      continue;
    }
    st.texts.emplace_back(r);
    st.textRows.push_back(st.texts.back().data());
    longest = std::max(longest, static_cast<int>(std::strlen(r)));
  }
  char **data = st.textRows.empty() ? reinterpret_cast<char **>(&st.none) : st.textRows.data();
  AmatMatrix m{};
  amatSetMatrix(name, static_cast<int>(rows.size()), longest, charMatrix, data, &m);
  return m;
}

// A file of one format: a class matrix (unless className is empty), every
// shape of the numeric types, text matrices, and in text files comments.
struct MatrixFile {
  const char *file;
  int format; // 0 text, 1 binary
  int bstruct;
  const char *className;
  std::vector<int> types;
  char pad; // binary text rows
  bool comments;
};

void writeMatrixFile(const std::string &path, const MatrixFile &c) {
  AmatPutFile f{};
  require(amatPutOpen(path.c_str(), c.format, c.bstruct, c.className, "1.1", "every kind", &f) == 0,
          "open");
  std::size_t offset = 0;
  for (int type : c.types) {
    for (const Shape &s : kShapes) {
      Storage st;
      std::string name;
      const AmatMatrix m = numericMatrix(type, s, offset++, st, name);
      if (c.comments) {
        std::vector<std::string> notes;
        std::vector<char *> rowComments;
        for (int i = 0; i < s.nrow; ++i) notes.push_back("row " + std::to_string(i) + "\nnext\\");
        for (std::string &n : notes) rowComments.push_back(n.data());
        const std::string comment = "matrix " + name;
        require(amatPutMatrixComment(&f, m, comment.c_str(),
                                     rowComments.empty() ? nullptr : rowComments.data(), 3) == 0,
                name);
      } else {
        require(amatPutMatrix(&f, m) == 0, name);
      }
    }
  }
  const std::vector<std::vector<const char *>> texts = {
      {},
      {""},
      {"a"},
      {"ab", "abcd", nullptr, "x y  "},
      {"Time", "level", "der(level)", "a.b[1,2]"},
  };
  int k = 0;
  for (const auto &rows : texts) {
    Storage st;
    const std::string name = "text" + std::to_string(k++);
    const AmatMatrix m = textMatrix(name.c_str(), rows, st);
    require((c.format == 1 ? amatPutMatrixPad(&f, m, c.pad) : amatPutMatrix(&f, m)) == 0, name);
  }
  require(amatPutClose(&f) == 0, "close");
}

const MatrixFile kMatrixFiles[] = {
    {"binary_normal.mat",
     1,
     binNormal,
     "Test",
     {integerMatrix, realMatrix, doubleMatrix, realRowMatrix, doubleRowMatrix},
     '\0',
     false},
    {"binary_trans.mat",
     1,
     binTrans,
     "Test",
     {integerMatrix, realMatrix, doubleMatrix, realRowMatrix, doubleRowMatrix},
     ' ',
     false},
    {"binary_noclass.mat", 1, binNormal, "", {doubleMatrix, integerMatrix}, ' ', false},
    {"text.txt",
     0,
     binNormal,
     "Test",
     {integerMatrix, realMatrix, doubleMatrix, realRowMatrix, doubleRowMatrix},
     ' ',
     false},
    {"text_comments.txt", 0, binNormal, "", {integerMatrix, doubleMatrix}, ' ', true},
};

// One matrix alone in a file, as amatPutMatrixFile writes it.
void writeSingle(const std::string &path, int format) {
  Storage st;
  std::string name;
  const AmatMatrix m = numericMatrix(doubleMatrix, {4, 4}, 0, st, name);
  require(amatPutMatrixFile(path.c_str(), format, m) == 0, "write");
}

// ---- matrices written row by row --------------------------------------------------

// Copies the bytes of from into to.
void copyFile(const std::string &from, const std::string &to) {
  std::FILE *in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) throw Failed("cannot read " + from);
  std::FILE *out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    throw Failed("cannot write " + to);
  }
  char buffer[4096];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    ok = ok && std::fwrite(buffer, 1, n, out) == n;
  }
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) throw Failed("cannot copy " + from);
}

// A trajectory of two signals, written with data_2 row by row: precision 0
// float32 rows, 1 float64 rows.  The file as it is after every row goes to
// "<path>.row<n>".
void writeTrajectory(const std::string &path, int format, int precision) {
  AtrajTrajectory traj{};
  require(atrajInit(&traj, 2, precision) == 0, "init");
  const char *names[3] = {"Time", "level", "der(level)"};
  const char *descriptions[3] = {"Time in seconds", "m", "level rate [m/s]"};
  auto text = [](const char *const *rows) {
    auto **data = static_cast<char **>(amatAlloc(3, sizeof(char *)));
    for (int i = 0; i < 3; ++i) data[i] = amatCopyText(rows[i]);
    return data;
  };
  traj.name.nrow = traj.description.nrow = traj.info.nrow = 3;
  traj.name.ncol = 10;
  traj.description.ncol = 16;
  traj.name.data = text(names);
  traj.description.data = text(descriptions);
  auto *info = static_cast<int32_t *>(amatAlloc(12, sizeof(int32_t)));
  const int32_t infoRows[3][4] = {{0, 1, 0, -1}, {2, 2, 0, -1}, {2, 3, 0, -1}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) info[i + 3 * j] = infoRows[i][j];
  }
  traj.info.data = info;
  traj.info.ncol = 4;
  traj.data[0].nrow = 2;
  traj.data[0].ncol = 2;
  if (precision == 0) {
    auto *first = static_cast<float *>(amatAlloc(4, sizeof(float)));
    first[0] = 0, first[1] = 1, first[2] = 0.5F, first[3] = 0.5F;
    traj.data[0].data = first;
  } else {
    auto *first = static_cast<double *>(amatAlloc(4, sizeof(double)));
    first[0] = 0, first[1] = 1, first[2] = 0.1, first[3] = 0.1;
    traj.data[0].data = first;
  }
  traj.data[1].ncol = 3;

  AmatPutFile f{};
  if (atrajPutOpen(path.c_str(), &traj, 1, format, &f) != 0) {
    atrajFree(&traj);
    require(false, "open");
  }
  bool ok = true;
  for (int rows = 1; ok && rows <= 4; ++rows) {
    const double t = 0.1 * rows, level = 2.0 - 0.3 * rows, rate = -1.0 / (3.0 * rows);
    if (precision == 0) {
      const float row[3] = {float(t), float(level), float(rate)};
      ok = atrajPutRow(&f, row) == 0;
    } else {
      const double row[3] = {t, level, rate};
      ok = atrajPutRowDouble(&f, row) == 0;
    }
    if (ok) copyFile(path, path + ".row" + std::to_string(rows));
  }
  ok = atrajPutClose(&f, &traj, 1) == 0 && ok;
  atrajFree(&traj);
  require(ok, "rows");
}

// A matrix written row by row on its own (amatPutRinit), after a whole one,
// in a file of either format; the file after every row goes to
// "<path>.row<n>".
void writeRows(const std::string &path, int format, int type) {
  AmatPutFile f{};
  require(amatPutOpen(path.c_str(), format, binTrans, "Rows", "1.0", "row by row", &f) == 0,
          "open");
  Storage st;
  std::string name;
  bool ok = amatPutMatrix(&f, numericMatrix(doubleMatrix, {2, 3}, 3, st, name)) == 0;
  ok = ok && amatPutRinit(&f, "grow", 3, type) == 0;
  for (int rows = 1; ok && rows <= 3; ++rows) {
    const double d[3] = {kDoubles[rows], kDoubles[rows + 4], kDoubles[rows + 9]};
    const float s[3] = {kFloats[rows], kFloats[rows + 4], kFloats[rows + 9]};
    ok = (rows % 2 == 1 ? amatPutRrowDouble(&f, d) : amatPutRrow(&f, s)) == 0;
    if (ok) copyFile(path, path + ".row" + std::to_string(rows));
  }
  ok = ok && amatPutRend(&f) == 0;
  ok = amatPutClose(&f) == 0 && ok;
  require(ok, "rows");
}

// ---- the model's matrix-file functions ------------------------------------------------

// Runs body as a model evaluation of an instance of its own, as the model's
// equations call these functions; a model error fails the case with its text.
std::string lastReport;

void keepReport(const char *text, int, int) { lastReport = text; }

void asModel(const std::function<void()> &body) {
  auto *instance = static_cast<ModelInstanceData *>(std::calloc(1, sizeof(ModelInstanceData)));
  if (instance == nullptr) throw Failed("no memory");
  setRuntimeMessageHook(keepReport);
  setCurrentInstance(instance);
  endEvaluation();
  lastReport.clear();
  bool completed = false;
  {
    ErrorRecoveryScope scope;
    completed = scope.run(body);
  }
  endEvaluation();
  setCurrentInstance(nullptr);
  setRuntimeMessageHook(nullptr);
  std::free(instance);
  if (!completed) throw Failed("model error: " + lastReport);
}

RealArray realArray(const std::vector<int> &sizes, const std::vector<double> &values) {
  RealArray a = RealAllocList(static_cast<int>(sizes.size()), sizes.data());
  for (std::size_t k = 0; k < values.size(); ++k) a.data[k] = values[k];
  return a;
}

IntegerArray integerArray(const std::vector<int> &sizes, const std::vector<int> &values) {
  IntegerArray a = IntegerAllocList(static_cast<int>(sizes.size()), sizes.data());
  for (std::size_t k = 0; k < values.size(); ++k) a.data[k] = values[k];
  return a;
}

StringArray stringArray(const std::vector<int> &sizes, const std::vector<const char *> &values) {
  StringArray a = StringAllocList(static_cast<int>(sizes.size()), sizes.data());
  for (std::size_t k = 0; k < values.size(); ++k) a.data[k] = const_cast<char *>(values[k]);
  return a;
}

void writeModelMatrix(const std::string &path) {
  asModel([&] {
    require(RealMatrixToFile(path.c_str(), "A", realArray({2, 3}, {1, 2, 3, 0.1, -0.0, 1e-300}),
                             0) == 1,
            "RealMatrixToFile");
  });
}

// Appending: first to a file not there yet, then to a file with a class
// matrix, other matrices, text with trailing blanks and an older "A".
void writeModelAppend(const std::string &path) {
  asModel([&] {
    require(RealMatrixToFile(path.c_str(), "A", realArray({1, 1}, {1}), 1) == 1, "new file");
  });
  copyFile(path, path + ".first");
  AmatPutFile f{};
  require(amatPutOpen(path.c_str(), 1, binNormal, "Kept", "1.0", "d", &f) == 0, "open");
  Storage st, text;
  std::string name;
  bool ok = amatPutMatrix(&f, numericMatrix(integerMatrix, {2, 2}, 0, st, name)) == 0;
  ok = ok && amatPutMatrix(&f, numericMatrix(realMatrix, {1, 3}, 2, st, name)) == 0;
  AmatMatrix older{};
  amatSetMatrix("A", 1, 2, doubleMatrix, st.doubles.data(), &older);
  ok = ok && amatPutMatrix(&f, older) == 0;
  ok = ok && amatPutMatrix(&f, textMatrix("t", {"text  ", "", "ab"}, text)) == 0;
  ok = amatPutClose(&f) == 0 && ok;
  require(ok, "the file appended to");
  asModel([&] {
    require(RealMatrixToFile(path.c_str(), "A", realArray({2, 1}, {3, kNaN}), 1) == 1, "append");
  });
}

void writeModelVariables(const std::string &path) {
  std::vector<double> values(24);
  for (int k = 0; k < 24; ++k) values[k] = k + 0.5 - 1.0 / (k + 3);
  asModel([&] {
    VariablesToFile(path.c_str(), 8, "i", 1, 0, -7, "r", 3, 0, 0.1, "s", 4, 0, "one value", "I", 1,
                    2, integerArray({2, 2}, {1, 2, 3, INT32_MIN}), "S", 4, 1,
                    stringArray({3}, {"a", "", "ccc "}), "G", 4, 2,
                    stringArray({2, 2}, {"w", "x", "yy", "z"}), "x", 3, 3,
                    realArray({2, 3, 4}, values), "e", 3, 1, realArray({0}, {}));
  });
}

// ---- the unit's result file -----------------------------------------------------------

// A folder made current while it lives.
class InFolder {
public:
  explicit InFolder(const std::filesystem::path &folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  InFolder(const InFolder &) = delete;
  InFolder &operator=(const InFolder &) = delete;

private:
  std::filesystem::path saved_;
};

void expectOk(fmi2Status status, const char *call, const fmihost::HostCallbacks &host) {
  if (status != fmi2OK) throw Failed(std::string(call) + " failed:\n" + host.dump());
}

// A Co-Simulation run with result generation switched on (nothing in the
// unit does that: the program sets the switch as the unit's tests do), a
// state set back and steps without an earlier state.  The unit names the
// file after the instance, in the current folder.
void writeResultFile(const std::string &folder) {
  InFolder here(folder);
  fmihost::HostCallbacks host;
  fmiResultSetupCounter = 0;
  auto *c =
      static_cast<fmiInstance *>(fmi2Instantiate("vessel run", fmi2CoSimulation, FMI_MODEL_GUID,
                                                 nullptr, &host.functions(), fmi2False, fmi2True));
  if (c == nullptr) throw Failed("fmi2Instantiate failed:\n" + host.dump());
  fmi2FMUstate state = nullptr;
  try {
    expectOk(fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), "fmi2SetupExperiment",
             host);
    expectOk(fmi2EnterInitializationMode(c), "fmi2EnterInitializationMode", host);
    c->duser[kDuserOutputInterval] = 0.1;
    c->resultGenerationOn = 1;
    fmiResultSetup(c);
    if (c->resultGeneration == nullptr) throw Failed("no result generation:\n" + host.dump());
    expectOk(fmi2ExitInitializationMode(c), "fmi2ExitInitializationMode", host);
    expectOk(fmi2DoStep(c, 0.0, 0.25, fmi2False), "fmi2DoStep", host);
    expectOk(fmi2DoStep(c, 0.25, 0.25, fmi2False), "fmi2DoStep", host);
    // The FMU-state functions refuse while the switch is on.
    c->resultGenerationOn = 0;
    expectOk(fmi2GetFMUstate(c, &state), "fmi2GetFMUstate", host);
    c->resultGenerationOn = 1;
    expectOk(fmi2DoStep(c, 0.5, 0.25, fmi2False), "fmi2DoStep", host);
    expectOk(fmi2DoStep(c, 0.75, 0.25, fmi2False), "fmi2DoStep", host);
    c->resultGenerationOn = 0;
    expectOk(fmi2SetFMUstate(c, state), "fmi2SetFMUstate", host);
    c->resultGenerationOn = 1;
    expectOk(fmi2DoStep(c, 0.5, 0.25, fmi2False), "fmi2DoStep", host);
    expectOk(fmi2DoStep(c, 0.75, 0.15, fmi2True), "fmi2DoStep", host);
    expectOk(fmi2DoStep(c, 0.9, 0.333, fmi2True), "fmi2DoStep", host);
    expectOk(fmi2Terminate(c), "fmi2Terminate", host);
    expectOk(fmi2FreeFMUstate(c, &state), "fmi2FreeFMUstate", host);
  } catch (...) {
    if (state != nullptr) (void)fmi2FreeFMUstate(c, &state);
    fmi2FreeInstance(c);
    throw;
  }
  fmi2FreeInstance(c);
}

// The result writer on its own, with selected variables of every category.
void writeResultLayout(const std::string &path) {
  fmiResultWriter w{};
  const auto run = [&](int32_t mode, double t = 0, const double *p = nullptr,
                       const double *x = nullptr, const double *xdot = nullptr,
                       const double *y = nullptr, const double *u = nullptr,
                       const double *aux = nullptr) {
    if (fmiResultWrite(mode, &w, t, 1e-9, p, x, xdot, y, u, aux) != fmiResultDone)
      throw Failed("fmiResultWrite mode " + std::to_string(mode) + ": " + amatMessage);
  };
  run(fmiResultClear);
  run(fmiResultPrepare);
  w.fileName = path.c_str();
  w.selection[fmiResultParameter][0] = w.selection[fmiResultParameter][2] = 1;
  w.selection[fmiResultState][0] = w.selection[fmiResultDerivative][0] = 1;
  w.selection[fmiResultOutput][1] = w.selection[fmiResultInput][0] = 1;
  run(fmiResultLayout);
  run(fmiResultRegisterTime);
  const struct {
    int32_t category, index;
    const char *name, *description;
  } registered[] = {
      {fmiResultParameter, 0, "vornSurface", "cross-section"},
      {fmiResultState, 0, "level", "liquid level"},
      {fmiResultAuxiliary, 0, "g", "not selected"},
      {fmiResultParameter, 2, "initialLevel", "level at start"},
      {fmiResultDerivative, 0, "der(level)", ""},
      {fmiResultOutput, 1, "outflow", "through the hole"},
      {fmiResultInput, 0, "inputRate", "inflow"},
  };
  for (const auto &r : registered) {
    if (fmiResultRegister(&w, r.category, r.index, r.name, r.description) != 0)
      throw Failed(std::string("fmiResultRegister ") + r.name);
  }
  run(fmiResultCheckCount);
  const double p[3] = {2.0, 0.1, 3.0}, x[1] = {3.0}, xdot[1] = {-0.25}, y[2] = {3.0, 0.75},
               u[1] = {0.5}, aux[2] = {9.81, -0.25};
  run(fmiResultFirstRow, 0.0, p, x, xdot, y, u, aux);
  run(fmiResultOpen);
  const double x2[1] = {2.5}, y2[2] = {2.5, 1.0 / 3.0};
  run(fmiResultStartRow, 0.5, p, x, xdot, y, u, aux);
  run(fmiResultPutRow);
  run(fmiResultStartRow, 1.0, p, x2, xdot, y2, u, aux);
  run(fmiResultPutRow);
  run(fmiResultClose);
}

// ---- the cases ------------------------------------------------------------------------

struct Case {
  std::string file; // written into the folder (or, with inFolder, what it is called)
  std::function<void(const std::string &path)> write;
  bool inFolder = false; // write gets the folder: the file names itself
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const MatrixFile &m : kMatrixFiles) {
    all.push_back({m.file, [&m](const std::string &path) { writeMatrixFile(path, m); }});
  }
  all.push_back({"single.mat", [](const std::string &path) { writeSingle(path, 1); }});
  all.push_back({"single.txt", [](const std::string &path) { writeSingle(path, 0); }});
  all.push_back({"traj_float.mat", [](const std::string &path) { writeTrajectory(path, 1, 0); }});
  all.push_back({"traj_double.mat", [](const std::string &path) { writeTrajectory(path, 1, 1); }});
  all.push_back({"traj_float.txt", [](const std::string &path) { writeTrajectory(path, 0, 0); }});
  all.push_back(
      {"rows_float.mat", [](const std::string &path) { writeRows(path, 1, realMatrix); }});
  all.push_back(
      {"rows_double.mat", [](const std::string &path) { writeRows(path, 1, doubleMatrix); }});
  all.push_back(
      {"rows_double.txt", [](const std::string &path) { writeRows(path, 0, doubleMatrix); }});
  all.push_back({"model_matrix.mat", writeModelMatrix});
  all.push_back({"model_append.mat", writeModelAppend});
  all.push_back({"model_variables.mat", writeModelVariables});
  all.push_back({"vessel_run_internal.mat", writeResultFile, true});
  all.push_back({"result_layout.mat", writeResultLayout});
  return all;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_writer <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    std::fprintf(stderr, "file_writer: cannot make %s: %s\n", folder.string().c_str(),
                 made.message().c_str());
    return 1;
  }
  for (const Case &c : cases()) {
    const std::filesystem::path file = folder / c.file;
    try {
      c.write(c.inFolder ? folder.string() : file.string());
      if (!std::filesystem::exists(file)) throw Failed("not written");
    } catch (const std::exception &e) {
      std::fprintf(stderr, "file_writer: %s: %s\n", c.file.c_str(), e.what());
      return 1;
    }
  }
  return 0;
}

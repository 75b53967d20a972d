// The model-level matrix-file functions: reading matrices, arrays and
// scalars by name, listing a file, writing a matrix (also appended) and
// writing variables, their assertion texts, what a failing call leaves
// behind (the files as SciPy loads them, and SciPy's files read here:
// modelio_linux_test.cpp).
#include "matfile/amat.h"
#include "matfile/model/modelio.h"
#include "tests/arrays/support.h"
#include "tests/matfile/model/modelio_support.h"
#include "tests/support/system_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The text of a failed search, asserted with the condition "found"; other reading paths report the
// end-of-file text instead, as the table below records.
constexpr const char *kNotFound = "Read of matrix failed";

using ModelIo = ModelIoFiles;

// Writes the matrices into a new binary file (with a class matrix when
// className is given).
void writeFile(const std::string &file, const std::vector<AmatMatrix> &matrices,
               const char *className = "") {
  AmatPutFile f{};
  // Binary format 1 with binNormal, version "1.0" and "d". A failing ASSERT here returns only from
  // this helper, so the calling test carries on and fails at its later checks.
  ASSERT_EQ(amatPutOpen(file.c_str(), 1, binNormal, className, "1.0", "d", &f), 0) << amatMessage;
  for (const AmatMatrix &m : matrices) ASSERT_EQ(amatPutMatrix(&f, m), 0) << amatMessage;
  ASSERT_EQ(amatPutClose(&f), 0);
}

// Builds the descriptor with amatSetMatrix from the caller's name and data pointer and returns it
// by value.
AmatMatrix matrix(const char *name, int nrow, int ncol, int type, void *data) {
  AmatMatrix m{};
  amatSetMatrix(name, nrow, ncol, type, data, &m);
  return m;
}

// The names of the matrices of a file, in file order.
std::vector<std::string> namesIn(const std::string &file) {
  std::vector<std::string> names;
  AmatGetFile f{};
  // "NoClass" with no version accepts the file whatever class it has. A file that cannot be opened
  // gives an empty list.
  if (amatGetOpen(file.c_str(), "NoClass", nullptr, &f) != 0) return names;
  for (;;) {
    AmatMatrix m{};
    // Any failed read ends the loop, end of file included, so the result holds the names read up
    // to the first failure.
    if (amatGetMatrixDefault(&f, &m) != 0) break;
    names.emplace_back(m.name);
    amatFreeMatrix(&m);
  }
  amatGetClose(&f);
  return names;
}

std::string bytesOf(const std::string &file) {
  std::string out;
  std::FILE *f = std::fopen(file.c_str(), "rb");
  // A missing file and an empty one both give "", which is why a test checks existence separately
  // with access().
  if (f == nullptr) return out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

// The descriptor the next file opened gets: the lowest free one, on every
// platform, so a descriptor left open after this is seen as a change.
int nextDescriptor() {
  std::FILE *f = std::fopen(testsupport::nullDevice(), "rb");
  if (f == nullptr) return -1;
  const int fd = ::fileno(f);
  // Closing at once frees the number again, so two calls agree unless something in between kept a
  // descriptor open.
  std::fclose(f);
  return fd;
}

// The text of the end-of-file failure of a search through file.
std::string endOfFile(const std::string &file) {
  return "Error reading matrix header from file \"" + file + "\":\nEnd-Of-File reached.\n";
}

// ---- reading ------------------------------------------------------------------------

TEST_F(ModelIo, RealMatrixFromFileConvertsToRowMajorDoubles) {
  const std::string file = path("int.mat");
  // Column-major storage of [1 2 3; 4 5 6]. The float matrix "before" has to be passed over during
  // the search for A.
  int32_t stored[6] = {1, 4, 2, 5, 3, 6}; // [1 2 3; 4 5 6], column-major
  float f[2] = {0.5F, -1.5F};
  writeFile(file,
            {matrix("before", 1, 2, realMatrix, f), matrix("A", 2, 3, integerMatrix, stored)});
  std::vector<double> got;
  EXPECT_EQ(failureOf([&] { got = elementsOf(RealMatrixFromFile(file.c_str(), "A", 2, 3)); }),
            "completed");
  // The integers come back as doubles in row order: 1 2 3 then 4 5 6.
  EXPECT_EQ(got, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(failureOf([&] { got = elementsOf(RealMatrixFromFile(file.c_str(), "before", 1, 2)); }),
            "completed");
  EXPECT_EQ(got, (std::vector<double>{0.5, -1.5}));
  // Asking for 3x2 of the stored 2x3 asserts even though the element count, 6, is the same.
  EXPECT_EQ(
      failureOf([&] { RealMatrixFromFile(file.c_str(), "A", 3, 2); }),
      assertionText("Matrix dimension incorrect", "rows==amatrix.nrow && cols==amatrix.ncol"));
}

// Each reading path has its own text and condition. A missing file gives the open error when read
// as a matrix or list, but the not-found text when read as a Real array. A missing name gives the
// end-of-file text for Real and String arrays, but the not-found text for Integer arrays.
TEST_F(ModelIo, ReadingFailuresAssertWithTheirTexts) {
  const std::string file = path("text.mat");
  const std::string missing = path("missing.mat");
  char row[] = "abc";
  char *rows[1] = {row};
  double d[2] = {1, 2};
  writeFile(file, {matrix("s", 1, 3, charMatrix, rows), matrix("d", 1, 2, doubleMatrix, d)});
  const std::string numeric =
      "amatrix.type==doubleMatrix || amatrix.type==realMatrix || amatrix.type==integerMatrix";
  const std::string open =
      "Not possible to open file \"" + missing + "\": No such file or directory\n";
  struct Case {
    const char *what;
    std::function<void()> body;
    std::string text;
  };
  const Case cases[] = {
      {"text matrix as Real", [&] { RealMatrixFromFile(file.c_str(), "s", 1, 3); },
       assertionText("No string matrices allowed", numeric.c_str())},
      {"size of a missing matrix", [&] { MatrixSizeFromFile(file.c_str(), "x"); },
       assertionText(endOfFile(file).c_str(), "ret<=1")},
      {"matrix of a missing file", [&] { RealMatrixFromFile(missing.c_str(), "d", 1, 2); },
       assertionText(open.c_str(), "ret==0")},
      {"list of a missing file", [&] { MatrixListFromFile(missing.c_str()); },
       assertionText(open.c_str(), "ret==0")},
      {"Real array of a missing file", [&] { RealArrayFromFile(missing.c_str(), "d", 1); },
       assertionText(kNotFound, "found")},
      {"Real array missing", [&] { RealArrayFromFile(file.c_str(), "x", 2); },
       assertionText(endOfFile(file).c_str(), "ret<=1")},
      {"Integer array missing", [&] { IntegerArrayFromFile(file.c_str(), "x", 2); },
       assertionText(kNotFound, "found")},
      {"Integer array of doubles", [&] { IntegerArrayFromFile(file.c_str(), "d", 2); },
       assertionText("Integer matrix required", "amatrix.type==integerMatrix")},
      {"Real array of text", [&] { RealArrayFromFile(file.c_str(), "s", 1); },
       assertionText("No string matrices allowed", numeric.c_str())},
      {"String array of numbers", [&] { StringArrayFromFile(file.c_str(), "d", 1); },
       assertionText("Only string matrices allowed", "amatrix.type == charMatrix")},
      {"String array missing", [&] { StringArrayFromFile(file.c_str(), "x", 1); },
       assertionText(endOfFile(file).c_str(), "ret<=1")},
      {"String array of 2 dimensions", [&] { StringArrayFromFile(file.c_str(), "s", 2); },
       assertionText("Current version can only read scalars and vectors",
                     "(ndims<=1)&&(ndims>=1)")},
      {"Real array of 0 dimensions", [&] { RealArrayFromFile(file.c_str(), "d", 0); },
       assertionText("Current version can only read scalars, vectors, and matrices",
                     "(ndims >= 1)")},
      {"String array of 0 dimensions", [&] { StringArrayFromFile(file.c_str(), "s", 0); },
       assertionText("Current version can only read scalars, vectors, and matrices",
                     "(ndims >= 1)")},
      {"Real scalar of 1x2", [&] { RealScalarFromFile(file.c_str(), "d"); },
       assertionText("scalar requires exactly one element", "RealNrElements(a)==1")},
  };
  for (const Case &c : cases) {
    // Adds the case's name to any failure message, so a mismatch shows which entry of the table
    // failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf(c.body), c.text);
  }
}

TEST_F(ModelIo, AFailingCallLeavesNoFileOpen) {
  const std::string file = path("d.mat");
  double d[2] = {1, 2};
  writeFile(file, {matrix("d", 1, 2, doubleMatrix, d), matrix("e", 1, 2, doubleMatrix, d)});
  // Taken before the failing calls; the same number afterwards shows that none of them left the
  // file open.
  const int before = nextDescriptor();
  // Each fails with the file open and (but the last) a matrix read.
  EXPECT_NE(failureOf([&] { RealMatrixFromFile(file.c_str(), "e", 2, 2); }), "completed");
  EXPECT_NE(failureOf([&] { IntegerArrayFromFile(file.c_str(), "d", 1); }), "completed");
  EXPECT_NE(failureOf([&] { StringScalarFromFile(file.c_str(), "e"); }), "completed");
  EXPECT_NE(failureOf([&] { MatrixSizeFromFile(file.c_str(), "x"); }), "completed");
  EXPECT_EQ(nextDescriptor(), before);
  // Matrices read before the failure are released too (checked under
  // AddressSanitizer's leak check).
}

TEST_F(ModelIo, MatrixListNamesEveryMatrixWithItsKind) {
  const std::string file = path("list.mat");
  double a[2] = {1, 2};
  int32_t n[1] = {7};
  writeFile(file, {matrix("A", 1, 2, doubleMatrix, a), matrix("n", 1, 1, integerMatrix, n)},
            "Test");
  std::vector<std::string> cells;
  std::vector<int> sizes;
  EXPECT_EQ(failureOf([&] {
              const StringArray list = MatrixListFromFile(file.c_str());
              sizes = sizesOf(list);
              for (const char *s : elementsOf(list)) cells.emplace_back(s);
            }),
            "completed");
  // Three rows of two columns: the class matrix first, listed with kind "Unknown", then each
  // matrix with its kind. A double matrix is listed as "Real" and an int32 one as "Integer".
  EXPECT_EQ(sizes, (std::vector<int>{3, 2}));
  EXPECT_EQ(cells, (std::vector<std::string>{"Aclass", "Unknown", "A", "Real", "n", "Integer"}));
}

TEST_F(ModelIo, MatrixSizeAndScalars) {
  const std::string file = path("s.mat");
  double x[1] = {2.5};
  int32_t k[1] = {-4};
  double m[6] = {0, 0, 0, 0, 0, 0};
  writeFile(file, {matrix("m", 3, 2, doubleMatrix, m), matrix("x", 1, 1, doubleMatrix, x),
                   matrix("k", 1, 1, integerMatrix, k)});
  std::vector<int> size;
  double real = 0;
  int integer = 0;
  EXPECT_EQ(failureOf([&] {
              // The size of "m" is its rows and columns, {3, 2}, even though its values are all
              // zero.
              size = elementsOf(MatrixSizeFromFile(file.c_str(), "m"));
              real = RealScalarFromFile(file.c_str(), "x");
              integer = IntegerScalarFromFile(file.c_str(), "k");
            }),
            "completed");
  EXPECT_EQ(size, (std::vector<int>{3, 2}));
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(integer, -4);
}

// ---- writing a matrix ---------------------------------------------------------------

TEST_F(ModelIo, RealMatrixToFileWritesAProperMatrix) {
  const std::string file = path("m.mat");
  int written = -1;
  std::vector<double> back;
  EXPECT_EQ(
      failureOf([&] {
        written = RealMatrixToFile(file.c_str(), "A", realArray({2, 3}, {1, 2, 3, 4, 5, 6}), 0);
        back = elementsOf(RealMatrixFromFile(file.c_str(), "A", 2, 3));
      }),
      "completed");
  // The returned 1 reports that the matrix was written.
  EXPECT_EQ(written, 1);
  EXPECT_EQ(back, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(ModelIo, AppendingKeepsEveryOtherMatrixAndReplacesTheOldOne) {
  const std::string file = path("append.mat");
  // Not there yet: a file with just the new matrix.
  int written = -1;
  EXPECT_EQ(failureOf([&] {
              // Append flag 1 on a file that does not exist yet creates it with just A.
              written = RealMatrixToFile(file.c_str(), "A", realArray({1, 1}, {1}), 1);
            }),
            "completed");
  EXPECT_EQ(written, 1);
  EXPECT_EQ(namesIn(file), (std::vector<std::string>{"A"}));

  // B and the old A, plus more matrices than any fixed collection would hold.
  std::vector<AmatMatrix> matrices;
  double b[2] = {7, 8};
  matrices.push_back(matrix("B", 1, 2, doubleMatrix, b));
  matrices.push_back(matrix("A", 1, 2, doubleMatrix, b));
  std::vector<std::string> names = {"B"};
  std::vector<std::string> keep(25);
  for (int k = 0; k < 25; ++k) {
    keep[k] = "m" + std::to_string(k);
    matrices.push_back(matrix(keep[k].c_str(), 1, 2, doubleMatrix, b));
    names.push_back(keep[k]);
  }
  char row[] = "text  ";
  char *rows[1] = {row};
  matrices.push_back(matrix("t", 1, 6, charMatrix, rows));
  names.push_back("t");
  names.push_back("A");
  // "Kept" puts the class matrix first, which is why "Aclass" is added at the front of the
  // expected names.
  writeFile(file, matrices, "Kept");
  names.insert(names.begin(), "Aclass");
  std::vector<double> a;
  EXPECT_EQ(failureOf([&] {
              // The old A in the middle of the file is dropped and the new 2x1 A goes at the end.
              // B, m0 to m24 and t keep their order, which is the expected order in names.
              written = RealMatrixToFile(file.c_str(), "A", realArray({2, 1}, {3, 4}), 1);
              a = elementsOf(RealMatrixFromFile(file.c_str(), "A", 2, 1));
            }),
            "completed");
  EXPECT_EQ(written, 1);
  EXPECT_EQ(namesIn(file), names);
  EXPECT_EQ(a, (std::vector<double>{3, 4}));
  // The text keeps its trailing blanks, the class matrix its rows.
  std::vector<std::string> text, cls;
  EXPECT_EQ(failureOf([&] {
              for (const char *s : elementsOf(StringArrayFromFile(file.c_str(), "t", 1)))
                text.emplace_back(s);
              for (const char *s : elementsOf(StringArrayFromFile(file.c_str(), "Aclass", 1)))
                cls.emplace_back(s);
            }),
            "completed");
  EXPECT_EQ(text, (std::vector<std::string>{"text  "}));
  // The class matrix keeps its four rows from writeFile: class, version, "d" and the binNormal
  // mode.
  EXPECT_EQ(cls, (std::vector<std::string>{"Kept", "1.0", "d", "binNormal"}));
}

TEST_F(ModelIo, AppendingLeavesAFileItCannotReadAsItIs) {
  const std::string file = path("broken.mat");
  double b[2] = {7, 8};
  writeFile(file, {matrix("B", 1, 2, doubleMatrix, b)});
  // A second matrix whose header promises more than the file holds.
  std::string bytes = bytesOf(file);
  // Appends the first 24 bytes again, so a second header follows the matrix with none of the data
  // it announces.
  const std::string cut = bytes + bytes.substr(0, 24);
  {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(cut.data(), 1, cut.size(), f);
    std::fclose(f);
  }
  int written = -1;
  // The call still completes without an assertion. It reports the refusal only through its result,
  // 0, and a message, and the file must keep every byte.
  EXPECT_EQ(failureOf([&] {
              written = RealMatrixToFile(file.c_str(), "A", realArray({1, 1}, {1}), 1);
            }),
            "completed");
  EXPECT_EQ(written, 0);
  EXPECT_EQ(bytesOf(file), cut);
  EXPECT_STRNE(amatMessage, "No message.");

  // Something that is not a matrix file at all is not overwritten either.
  {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    // A first line that the reader cannot accept as a matrix file, so appending must leave it
    // untouched as well.
    std::fputs("#2 not a matrix file\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(failureOf([&] {
              written = RealMatrixToFile(file.c_str(), "A", realArray({1, 1}, {1}), 1);
            }),
            "completed");
  EXPECT_EQ(written, 0);
  EXPECT_EQ(bytesOf(file), "#2 not a matrix file\n");
}

TEST_F(ModelIo, OnlyMatricesAreWrittenAndNeverToStandardOutput) {
  const std::string file = path("never.mat");
  EXPECT_EQ(failureOf([&] {
              // A one-dimensional array is refused, because only two-dimensional arrays are
              // written as a matrix.
              RealMatrixToFile(file.c_str(), "v", realArray({3}, {1, 2, 3}), 0);
            }),
            assertionText("Only writing of matrices", "mat.ndims==2"));
  EXPECT_EQ(bytesOf(file), "");
  // bytesOf gives "" for a missing file too, so access() checks that no file was created at all.
  EXPECT_EQ(access(file.c_str(), F_OK), -1) << "nothing is created";

  // An empty or null name would make the matrix files write to standard
  // output: refused, and nothing reaches the process's stdout.
  const std::string captured = path("stdout.txt");
  // Flushes before redirecting so earlier buffered output cannot land in the captured file. dup
  // saves descriptor 1 so it can be restored afterwards.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int fd = ::open(captured.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  const std::string refused =
      assertionText("Empty file name: matrices are not written to standard output",
                    "fileName != NULL && fileName[0] != '\\0'");
  const std::string results[] = {
      failureOf([] {
        RealMatrixToFile("", "A", realArray({1, 1}, {1}), 0);
      }),
      failureOf([] {
        RealMatrixToFile("", "A", realArray({1, 1}, {1}), 1);
      }),
      failureOf([] {
        RealMatrixToFile(nullptr, "A", realArray({1, 1}, {1}), 0);
      }),
      failureOf([] { VariablesToFile("", 1, "x", 3, 0, 1.0); }),
      failureOf([] { VariablesToFile(nullptr, 0); }),
  };
  // Flushes again before restoring, so anything the refused calls might have buffered for stdout
  // reaches the captured file and is counted.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  // All five calls share one refusal, both for "" and for nullptr, when writing a matrix (with or
  // without append) and when writing variables.
  for (const std::string &r : results) EXPECT_EQ(r, refused);
  EXPECT_EQ(bytesOf(captured), "");
}

// ---- writing variables ----------------------------------------------------------------

TEST_F(ModelIo, VariablesOfThreeDimensionsComeBackThroughTheirSizeMatrix) {
  const std::string file = path("vars.mat");
  std::vector<double> values(24);
  for (int k = 0; k < 24; ++k) values[k] = k + 0.5;
  std::vector<double> back;
  std::vector<int> sizes;
  EXPECT_EQ(failureOf([&] {
              VariablesToFile(file.c_str(), 1, "x", 3, 3, realArray({2, 3, 4}, values));
              // Reading with 3 dimensions rebuilds the sizes {2, 3, 4} from the "x.size" matrix
              // written with it.
              const RealArray x = RealArrayFromFile(file.c_str(), "x", 3);
              back = elementsOf(x);
              sizes = sizesOf(x);
            }),
            "completed");
  EXPECT_EQ(sizes, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(back, values);
}

TEST_F(ModelIo, VariablesOfEveryKindRoundTrip) {
  const std::string file = path("kinds.mat");
  struct Back {
    int i = 0;
    double r = 0;
    std::string s;
    std::vector<int> ints, intSizes;
    std::vector<double> reals, realSizes;
    std::vector<std::string> texts;
    std::vector<int> textSizes;
    std::vector<std::string> grid;
  } b;
  EXPECT_EQ(failureOf([&] {
              VariablesToFile(file.c_str(), 6, "i", 1, 0, -7, "r", 3, 0, 0.25, "s", 4, 0,
                              "one value", "I", 1, 2, integerArray({2, 2}, {1, 2, 3, 4}), "S", 4, 1,
                              stringArray({3}, {"a", "", "ccc "}), "G", 4, 2,
                              stringArray({2, 2}, {"w", "x", "yy", "z"}));
              b.i = IntegerScalarFromFile(file.c_str(), "i");
              b.r = RealScalarFromFile(file.c_str(), "r");
              b.s = StringScalarFromFile(file.c_str(), "s");
              // The 2x2 integer array comes back with its sizes and its elements in the order they
              // were given.
              const IntegerArray I = IntegerArrayFromFile(file.c_str(), "I", 2);
              b.ints = elementsOf(I);
              b.intSizes = sizesOf(I);
              const StringArray S = StringArrayFromFile(file.c_str(), "S", 1);
              for (const char *t : elementsOf(S)) b.texts.emplace_back(t);
              b.textSizes = sizesOf(S);
              for (const char *t : elementsOf(StringArrayFromFile(file.c_str(), "G", 1)))
                b.grid.emplace_back(t);
            }),
            "completed");
  EXPECT_EQ(b.i, -7);
  EXPECT_EQ(b.r, 0.25);
  EXPECT_EQ(b.s, "one value");
  EXPECT_EQ(b.ints, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(b.intSizes, (std::vector<int>{2, 2}));
  // Blank padding ends at the NUL after each shorter row; the text's own
  // trailing blank stays.
  EXPECT_EQ(b.texts, (std::vector<std::string>{"a", "", "ccc "}));
  EXPECT_EQ(b.textSizes, (std::vector<int>{3}));
  EXPECT_EQ(b.grid, (std::vector<std::string>{"w", "x", "yy", "z"}));
  // In file order only "G" gets a size matrix, written just before it. The two-dimensional integer
  // array "I" is stored without one.
  EXPECT_EQ(namesIn(file), (std::vector<std::string>{"i", "r", "s", "I", "S", "G.size", "G"}));
}

TEST_F(ModelIo, SizeMatrixMayFollowButMustFitTheElements) {
  const std::string file = path("size.mat");
  double x[6] = {1, 2, 3, 4, 5, 6};
  int32_t fits[3] = {1, 2, 3};
  int32_t tooMany[3] = {100, 100, 100};
  int32_t negative[3] = {-1, -2, 3};
  // "x.size" comes after "x" and its sizes multiply to 6. The sizes of "y" multiply to 1,000,000,
  // while those of "z" (-1, -2, 3) multiply to 6 but include negative entries.
  writeFile(file,
            {matrix("x", 6, 1, doubleMatrix, x), matrix("x.size", 3, 1, integerMatrix, fits),
             matrix("y.size", 3, 1, integerMatrix, tooMany), matrix("y", 6, 1, doubleMatrix, x),
             matrix("z.size", 3, 1, integerMatrix, negative), matrix("z", 6, 1, doubleMatrix, x)});
  std::vector<int> sizes;
  EXPECT_EQ(failureOf([&] { sizes = sizesOf(RealArrayFromFile(file.c_str(), "x", 3)); }),
            "completed");
  // A size matrix found after its variable is still used, giving the sizes {1, 2, 3}.
  EXPECT_EQ(sizes, (std::vector<int>{1, 2, 3}));
  const std::string wrong = assertionText("Matrix dimension incorrect",
                                          "product of the sizes == amatrix.nrow*amatrix.ncol");
  EXPECT_EQ(failureOf([&] { RealArrayFromFile(file.c_str(), "y", 3); }), wrong);
  // The negative sizes of "z" are refused with the same text as the sizes of "y", even though
  // their product matches the 6 elements.
  EXPECT_EQ(failureOf([&] { RealArrayFromFile(file.c_str(), "z", 3); }), wrong);
  // A size matrix that does not come at all.
  EXPECT_EQ(failureOf([&] { IntegerArrayFromFile(file.c_str(), "w", 3); }),
            assertionText(kNotFound, "found"));
}

} // namespace

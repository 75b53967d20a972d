// The model-level matrix-file functions and SciPy's MAT version 4 reader and
// writer (scipy_check.py): the files written here as SciPy loads them, and
// files that SciPy writes read here.  Linux only: SciPy runs in Debian's
// python3, a Linux program that the Windows build's tests cannot start.
#include "matfile/amat.h"
#include "matfile/model/modelio.h"
#include "tests/arrays/support.h"
#include "tests/matfile/model/modelio_support.h"
#include "tests/matfile/scipy_load.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using scipyload::scipyLoad;

// The text of a failure whose search finds no matrix of the name; it is asserted with the
// condition "found".
constexpr const char *kNotFound = "Read of matrix failed";

using ModelIoSciPy = ModelIoFiles;

TEST_F(ModelIoSciPy, AWrittenMatrixLoadsAsItWasWritten) {
  const std::string file = path("m.mat");
  // Append flag 0 writes a new file holding just A. A 2x3 real array with elements 1 to 6 must
  // come back from SciPy as float64 of that shape, with element k equal to k+1 in the order
  // number() uses.
  EXPECT_EQ(failureOf([&] {
              RealMatrixToFile(file.c_str(), "A", realArray({2, 3}, {1, 2, 3, 4, 5, 6}), 0);
            }),
            "completed");
  const auto loaded = scipyLoad(file);
  ASSERT_EQ(loaded.order, (std::vector<std::string>{"A"}));
  const auto &A = loaded.matrices.at("A");
  EXPECT_EQ(A.kind, "float64");
  EXPECT_EQ(A.rows, 2);
  EXPECT_EQ(A.cols, 3);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(A.number(k), static_cast<double>(k) + 1.0);
}

TEST_F(ModelIoSciPy, VariablesOfThreeDimensionsLoadWithTheirSizeMatrix) {
  const std::string file = path("vars.mat");
  std::vector<double> values(24);
  for (int k = 0; k < 24; ++k) values[k] = k + 0.5;
  EXPECT_EQ(failureOf([&] {
              // One variable "x" with three dimensions (2, 3, 4) and values 0.5 to 23.5 in steps
              // of 1.
              VariablesToFile(file.c_str(), 1, "x", 3, 3, realArray({2, 3, 4}, values));
            }),
            "completed");
  const auto loaded = scipyLoad(file);
  // A three-dimensional variable becomes two matrices: first "x.size", an int32 3x1 column holding
  // the sizes, then "x" itself as a 24x1 column of all its elements.
  ASSERT_EQ(loaded.order, (std::vector<std::string>{"x.size", "x"}));
  const auto &size = loaded.matrices.at("x.size");
  EXPECT_EQ(size.kind, "int32");
  EXPECT_EQ(size.rows, 3);
  EXPECT_EQ(size.cols, 1);
  EXPECT_EQ(size.cells, (std::vector<std::string>{"2", "3", "4"}));
  const auto &x = loaded.matrices.at("x");
  EXPECT_EQ(x.kind, "float64");
  EXPECT_EQ(x.rows, 24);
  EXPECT_EQ(x.cols, 1);
  for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(x.number(k), values[k]);
}

TEST_F(ModelIoSciPy, VariablesOfEveryKindLoadWithTheirKinds) {
  const std::string file = path("kinds.mat");
  EXPECT_EQ(failureOf([&] {
              // Six variables, each given as name, a kind code, a number of dimensions and the
              // value. Scalars pass 0 dimensions and a plain value, the others an array built to
              // match.
              VariablesToFile(file.c_str(), 6, "i", 1, 0, -7, "r", 3, 0, 0.25, "s", 4, 0,
                              "one value", "I", 1, 2, integerArray({2, 2}, {1, 2, 3, 4}), "S", 4, 1,
                              stringArray({3}, {"a", "", "ccc "}), "G", 4, 2,
                              stringArray({2, 2}, {"w", "x", "yy", "z"}));
            }),
            "completed");
  const auto loaded = scipyLoad(file);
  // The integer scalar must come through as int32 and the real and text values unchanged,
  // including the trailing blank in "ccc ".
  EXPECT_EQ(loaded.matrices.at("i").kind, "int32");
  EXPECT_EQ(loaded.matrices.at("r").number(0), 0.25);
  EXPECT_EQ(loaded.matrices.at("s").text(0), "one value");
  EXPECT_EQ(loaded.matrices.at("S").text(2), "ccc ");
}

TEST_F(ModelIoSciPy, SciPysMatricesAreReadByName) {
  const std::string file = path("scipy.mat");
  int status = 0;
  // The helper script makes SciPy write the file; a nonzero status fails the test and prints the
  // script's output.
  const std::string out = scipyload::runScript("write", file, &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<double> a;
  std::vector<std::string> s;
  std::vector<int> i;
  EXPECT_EQ(failureOf([&] {
              // Matrices are found by name, so the order in which SciPy stored them does not
              // matter. A is read as 2x3, i as a two-dimensional integer array, and s as a
              // one-dimensional string array.
              a = elementsOf(RealMatrixFromFile(file.c_str(), "A", 2, 3));
              i = elementsOf(IntegerArrayFromFile(file.c_str(), "i", 2));
              for (const char *t : elementsOf(StringArrayFromFile(file.c_str(), "s", 1)))
                s.emplace_back(t);
            }),
            "completed");
  // A comes back row by row, ending in 0.1, which checks that doubles written by SciPy keep their
  // bits.
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5, 0.1}));
  // Stored column-major and taken in the array's own order.
  EXPECT_EQ(i, (std::vector<int>{1, 3, -2, 2147483647}));
  // s holds two strings, and the second must be exactly "abcd" with no padding added.
  ASSERT_EQ(s.size(), 2U);
  EXPECT_EQ(s[1], "abcd");
}

// SciPy writes both a 1xN row and an Nx1 column. Each is expected to come back as a
// one-dimensional array whose single size is its element count: a single element gives size 1 and
// an empty matrix gives size 0.
TEST_F(ModelIoSciPy, SciPysVectorsAreReadWholeAsRowsOrColumns) {
  const std::string file = path("vectors.mat");
  int status = 0;
  const std::string out = scipyload::runScript("write-vectors", file, &status);
  ASSERT_EQ(status, 0) << out;
  struct Back {
    std::vector<double> row, column, one, empty;
    std::vector<int> irow, icolumn;
    std::vector<int> rowSizes, columnSizes, emptySizes, irowSizes;
  } b;
  EXPECT_EQ(failureOf([&] {
              const RealArray row = RealArrayFromFile(file.c_str(), "row", 1);
              b.row = elementsOf(row);
              b.rowSizes = sizesOf(row);
              const RealArray column = RealArrayFromFile(file.c_str(), "column", 1);
              b.column = elementsOf(column);
              b.columnSizes = sizesOf(column);
              b.one = elementsOf(RealArrayFromFile(file.c_str(), "one", 1));
              const RealArray empty = RealArrayFromFile(file.c_str(), "empty", 1);
              b.empty = elementsOf(empty);
              b.emptySizes = sizesOf(empty);
              const IntegerArray irow = IntegerArrayFromFile(file.c_str(), "irow", 1);
              b.irow = elementsOf(irow);
              b.irowSizes = sizesOf(irow);
              b.icolumn = elementsOf(IntegerArrayFromFile(file.c_str(), "icolumn", 1));
            }),
            "completed");
  EXPECT_EQ(b.row, (std::vector<double>{1.5, -2.0, 0.25, 8.0}));
  EXPECT_EQ(b.rowSizes, (std::vector<int>{4}));
  EXPECT_EQ(b.column, (std::vector<double>{4.0, 5.0, 6.0}));
  EXPECT_EQ(b.columnSizes, (std::vector<int>{3}));
  EXPECT_EQ(b.one, (std::vector<double>{9.0}));
  EXPECT_EQ(b.empty, (std::vector<double>{}));
  EXPECT_EQ(b.emptySizes, (std::vector<int>{0}));
  EXPECT_EQ(b.irow, (std::vector<int>{3, -1, 2147483647}));
  EXPECT_EQ(b.irowSizes, (std::vector<int>{3}));
  EXPECT_EQ(b.icolumn, (std::vector<int>{7, -8}));

  // A matrix is no vector.
  const std::string notVector =
      assertionText("vector requires exactly one vector non-unit dimension", "!found_non_one");
  // A matrix with more than one non-unit dimension is refused as a vector, for reals and integers
  // alike, with the same assertion text.
  EXPECT_EQ(failureOf([&] { RealArrayFromFile(file.c_str(), "grid", 1); }), notVector);
  EXPECT_EQ(failureOf([&] { IntegerArrayFromFile(file.c_str(), "igrid", 1); }), notVector);
}

TEST_F(ModelIoSciPy, SciPysComplexMatrixStopsTheSearchWithItsMessage) {
  const std::string file = path("complex.mat");
  int status = 0;
  const std::string out = scipyload::runScript("write-complex", file, &status);
  ASSERT_EQ(status, 0) << out;
  // The refusal names the complex matrix and its file. The search for another name meets "z"
  // before reaching "after", so the real readers stop there with this text.
  const std::string refused = "Error when reading matrix \"z\" from file \"" + file +
                              "\",\nbecause it is complex (imagf = 1) and complex matrices are "
                              "not supported.\n";
  EXPECT_EQ(failureOf([&] { RealArrayFromFile(file.c_str(), "after", 2); }),
            assertionText(refused.c_str(), "ret<=1"));
  EXPECT_EQ(failureOf([&] { RealMatrixFromFile(file.c_str(), "z", 1, 2); }),
            assertionText(refused.c_str(), "ret<=1"));
  // The integer-array search reports the not-found text instead, so the complex refusal depends on
  // which reader makes the search.
  EXPECT_EQ(failureOf([&] { IntegerArrayFromFile(file.c_str(), "after", 2); }),
            assertionText(kNotFound, "found"));
  std::vector<int> sizes;
  // Listing completes, but the list has 0 rows of its two columns (name and kind, as in the list
  // test), so nothing is listed.
  EXPECT_EQ(failureOf([&] { sizes = sizesOf(MatrixListFromFile(file.c_str())); }), "completed");
  EXPECT_EQ(sizes, (std::vector<int>{0, 2}));
}

} // namespace

#include "engines/blas.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace orvo::engines {
namespace {

bool blas_mapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libopenblas") != std::string::npos;
}

// A process that multiplies nothing never loads the library, so never starts its thread pool;
// the first product opens it and computes. (Each test runs in a process of its own.)
TEST(Blas, OpenedOnFirstUseOnly) {
  if (!std::ifstream("/proc/self/maps")) GTEST_SKIP() << "no /proc here";
  EXPECT_FALSE(blas_mapped());
  const double a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  double c[4] = {};
  blas().dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2, 2, 2, 1.0, a, 2, b, 2, 0.0, c, 2);
  EXPECT_TRUE(blas_mapped());
  EXPECT_EQ(c[0], 19);
  EXPECT_EQ(c[3], 50);
}

}  // namespace
}  // namespace orvo::engines

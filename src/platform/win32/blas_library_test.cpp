#include "platform/blas_library.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/opencl_library.h"

namespace orvo::platform::detail {
namespace {

std::filesystem::path module_path(HMODULE module) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

// The program folder holds the OpenBLAS the program ships (the test build puts a probe DLL of
// that name there); the system folder has none.
TEST(BlasLibrary, OpensTheCopyInTheProgramFolder) {
  std::string error;
  void* lib = open_blas_library(error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(module_path(static_cast<HMODULE>(lib)).parent_path(),
            module_path(nullptr).parent_path());
  EXPECT_NE(find_shared_symbol(lib, "orvo_blas_probe"), nullptr);
  close_shared_library(lib);
}

}  // namespace
}  // namespace orvo::platform::detail

// Test-only: the driver each fuzz target links in the normal build. It runs every seed of the
// corpus, then a fixed number of changed inputs from a seeded generator, so a run repeats exactly
// and takes a known time. A crash, a hang, an exception that escapes the parser or a sanitizer
// error saves the input that caused it and fails the run. Single-threaded; one run per process.
//
//   orvo_fuzz_<name> [--runs N] [--seed S] [--max-len BYTES] [--timeout SECONDS]
//                    [--memory-mb MB] [--artifacts FOLDER] CORPUS_FOLDER_OR_FILE...
//
// With --runs 0 only the given inputs run: the way to replay a saved one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::testing::fuzzing {

using FuzzTarget = int (*)(const std::uint8_t* data, std::size_t size);

struct DriverOptions {
  std::size_t runs = 1000;
  std::uint64_t seed = 1;
  std::size_t max_len = 0;  // 0: twice the largest seed, at least 4 KiB
  unsigned timeout_s = 10;  // per input
  // Address space the run may take; a parser that runs past it fails on an allocation. Not
  // applied under the address sanitizer, which reserves far more for its own use.
  std::size_t memory_mb = 2048;
  std::filesystem::path artifacts = ".";
  std::vector<std::filesystem::path> inputs;
};

// The options, or nullopt with the reason in `error`.
std::optional<DriverOptions> parse_options(const std::vector<std::string>& args,
                                           std::string& error);

// The files of each folder (in name order, not recursing) and each file given; nullopt with the
// reason when one cannot be read.
std::optional<std::vector<std::string>> load_corpus(const std::vector<std::filesystem::path>& paths,
                                                    std::string& error);

// Runs the target as described above; the process's exit code.
int run_driver(int argc, char** argv, FuzzTarget target);

}  // namespace orvo::testing::fuzzing

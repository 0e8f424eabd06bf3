// The one way this program runs outside programs: hidden (no console window), from an argument
// vector (never a shell string), with its own time-out after which the whole process tree is
// killed, stdout and stderr captured apart, and "could not start" told apart from "ran and
// failed". Modules take a Runner so tests can hand them a fake. Safe to call from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct RunOptions {
  std::chrono::milliseconds timeout{30000};
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::string> env;    // set (or, with an empty value, unset) in the child
  std::string stdin_data;                    // written to the child's stdin, then closed
  std::size_t max_output_bytes = 64u << 20;  // per stream; more is read and dropped
};

struct RunResult {
  enum class Status { exited, timed_out, could_not_start, signaled };
  Status status = Status::could_not_start;
  int exit_code = -1;  // valid when status is exited
  std::string out;     // raw bytes; decode with common::decode_output where needed
  std::string err;
  std::string error;  // why it could not start, or what ended it
  bool started() const { return status != Status::could_not_start; }
  bool ok() const { return status == Status::exited && exit_code == 0; }
};

using Runner = std::function<RunResult(const std::vector<std::string>& argv, const RunOptions&)>;

// Runs argv[0] (looked up with find_companion under this process's policy when it has no path
// separator, so an elevated process never takes it from a folder a user could write).
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The default Runner (run_process).
Runner default_runner();

// Looks a program up on PATH. Relative PATH entries and the current folder are never searched;
// a name with a path separator is returned as it is when it names an executable file.
// On Windows, ".exe" is tried when the name has no extension.
std::optional<std::filesystem::path> find_program(std::string_view name);
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_var);

namespace detail {

// What a PATH search differs in between systems; each side's process.cpp defines them.
char path_list_separator();
// On Windows any regular file runs; elsewhere it needs an execute permission bit.
bool is_executable_file(const std::filesystem::path& p);
// The file names tried in each PATH folder, in order (Windows puts "name.exe" first when the name
// has no extension).
std::vector<std::string> program_file_names(std::string_view name);
// The first executable copy of `name` in the absolute folders of path_var, in search order, that
// `take` accepts (it gives the path to use, or nothing to search on).
std::optional<std::filesystem::path> first_on_path(
    std::string_view name, std::string_view path_var,
    const std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>& take);
// Starts the program found for argv[0] and waits for it as run_process describes.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                      const RunOptions& opts);

}  // namespace detail

}  // namespace orvo::platform

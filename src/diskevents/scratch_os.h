// Where the scratch rules meet the operating system: the roots it keeps its files on, how it
// names a drive's root, whether it compares file names by case, whether a folder takes new files,
// the exclusive creation of a probe file, and removal that never follows a link. Kept free of
// third-party headers so the Windows side compiles alone; nothing here keeps state.
#pragma once

#include <filesystem>
#include <string>

namespace orvo::diskevents::scratch_os {

// The system volume's root: %SystemDrive% plus "\" on Windows, "/" on Linux.
std::filesystem::path system_root();
// "C:\" on Windows; Linux has one tree, so "/".
std::filesystem::path c_root();
// The root of a drive named as platform::drive_part names it: "E:" gives "E:\" on Windows; on
// Linux "C:" stands for the root and a mount point is its own root.
std::filesystem::path drive_root(const std::string& drive);

// True where two file names that differ only by case name the same file (Windows).
bool file_names_ignore_case();

// Whether the system lets this process create files in the existing folder dir, as far as it
// tells without trying; true where there is no such check (Windows).
bool accepts_new_files(const std::filesystem::path& dir);

// Creates path as a new, empty file (an existing one is a failure) and closes it; true when both
// went well.
bool create_new_file(const std::filesystem::path& path);

// Whether path is itself a link: a symbolic link, or on Windows any reparse point (a junction, a
// mount point). A link is removed as itself and never entered, so a link planted in a scratch
// folder cannot make a purge delete what it points to.
bool is_link(const std::filesystem::path& path);

// Removes path: a file or a link as itself, a folder with everything in it without entering any
// link inside. Failures are ignored; what could not be removed stays.
void remove_tree(const std::filesystem::path& path);

}  // namespace orvo::diskevents::scratch_os

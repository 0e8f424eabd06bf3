/*
 * Both ways of appending end in detail::append_checked and differ in whether the identity of the
 * file written is kept for the next call.
 */
#include "platform/file_append.h"

namespace orvo::platform {

std::string append_file(const std::filesystem::path& path, std::string_view data, bool durable) {
  FileIdentity written;
  return detail::append_checked(path, data, durable, std::nullopt, written);
}

std::string JournalFile::append(std::string_view data, bool durable) {
  FileIdentity written;
  auto err = detail::append_checked(path_, data, durable, file_, written);
  // A failed append leaves the remembered file, or its absence, as it was.
  if (err.empty()) file_ = written;
  return err;
}

}  // namespace orvo::platform

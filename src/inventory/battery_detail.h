// XML and file helpers shared by the battery readers and the battery report (not for other
// modules). Element names are compared without their namespace prefix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/paths.h"

namespace orvo::inventory::detail {

// A whole number from a reading; nullopt where the conversion would overflow.
std::optional<std::int64_t> to_whole(double x);

std::string_view local_name(const char* qualified);
// Visits every element below node in document order.
void for_each_element(const pugi::xml_node& node,
                      const std::function<void(const pugi::xml_node&)>& visit);
// The first element below root, in document order, with that local name.
pugi::xml_node first_named(const pugi::xml_node& root, std::string_view name);
// The element's text, stripped, with invalid UTF-8 replaced.
std::string element_text(const pugi::xml_node& node);

// The power readers name paths in child-process arguments by common::path_text.
using common::path_text;

// A new folder only this user can enter, for one report file.
std::optional<std::filesystem::path> fresh_private_dir(const std::filesystem::path& parent);

}  // namespace orvo::inventory::detail

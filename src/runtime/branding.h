// The product's constants: name, version and slug, the update channel, and the deployment
// settings (object-store addresses and the manifest public keys) that a release is built with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::runtime {

inline constexpr std::string_view APP_NAME = "Orvo Vantrex";
inline constexpr std::string_view APP_VERSION = "1.1.76";
inline constexpr std::string_view APP_SLUG = "OrvoVantrex";
inline constexpr std::string_view DEFAULT_UPDATE_CHANNEL = "stable";

// Fixed paths on the shop's object store; the host is part of the deployment settings.
inline constexpr std::string_view UPDATE_MANIFEST_PATH = "latest.json";
inline constexpr std::string_view CATALOG_PATH = "catalog/catalog.json";

// Deployment settings (empty in a build that was given none).
std::string DEFAULT_UPDATE_MANIFEST_URL();
std::string DEFAULT_CATALOG_URL();
// Ed25519 public keys (hexadecimal text) update manifests are checked against: the current one,
// then the earlier ones still accepted, each trimmed, empty ones dropped.
std::vector<std::string> UPDATE_MANIFEST_PUBLIC_KEYS();

// "Orvo Vantrex 1.1.76"
std::string app_title();
// "OrvoVantrex/1.1.76", the HTTP user agent.
std::string user_agent();

}  // namespace orvo::runtime

#include "runtime/branding.h"

#include "common/text.h"
#include "orvo/deploy_config.h"

namespace orvo::runtime {

std::string DEFAULT_UPDATE_MANIFEST_URL() { return deploy::kUpdateManifestUrl; }
std::string DEFAULT_CATALOG_URL() { return deploy::kCatalogUrl; }

std::vector<std::string> UPDATE_MANIFEST_PUBLIC_KEYS() {
  std::vector<std::string> out;
  if (auto current = common::trim(deploy::kUpdatePublicKey); !current.empty()) {
    out.push_back(std::move(current));
  }
  for (auto& k : common::split(deploy::kUpdatePublicKeysPrevious, ',')) {
    auto t = common::trim(k);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string app_title() { return std::string(APP_NAME) + " " + std::string(APP_VERSION); }
std::string user_agent() { return std::string(APP_SLUG) + "/" + std::string(APP_VERSION); }

}  // namespace orvo::runtime

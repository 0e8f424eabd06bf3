#include "runtime/branding.h"

#include "common/text.h"
#include "orvo/deploy_config.h"

namespace orvo::runtime {

std::string DEFAULT_UPDATE_MANIFEST_URL() { return deploy::kUpdateManifestUrl; }
std::string DEFAULT_CATALOG_URL() { return deploy::kCatalogUrl; }
std::string UPDATE_MANIFEST_HMAC_SECRET() { return deploy::kUpdateHmacSecret; }
std::string UPDATE_MANIFEST_HMAC_SECRET_NEXT() { return deploy::kUpdateHmacSecretNext; }

std::vector<std::string> UPDATE_MANIFEST_HMAC_SECRETS_PREVIOUS() {
  std::vector<std::string> out;
  for (auto& k : common::split(deploy::kUpdateHmacSecretsPrevious, ',')) {
    auto t = common::trim(k);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string app_title() { return std::string(APP_NAME) + " " + std::string(APP_VERSION); }
std::string user_agent() { return std::string(APP_SLUG) + "/" + std::string(APP_VERSION); }

}  // namespace orvo::runtime

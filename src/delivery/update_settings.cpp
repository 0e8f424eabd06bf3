#include "delivery/update_settings.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "delivery/plain_file.h"
#include "delivery/settings_files.h"
#include "platform/system.h"
#include "runtime/branding.h"
#include "runtime/portable_assets.h"

namespace orvo::delivery {

namespace {

constexpr std::size_t kMaxSettingsBytes = 1 << 20;
constexpr std::size_t kPublicKeyBytes = 32;

std::optional<common::Json> read_settings_object(const std::filesystem::path& app_dir) {
  const auto bytes = read_plain_file(app_dir / kUpdateSettingsFile, kMaxSettingsBytes);
  // A byte-order mark makes the file invalid JSON for the tools that write it by hand, and the
  // program reads it the same way rather than guessing.
  if (!bytes || bytes->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return common::parse_json_object(*bytes);
}

// A run of digits without its leading zeros ("" for zero).
std::vector<std::string_view> digit_runs(std::string_view text) {
  text = common::trim_view(text);
  std::vector<std::string_view> runs;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::string_view run = text.substr(i, end - i);
    run.remove_prefix(std::min(run.find_first_not_of('0'), run.size()));
    runs.push_back(run);
    i = end;
  }
  return runs;
}

}  // namespace

UpdateContext UpdateContext::of_process() {
  UpdateContext ctx;
  ctx.app_dir = runtime::app_dir();
  ctx.bundle_dir = runtime::bundle_dir();
  ctx.temp_dir = platform::temp_dir();
  ctx.current_version = std::string(runtime::APP_VERSION);
  ctx.default_manifest_url = runtime::DEFAULT_UPDATE_MANIFEST_URL();
  ctx.public_keys = runtime::UPDATE_MANIFEST_PUBLIC_KEYS();
  ctx.pid = platform::current_pid();
  return ctx;
}

UpdateSettings load_update_config(const UpdateContext& ctx) {
  UpdateSettings s;
  s.manifest_url = common::trim(ctx.default_manifest_url);
  s.channel = std::string(runtime::DEFAULT_UPDATE_CHANNEL);
  const auto j = read_settings_object(ctx.app_dir);
  if (!j) return s;
  if (j->contains("manifest_url")) {
    s.manifest_url = common::trim(common::get_string(*j, "manifest_url").value_or(""));
  }
  if (j->contains("check_on_startup"))
    s.check_on_startup = common::truthy((*j)["check_on_startup"]);
  if (j->contains("channel")) {
    const auto channel =
        common::ascii_lower(common::trim(common::get_string(*j, "channel").value_or("")));
    s.channel = channel == "beta" ? "beta" : "stable";
  }
  if (const auto url = common::get_string(*j, "catalog_url")) s.catalog_url = common::trim(*url);
  return s;
}

std::string update_channel(const UpdateContext& ctx) { return load_update_config(ctx).channel; }

std::string manifest_url(const UpdateContext& ctx) {
  if (detail::usable_public_keys(ctx.public_keys).empty()) return "";
  const UpdateSettings s = load_update_config(ctx);
  std::string url = s.manifest_url;
  constexpr std::string_view kStable = "latest.json";
  if (s.channel == "beta" && url.ends_with(kStable)) {
    url.replace(url.size() - kStable.size(), kStable.size(), "latest-beta.json");
  }
  return url;
}

bool app_writable(const UpdateContext& ctx) {
  return is_plain_dir(ctx.app_dir) && program_folder_writable(ctx.app_dir);
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto ra = digit_runs(a);
  const auto rb = digit_runs(b);
  for (std::size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
    const std::string_view x = i < ra.size() ? ra[i] : std::string_view{};
    const std::string_view y = i < rb.size() ? rb[i] : std::string_view{};
    // Without leading zeros a longer run is the larger number; equal lengths compare as text.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

namespace detail {

std::optional<std::string> hex_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::vector<std::string> usable_public_keys(const std::vector<std::string>& texts) {
  std::vector<std::string> keys;
  for (const auto& text : texts) {
    const auto key = hex_bytes(common::trim(text));
    if (!key || key->size() != kPublicKeyBytes) continue;
    if (std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
  }
  return keys;
}

}  // namespace detail

}  // namespace orvo::delivery

// What the update check reads from the network before any signature could vouch for it: the
// manifest's signed text and signature check, the offer reader, and the package's member names.
#include "common/json.h"
#include "common/text.h"
#include "delivery/update_manifest.h"
#include "delivery/update_stage.h"
#include "testing/fuzzing/fuzz_target.h"

using orvo::testing::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  (void)orvo::delivery::is_safe_member_name(text);
  const auto manifest = orvo::common::parse_json_object(text);
  if (!manifest) return 0;
  const std::string key(64, '1');
  check(!orvo::delivery::check_manifest_signature(*manifest, {key}).empty(),
        "no manifest passes for a key nobody holds");
  orvo::delivery::UpdateContext ctx;
  ctx.current_version = "1.1.76";
  const auto offer = orvo::delivery::read_update_info(*manifest, ctx);
  check(!offer.value || orvo::common::starts_with_icase(offer.value->url, "https://"),
        "an offer's package address is HTTPS");
  check(!offer.value || orvo::delivery::is_newer(offer.value->version, "1.1.76"),
        "only a newer version is offered");
  return 0;
}

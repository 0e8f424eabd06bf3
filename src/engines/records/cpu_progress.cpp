#include "engines/records/cpu_progress.h"

#include <tuple>

#include "common/record_fields.h"

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using fields::field;
using P = CpuProgress;

constexpr auto kFields = std::make_tuple(
    field("phase", &P::phase), field("mode", &P::mode), field("verify", &P::verify),
    field("matrix_n", &P::matrix_n), field("fft_n", &P::fft_n), field("rounds", &P::rounds),
    field("elapsed_s", &P::elapsed_s), field("detail", &P::detail));

}  // namespace

common::Json to_json(const CpuProgress& p) {
  common::Json j = common::Json::object();
  fields::put_all(j, p, kFields);
  return j;
}

CpuProgress cpu_progress_from_json(const common::Json& j) {
  CpuProgress p;
  fields::take_all(j, p, kFields);
  return p;
}

}  // namespace orvo::engines

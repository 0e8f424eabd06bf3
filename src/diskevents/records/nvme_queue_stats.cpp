#include "diskevents/records/nvme_queue_stats.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::Field;

using Rep = NvmeQueueReport;
constexpr std::tuple kReportFields{
    Field{"phase", &Rep::phase},
    Field{"ops", &Rep::ops},
    Field{"iops", &Rep::iops},
    Field{"latency_avg_ms", &Rep::latency_avg_ms},
    Field{"latency_p99_ms", &Rep::latency_p99_ms},
    Field{"latency_peak_ms", &Rep::latency_peak_ms},
    Field{"bytes_tested", &Rep::bytes_tested},
    Field{"elapsed_s", &Rep::elapsed_s},
};

using Res = NvmeQueueResult;
constexpr std::tuple kResultFields{
    Field{"root", &Res::root},
    Field{"mode", &Res::mode},
    Field{"ops", &Res::ops},
    Field{"iops", &Res::iops},
    Field{"latency_avg_ms", &Res::latency_avg_ms},
    Field{"latency_p99_ms", &Res::latency_p99_ms},
    Field{"latency_peak_ms", &Res::latency_peak_ms},
    Field{"bytes_tested", &Res::bytes_tested},
    Field{"elapsed_seconds", &Res::elapsed_seconds},
    Field{"stopped", &Res::stopped},
};

}  // namespace

Json to_json(const NvmeQueueReport& r) {
  Json j = Json::object();
  fields::put_all(j, r, kReportFields);
  return j;
}

Json to_json(const NvmeQueueResult& r) {
  Json j = Json::object();
  fields::put_all(j, r, kResultFields);
  return j;
}

NvmeQueueReport nvme_queue_report_from_json(const Json& j) {
  NvmeQueueReport r;
  fields::take_all(j, r, kReportFields);
  return r;
}

NvmeQueueResult nvme_queue_result_from_json(const Json& j) {
  NvmeQueueResult r;
  fields::take_all(j, r, kResultFields);
  return r;
}

}  // namespace orvo::diskevents

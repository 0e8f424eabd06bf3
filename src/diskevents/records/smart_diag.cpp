#include "diskevents/records/smart_diag.h"

#include "common/record_fields.h"

namespace orvo::diskevents {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::Field;

using E = SmartErrorEntry;
constexpr Field kErrWhen{"when_hours", &E::when_hours};
constexpr Field kErrDetail{"detail", &E::detail};
constexpr Field kErrSeverity{"severity", &E::severity};
constexpr Field kErrProtocol{"protocol", &E::protocol};

using S = SelfTestEntry;
constexpr std::tuple kEntryFields{
    Field{"kind", &S::kind},
    Field{"status", &S::status},
    Field{"status_pt", &S::status_pt},
    Field{"when_hours", &S::when_hours},
    Field{"remaining_percent", &S::remaining_percent},
    Field{"failed", &S::failed},
    Field{"protocol", &S::protocol},
};

using C = CurrentSelfTest;
constexpr Field kCurProtocol{"protocol", &C::protocol};
constexpr Field kCurInProgress{"in_progress", &C::in_progress};
constexpr Field kCurStatus{"status", &C::status};
constexpr Field kCurStatusPt{"status_pt", &C::status_pt};
constexpr Field kCurPercent{"percent", &C::percent};
constexpr Field kCurRemaining{"remaining_percent", &C::remaining_percent};

using D = SmartDiag;
constexpr Field kOk{"ok", &D::ok};
constexpr Field kModel{"model", &D::model};
constexpr Field kSerial{"serial", &D::serial};
constexpr Field kDevice{"device", &D::device};
constexpr Field kUsb{"usb", &D::usb};
constexpr Field kSummary{"summary", &D::summary};
constexpr Field kErrorEntries{"error_entries", &D::error_entries};
constexpr Field kSelftestEntries{"selftest_entries", &D::selftest_entries};
constexpr Field kCurrent{"current", &D::current};
constexpr Field kErrorCount{"error_count", &D::error_count};
constexpr Field kFailCount{"selftest_fail_count", &D::selftest_fail_count};
constexpr Field kSmartPassed{"smart_passed", &D::smart_passed};

using R = SmartDumpResult;
constexpr std::tuple kDumpFields{
    Field{"ok", &R::ok},
    Field{"paths", &R::paths},
    Field{"message", &R::message},
};

}  // namespace

Json to_json(const SmartErrorEntry& e) {
  Json j = Json::object();
  fields::put(j, e, kErrWhen);
  fields::put(j, e, kErrDetail);
  fields::put_present(j, e, kErrSeverity);
  fields::put_present(j, e, kErrProtocol);
  return j;
}

SmartErrorEntry smart_error_entry_from_json(const Json& j) {
  SmartErrorEntry e;
  fields::take_all(j, e, std::tuple{kErrWhen, kErrDetail, kErrSeverity, kErrProtocol});
  return e;
}

Json to_json(const SelfTestEntry& e) {
  Json j = Json::object();
  fields::put_all(j, e, kEntryFields);
  return j;
}

SelfTestEntry selftest_entry_from_json(const Json& j) {
  SelfTestEntry e;
  fields::take_all(j, e, kEntryFields);
  return e;
}

Json to_json(const CurrentSelfTest& c) {
  Json j = Json::object();
  if (c.brief) {
    fields::put_all(j, c, std::tuple{kCurInProgress, kCurStatusPt});
    return j;
  }
  fields::put_all(j, c,
                  std::tuple{kCurProtocol, kCurInProgress, kCurStatus, kCurStatusPt, kCurPercent});
  if (c.protocol == "ATA") fields::put(j, c, kCurRemaining);
  return j;
}

CurrentSelfTest current_selftest_from_json(const Json& j) {
  CurrentSelfTest c;
  if (!j.is_object()) return c;
  c.brief = !j.contains(kCurStatus.key) && !j.contains(kCurProtocol.key);
  fields::take_all(j, c,
                   std::tuple{kCurProtocol, kCurInProgress, kCurStatus, kCurStatusPt, kCurPercent,
                              kCurRemaining});
  return c;
}

Json to_json(const SmartDiag& d) {
  Json j = Json::object();
  fields::put_all(j, d, std::tuple{kOk, kModel, kSerial, kDevice});
  if (d.form != SmartDiag::Form::no_reading) fields::put(j, d, kUsb);
  fields::put(j, d, kSummary);
  fields::put_record(j, d, kErrorEntries);
  fields::put_record(j, d, kSelftestEntries);
  fields::put_record(j, d, kCurrent);
  fields::put_all(j, d, std::tuple{kErrorCount, kFailCount});
  if (d.form == SmartDiag::Form::reading) fields::put(j, d, kSmartPassed);
  return j;
}

SmartDiag smart_diag_from_json(const Json& j) {
  SmartDiag d;
  if (!j.is_object()) return d;
  d.form = j.contains(kSmartPassed.key) ? SmartDiag::Form::reading
           : j.contains(kUsb.key)       ? SmartDiag::Form::usb
                                        : SmartDiag::Form::no_reading;
  fields::take_all(j, d,
                   std::tuple{kOk, kModel, kSerial, kDevice, kUsb, kSummary, kErrorCount,
                              kFailCount, kSmartPassed});
  fields::take_record(j, d, kErrorEntries, smart_error_entry_from_json);
  fields::take_record(j, d, kSelftestEntries, selftest_entry_from_json);
  fields::take_record(j, d, kCurrent, current_selftest_from_json);
  return d;
}

Json to_json(const SmartDumpResult& r) {
  Json j = Json::object();
  fields::put_all(j, r, kDumpFields);
  return j;
}

SmartDumpResult smart_dump_result_from_json(const Json& j) {
  SmartDumpResult r;
  fields::take_all(j, r, kDumpFields);
  return r;
}

}  // namespace orvo::diskevents

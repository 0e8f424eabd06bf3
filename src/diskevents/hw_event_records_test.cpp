#include "diskevents/hw_event_records.h"

#include <gtest/gtest.h>

namespace orvo::diskevents {
namespace {

TEST(HwEventKinds, Whea) {
  const struct {
    std::optional<std::int64_t> id;
    const char* message;
    WheaEventKind kind;
  } cases[] = {
      {19, "A corrected hardware error has occurred", WheaEventKind::uncorrectable},
      {18, "", WheaEventKind::corrected},
      {std::nullopt, "A FATAL hardware error", WheaEventKind::uncorrectable},
      {1, "Something else", WheaEventKind::other},
      {std::nullopt, "Um erro de hardware corrigido ocorreu", WheaEventKind::corrected},
      {47, "", WheaEventKind::uncorrectable},
      {46, "", WheaEventKind::corrected},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_whea_kind(c.id, c.message), c.kind) << c.message;
}

TEST(HwEventKinds, DisplayDriver) {
  const struct {
    const char* provider;
    std::optional<std::int64_t> id;
    const char* message;
    GpuEventKind kind;
  } cases[] = {
      {"nvlddmkm", 13, "Graphics Exception: Xid 79 ... reset", GpuEventKind::xid},
      {"Display", 4101,
       "Display driver nvlddmkm stopped responding and has successfully recovered.",
       GpuEventKind::tdr},
      {"Display", 4101, "O driver de vídeo nvlddmkm parou de responder e foi recuperado.",
       GpuEventKind::tdr},
      {"Display", 4101, "texto em outro idioma", GpuEventKind::tdr},
      {"dxgkrnl", 1, "An unrelated message", GpuEventKind::other},
      {"amdkmdag", 0, "GPU reset occurred", GpuEventKind::reset},
      {"x", std::nullopt, "DMA timeout on ring", GpuEventKind::tdr},
      {"Other", 4101, "texto", GpuEventKind::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_gpu_kind(c.provider, c.id, c.message), c.kind) << c.message;
  }
}

TEST(HwEventQueryOutput, ReadsFromTheFirstBraceAndCleansMessages) {
  const std::string out =
      "WARNING: "
      "something\r\n{\"events\":[{\"record_id\":7,\"time\":\"2026-12-17T10:00:00.0000000-03:00\","
      "\"provider\":\"\",\"id\":19,\"level\":\"Erro\",\"message\":\"linha 1\\r\\n\\tlinha 2\"},"
      "5,{\"record_id\":\"x\",\"id\":2.5,\"message\":null}]}";
  const auto r = parse_event_query_output<WheaEvent>(out);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.events.size(), 2u);
  const auto& e = r.events[0];
  EXPECT_EQ(e.record_id, 7);
  EXPECT_EQ(e.provider, "Microsoft-Windows-WHEA-Logger");
  EXPECT_EQ(e.message, "linha 1 linha 2");
  EXPECT_EQ(e.kind, WheaEventKind::uncorrectable);
  EXPECT_EQ(
      common::dump(to_json(e)),
      R"({"time": "2026-12-17T10:00:00.0000000-03:00", "provider": "Microsoft-Windows-WHEA-Logger", "id": 19, "level": "Erro", "message": "linha 1 linha 2", "kind": "uncorrectable"})");
  const auto& odd = r.events[1];
  EXPECT_FALSE(odd.record_id);
  EXPECT_FALSE(odd.id);
  EXPECT_NE(odd.time.find("+00:00"), std::string::npos);  // current UTC time
  EXPECT_EQ(common::dump(to_json(odd)).find("\"id\""), std::string::npos);

  EXPECT_TRUE(parse_event_query_output<GpuWindowsEvent>("   \n ").events.empty());
  EXPECT_TRUE(parse_event_query_output<GpuWindowsEvent>("   \n ").ok);
  const auto single =
      parse_event_query_output<GpuWindowsEvent>(R"({"events":{"record_id":1,"message":"a  b"}})");
  ASSERT_EQ(single.events.size(), 1u);
  EXPECT_EQ(single.events[0].provider, "");
  // A raw control character inside the JSON text is blanked and parsed again.
  const auto ctrl = parse_event_query_output<WheaEvent>("{\"events\":[{\"message\":\"a\x01z\"}]}");
  ASSERT_EQ(ctrl.events.size(), 1u);
  EXPECT_EQ(ctrl.events[0].message, "a z");
}

TEST(HwEventQueryOutput, DisplayDriverErrorsAndMalformedOutput) {
  const auto none = parse_event_query_output<GpuWindowsEvent>(
      R"({"error":"No events were found that match the specified selection criteria."})");
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.events.empty());
  const auto pt =
      parse_event_query_output<GpuWindowsEvent>(R"({"error":"Não foi encontrado nenhum evento"})");
  EXPECT_TRUE(pt.ok);
  const auto bad = parse_event_query_output<GpuWindowsEvent>(R"({"error":"Access denied"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "Access denied");
  EXPECT_FALSE(parse_event_query_output<GpuWindowsEvent>("{not json").ok);
  const auto whea = parse_event_query_output<WheaEvent>("{not json");
  EXPECT_TRUE(whea.ok);
  EXPECT_TRUE(whea.events.empty());
}

}  // namespace
}  // namespace orvo::diskevents

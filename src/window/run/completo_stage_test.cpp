/*
 * Pins down the staged run's rules through plain functions, with no window or worker involved. The
 * stage table is a list of name and result pairs in the order CPU, RAM, GPU, DISCO, so a stage's
 * index is also its place in the table. Durations come first, then the text for a stage that ends
 * early, then closing the table on a stop, and last the view the panel draws from that same table.
 */
#include "window/run/completo_stage.h"

#include <gtest/gtest.h>

namespace orvo::window {
namespace {

TEST(CompletoStage, StageLengths) {
  // A third of the total: 300 / 3 = 100 and 1080 / 3 = 360. For 60 the third would be 20, but 30
  // is expected, so short runs get a longer stage.
  EXPECT_EQ(completo_stage_seconds(300), 100);
  EXPECT_EQ(completo_stage_seconds(60), 30);
  EXPECT_EQ(completo_stage_seconds(1080), 360);
  // Hard Stress of 600 s with an 8-minute reserve after it.
  EXPECT_EQ(completo_gpu_stage_seconds(360, true, 600, 8), 1080);
  // With both settings at zero, the flag alone still lifts the 360 s stage to 600 s.
  EXPECT_EQ(completo_gpu_stage_seconds(360, true, 0, 0), 600);
  // A stage already longer than 600 + 8 * 60 = 1080 s keeps its own length.
  EXPECT_EQ(completo_gpu_stage_seconds(2000, true, 600, 8), 2000);
  // Without the flag the same settings change nothing.
  EXPECT_EQ(completo_gpu_stage_seconds(360, false, 600, 8), 360);
}

TEST(CompletoStage, EarlyEndOnlyBeforeEightyFivePercent) {
  struct Case {
    std::string stage;
    double at_s;
    bool gpu_failure;
    std::optional<std::string> text;
  };
  // The planned length is 100 s in each case, so at_s reads as a percentage. 84.9 still gives a
  // text and 85 gives none, which makes the limit itself count as late enough.
  const std::vector<Case> cases = {
      {"CPU", 50, false, "Completo/CPU: workers encerraram cedo"},
      {"RAM", 84.9, false, "Completo/RAM: workers encerraram cedo"},
      {"CPU", 85, false, std::nullopt},
      {"CPU", 90, false, std::nullopt},
      {"GPU", 10, true, "Completo/GPU: worker encerrou com evidência de falha"},
      {"GPU", 10, false,
       "Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de VRAM/TDR)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completo_early_end_text(c.stage, c.at_s, 100, c.gpu_failure), c.text)
        << c.stage << " " << c.at_s;
  }
}

TEST(CompletoStage, CloseStagesOnStop) {
  auto results = verdict::empty_stage_results();
  results[0].second = {"pass", "ok"};
  results[1].second = {"running", "Em execução…"};
  // The last argument marks an operator stop: the running stage becomes incomplete rather than
  // fail, and the stages after it become skip.
  completo_close_stages(results, 1, "Interrompido pelo operador", true);
  EXPECT_EQ(results[0].second, (verdict::StageResult{"pass", "ok"}));
  EXPECT_EQ(results[1].second, (verdict::StageResult{"incomplete", "Interrompido pelo operador"}));
  EXPECT_EQ(results[2].second, (verdict::StageResult{"skip", "Não executado"}));
  EXPECT_EQ(results[3].second, (verdict::StageResult{"skip", "Não executado"}));

  auto failed = verdict::empty_stage_results();
  failed[0].second = {"running", ""};
  // The 200-character reason must come back at exactly STAGE_DETAIL_MAX_CHARS.
  completo_close_stages(failed, 0, std::string(200, 'x'), false);
  EXPECT_EQ(failed[0].second.status, "fail");
  EXPECT_EQ(failed[0].second.detail.size(), verdict::STAGE_DETAIL_MAX_CHARS);
  auto empty_reason = verdict::empty_stage_results();
  empty_reason[2].second = {"running", ""};
  // An empty reason is replaced by a default text, so a closed stage still says why.
  completo_close_stages(empty_reason, 2, "", false);
  EXPECT_EQ(empty_reason[2].second, (verdict::StageResult{"fail", "Interrompido"}));
  EXPECT_EQ(empty_reason[1].second.status, "pending");  // earlier stages untouched

  // Between stages (the stage already judged) nothing is closed.
  auto between = verdict::empty_stage_results();
  between[0].second = {"pass", "ok"};
  completo_close_stages(between, 0, "x", false);
  EXPECT_EQ(between[0].second.status, "pass");
}

TEST(CompletoStage, PanelView) {
  CompletoState s;
  s.staged = true;
  s.results = verdict::empty_stage_results();
  s.index = 1;
  s.results[0].second = {"pass", "ok"};
  s.results[1].second = {"running", "Em execução…"};
  CompletoView v = completo_view(s, 50.0);
  EXPECT_EQ(v.active, "RAM");
  EXPECT_EQ(v.detail, "Etapa 2/4: RAM — Em execução…");
  // Each of the four stages is worth 25 points: one finished stage plus half of the second gives
  // 25 + 12.5 = 37.5.
  EXPECT_DOUBLE_EQ(v.progress, 37.5);
  EXPECT_EQ(v.statuses[0], (std::pair<std::string, std::string>{"CPU", "pass"}));

  s.results[1].second = {"incomplete", "x"};
  v = completo_view(s, 250.0);
  EXPECT_FALSE(v.active);
  EXPECT_EQ(v.detail, "2/4 etapas concluídas");
  // Stage 2 is judged, so 2 of 4 make 50; the 250 passed in must not push the bar past that.
  EXPECT_DOUBLE_EQ(v.progress, 50.0);
  s.advancing = true;
  // While advancing, the judged stage stays the active one, and a missing percentage adds nothing
  // to the 25 of the stage before it.
  EXPECT_EQ(completo_view(s, std::nullopt).active, "RAM");
  EXPECT_DOUBLE_EQ(completo_view(s, std::nullopt).progress, 25.0);

  // After the finish.
  s.staged = false;
  v = completo_view(s, 100.0);
  EXPECT_FALSE(v.active);
  EXPECT_EQ(v.detail, "Aguardando início");
  s.results = {
      {"CPU", {"pass", ""}}, {"RAM", {"fail", ""}}, {"GPU", {"skip", ""}}, {"DISCO", {"skip", ""}}};
  // Fail and skip count as finished too, so four judged stages fill the bar even with no
  // percentage.
  EXPECT_DOUBLE_EQ(completo_view(s, std::nullopt).progress, 100.0);
}

}  // namespace
}  // namespace orvo::window

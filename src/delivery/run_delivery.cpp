/*
 * Both calls follow the same path: take the given settings or load them, stop with a skip reason
 * if the results channel is not ready, build the text, resolve the chat and send. No state is kept
 * here, so the id that START returns must come back in through the END call, which uses it for the
 * reply and for the new reaction. A failed chat lookup or text message ends a call early, while a
 * photo or reaction that the service refuses is only recorded in the status.
 */
#include "delivery/run_delivery.h"

#include <system_error>
#include <utility>

#include "common/text.h"
#include "delivery/message_blocks.h"

namespace orvo::delivery {

namespace {

using common::Json;

constexpr std::string_view kHourglass = "\u23f3";

// The extras with the results channel's workshop label when they carry none.
Json labelled(const Json& extras, const DeliverySettings& s) {
  // Extras that are not an object count as empty, so the label can still be added to them. A label
  // the caller gave wins over the one in the settings.
  Json out = extras.is_object() ? extras : Json::object();
  if (first({common::member_or_null(out, "workshop_label")}, "").empty() &&
      !s.results.workshop_label.empty()) {
    out["workshop_label"] = s.results.workshop_label;
  }
  return out;
}

// The results chat as the Bot API takes it, or why not.
BotApiResult results_chat(const RunDeliveryOptions& o, const DeliverySettings& s) {
  return resolve_results_chat_id(o.api, results_chat_id(s), results_bot_token(s));
}

// The error_code overload reports a failed check as false instead of throwing, so such a path
// counts as having no file.
bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

StartMessageStatus deliver_test_start(std::string_view run_id, std::string_view test_name,
                                      std::optional<double> target_minutes, const Json& identity,
                                      const Json& extras,
                                      const std::optional<DeliverySettings>& settings,
                                      const RunDeliveryOptions& options) {
  StartMessageStatus status;
  const DeliverySettings s = settings ? *settings : load_config(options.context.folders);
  if (!results_channel_ready(s)) {
    status.skipped = "resultados não configurados";
    return status;
  }
  const std::string text = format_start_caption(run_id, test_name, target_minutes, identity,
                                                labelled(extras, s), options.context);
  const std::string token = results_bot_token(s);
  const BotApiResult chat = results_chat(options, s);
  if (!chat.ok) {
    status.error = chat.error;
    return status;
  }
  const std::string chat_id = chat.chat_id.value_or("");
  BotApiResult sent = send_telegram_message(options.api, text, token, chat_id);
  status.ok = sent.ok;
  status.message_id = sent.message_id;
  if (!sent.ok) status.error = sent.error;
  // Moves sent away, so its ok flag, id and error have to be copied out before this line.
  status.telegram = std::move(sent);
  // Without an id there is no message to react to. The reaction's outcome is stored but does not
  // change ok.
  if (status.message_id) {
    status.reaction =
        set_telegram_message_reaction(options.api, token, chat_id, *status.message_id, kHourglass);
  }
  return status;
}

EndMessageStatus deliver_test_result(const ResultDelivery& run,
                                     const std::optional<DeliverySettings>& settings,
                                     const RunDeliveryOptions& options) {
  EndMessageStatus status;
  const DeliverySettings s = settings ? *settings : load_config(options.context.folders);
  if (!results_channel_ready(s)) {
    status.skipped = "resultados não configurados (Config → Relatório Remoto)";
    return status;
  }
  // The presence of force_screenshot, even holding false, bypasses the pass and fail options; its
  // value matters only for the picture below.
  if (!run.force_screenshot && !should_send_result(run.verdict_code, s)) {
    status.skipped = common::to_upper(run.verdict_code) + " desligado nas opções";
    return status;
  }
  const bool want_picture =
      run.force_screenshot ? *run.force_screenshot : s.results.attach_screenshot;
  const std::string text =
      format_result_caption(run.verdict_code, run.test_name, run.elapsed_s, run.identity,
                            run.errors, labelled(run.extras, s), run.run_id, options.context);
  const std::string token = results_bot_token(s);
  const BotApiResult chat = results_chat(options, s);
  if (!chat.ok) {
    status.error = chat.error;
    return status;
  }
  const std::string chat_id = chat.chat_id.value_or("");
  BotApiResult sent = send_telegram_message(options.api, text, token, chat_id,
                                            {.reply_to_message_id = run.start_message_id});
  status.ok = sent.ok;
  // Kept apart because sent is moved into the status below and the photo still needs the id to
  // reply to.
  const std::optional<std::int64_t> end_id = sent.message_id;
  if (!sent.ok) status.error = sent.error;
  status.telegram = std::move(sent);
  // When END was not posted, neither the picture nor the new reaction is tried, so START keeps the
  // reaction it had.
  if (!status.ok) return status;

  // A picture path that names no file is passed over without an error, and status.screenshot stays
  // empty.
  if (want_picture && run.screenshot && file_exists(*run.screenshot)) {
    status.screenshot = *run.screenshot;
    const std::string caption = "<b>Print</b> · <code>" + esc(run.run_id) + "</code> · " +
                                esc(common::to_upper(run.verdict_code));
    try {
      BotApiResult photo =
          send_telegram_photo(options.api, *run.screenshot, caption, token, chat_id,
                              {.reply_to_message_id = end_id ? end_id : run.start_message_id});
      // A refused photo fills photo_error but leaves ok true, because ok speaks for the END text.
      if (!photo.ok) status.photo_error = photo.error;
      status.photo = std::move(photo);
    } catch (const std::filesystem::filesystem_error& e) {
      // END is out already; the caller reports the picture that could not be read.
      status.ok = false;
      status.error = std::string("Falha ao ler o print: ") + e.code().message();
      // Returning here also skips the reaction below, although END is already in the chat.
      return status;
    }
  }
  // Runs even after a refused photo, since the verdict itself has been delivered.
  if (run.start_message_id) {
    status.start_reaction = set_telegram_message_reaction(
        options.api, token, chat_id, *run.start_message_id, verdict_reaction(run.verdict_code));
  }
  return status;
}

}  // namespace orvo::delivery

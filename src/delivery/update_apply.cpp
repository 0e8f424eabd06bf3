#include "delivery/update_apply.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "common/clock.h"
#include "common/paths.h"
#include "common/text.h"
#include "delivery/plain_file.h"
#include "delivery/settings_files.h"
#include "delivery/update_stage.h"
#include "platform/command_line.h"
#include "platform/file_append.h"
#include "platform/files.h"
#include "runtime/branding.h"

namespace orvo::delivery {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxScriptBytes = std::size_t{4} << 20;
constexpr auto kGraceBeforeExit = std::chrono::milliseconds(600);
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string exe_name() { return std::string(runtime::APP_SLUG) + ".exe"; }

std::string local_stamp(const char* format) {
  const std::tm now = common::local_now();
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &now);
  return std::string(buf, n);
}

// Copies a script out of the staging folder into the program folder, as a new file (a link or
// stale copy found there is replaced, never written through). False when the package has none
// or the copy failed; with_bom puts the UTF-8 mark in front when it is missing.
bool copy_script(const fs::path& staging, const fs::path& app_dir, std::string_view name,
                 bool with_bom) {
  auto content = read_plain_file(staging / name, kMaxScriptBytes);
  if (!content) return false;
  if (with_bom && !content->starts_with(kUtf8Bom)) content->insert(0, kUtf8Bom);
  if (!platform::write_file_atomic(app_dir / name, *content, /*durable=*/true).empty()) {
    return false;
  }
  std::error_code ec;
  const auto stamp = fs::last_write_time(staging / name, ec);
  if (!ec) fs::last_write_time(app_dir / name, stamp, ec);
  return true;
}

std::string abs_text(const fs::path& p) {
  return common::path_text(fs::absolute(p).lexically_normal());
}

// The download's private folder goes with the package.
void delete_package(const fs::path& package, const UpdateContext& ctx) {
  std::error_code ec;
  fs::remove(package, ec);
  const fs::path folder = package.parent_path();
  if (folder.parent_path() == ctx.temp_dir &&
      folder.filename().string().starts_with("OrvoVantrex_update_")) {
    fs::remove_all(folder, ec);
  }
}

}  // namespace

common::Json PendingUpdate::to_json() const {
  return common::Json{{"from_version", from_version}, {"to_version", to_version},
                      {"staging", staging},           {"app_dir", app_dir},
                      {"exe_name", exe_name},         {"wait_pid", wait_pid},
                      {"created", created},           {"preserve", preserve}};
}

PendingUpdate PendingUpdate::from_json(const common::Json& j) {
  PendingUpdate p;
  p.from_version = common::get_string(j, "from_version").value_or("");
  p.to_version = common::get_string(j, "to_version").value_or("");
  p.staging = common::get_string(j, "staging").value_or("");
  p.app_dir = common::get_string(j, "app_dir").value_or("");
  p.exe_name = common::get_string(j, "exe_name").value_or("");
  p.wait_pid = static_cast<long>(common::get_int(j, "wait_pid").value_or(0));
  p.created = common::get_string(j, "created").value_or("");
  if (const auto* list = common::get_array(j, "preserve")) {
    for (const auto& v : *list) {
      if (v.is_string()) p.preserve.push_back(v.get<std::string>());
    }
  }
  return p;
}

HandOver HandOver::real() {
  return {.start = &detail::start_apply_script, .end_process = [] {
            std::this_thread::sleep_for(kGraceBeforeExit);
            std::_Exit(0);
          }};
}

std::optional<std::string> cmd_batch_command_line(const fs::path& batch,
                                                  const std::vector<std::string>& args) {
  auto quoted = [](std::string_view arg) -> std::optional<std::string> {
    if (arg.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos) {
      return std::nullopt;
    }
    std::string out = "\"";
    for (const char c : arg) {
      // "%cd:~,%" expands to nothing, so the "%" before it can never pair up with a later one
      // into a variable reference.
      out += c == '%' ? std::string("%%cd:~,%") : std::string(1, c);
    }
    return out + "\"";
  };
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"";
  const auto script = quoted(common::path_text(batch));
  if (!script) return std::nullopt;
  line += *script;
  for (const auto& arg : args) {
    const auto q = quoted(arg);
    if (!q) return std::nullopt;
    line += ' ' + *q;
  }
  return line + "\"";
}

UpdateResult<fs::path> write_pending(const UpdateContext& ctx, const UpdateInfo& info,
                                     const fs::path& staging, long pid) {
  PendingUpdate p;
  p.from_version = info.current;
  p.to_version = info.version;
  p.staging = abs_text(staging);
  p.app_dir = abs_text(ctx.app_dir);
  p.exe_name = exe_name();
  p.wait_pid = pid;
  p.created = local_stamp("%Y-%m-%dT%H:%M:%S");
  p.preserve = {"dump_delivery.json",  "telegram.json",     "update.json",      "update_apply.bat",
                "update_pending.json", "user_profile.json", "workshop_logo.png"};
  std::sort(p.preserve.begin(), p.preserve.end());
  const fs::path path = ctx.app_dir / kPendingUpdateFile;
  if (auto failed = write_settings_file(path, settings_json_text(p.to_json(), true));
      !failed.empty()) {
    return UpdateResult<fs::path>::failed("não foi possível gravar " + path.string() + ": " +
                                          failed);
  }
  return {path, ""};
}

void append_update_log(const UpdateContext& ctx, std::string_view message) {
  (void)platform::append_file(ctx.app_dir / kApplyLog, "[" + local_stamp("%Y-%m-%d %H:%M:%S") +
                                                           "] " + std::string(message) + "\n");
}

std::string launch_apply_and_exit(const UpdateContext& ctx, const UpdateInfo& info,
                                  const fs::path& staging, const HandOver& hand_over) {
  if (const auto pending = write_pending(ctx, info, staging, ctx.pid); !pending.ok()) {
    return pending.error;
  }
  // Both scripts of the package are put in place: the batch may hand over to the PowerShell one,
  // which must then be this version's, not one an older update left.
  const bool batch = copy_script(staging, ctx.app_dir, kApplyBatch, false);
  const bool powershell = copy_script(staging, ctx.app_dir, kApplyPowerShell, true);
  const std::string app = abs_text(ctx.app_dir);
  const std::string staged = abs_text(staging);
  append_update_log(
      ctx, "LAUNCH start AppDir=" + app + " Staging=" + staged + " Pid=" + std::to_string(ctx.pid));
  ApplyLaunch launch{.program = "", .command_line = "", .cwd = common::path_from_text(app)};
  if (batch) {
    const std::string script = abs_text(ctx.app_dir / kApplyBatch);
    append_update_log(ctx, "LAUNCH invoking bat " + script);
    const auto line =
        cmd_batch_command_line(script, {app, staged, std::to_string(ctx.pid), exe_name()});
    if (!line) return "caminho do app impróprio para o script de atualização";
    launch.program = "cmd.exe";
    launch.command_line = *line;
  } else if (powershell) {
    const std::string script = abs_text(ctx.app_dir / kApplyPowerShell);
    append_update_log(ctx, "LAUNCH invoking powershell -File " + script + " (pending.json)");
    launch.program = "powershell.exe";
    launch.command_line = platform::build_windows_command_line(
        {"powershell.exe", "-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script});
  } else {
    append_update_log(ctx, "ERROR: update_apply.bat / .ps1 ausente");
    return "update_apply.bat / update_apply.ps1 ausente no pacote";
  }
  if (auto failed = hand_over.start(launch); !failed.empty()) {
    append_update_log(ctx, "ERROR: " + failed);
    return failed;
  }
  hand_over.end_process();
  return "";
}

UpdateResult<fs::path> prepare_update(const UpdateContext& ctx, const UpdateInfo& info,
                                      const ProgressCb& progress) {
  if (!app_writable(ctx)) {
    return UpdateResult<fs::path>::failed("Pasta do app não é gravável (pendrive protegido?)");
  }
  const auto package =
      download_update(ctx, info, std::nullopt, progress, ctx.download_idle_timeout_s);
  if (!package.ok()) return UpdateResult<fs::path>::failed(package.error);
  auto staging = stage_update(ctx, *package.value);
  delete_package(*package.value, ctx);
  return staging;
}

std::string download_stage_and_apply(const UpdateContext& ctx, const UpdateInfo& info,
                                     const ProgressCb& progress, const HandOver& hand_over) {
  const auto staging = prepare_update(ctx, info, progress);
  if (!staging.ok()) return staging.error;
  return launch_apply_and_exit(ctx, info, *staging.value, hand_over);
}

}  // namespace orvo::delivery

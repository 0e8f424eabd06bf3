#include "runtime/pawnio_driver.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::runtime::pawnio_driver {
namespace {
namespace fs = std::filesystem;
using testing::write_script;
using testing::write_text;

constexpr std::string_view kInstalled =
    "Driver termico PawnIO instalado — temp da CPU deve liberar no SensorHelper.";
constexpr std::string_view kRestart =
    "Driver termico PawnIO instalado — REINICIE o Windows se a temp da CPU continuar N/D, depois "
    "reabra o Orvo Vantrex.";

// A machine on which "installed" means that the driver folder exists, and fake installers that
// may create it: the real runner starts them as real processes.
class Installer : public ::testing::Test {
 protected:
  InstallerHost host(std::optional<fs::path> setup) {
    InstallerHost h;
    h.is_installed = [this] { return fs::is_directory(driver_); };
    h.find_setup = [this, setup] {
      ++lookups_;
      return setup;
    };
    h.is_admin = [this] { return admin_; };
    h.runner = platform::default_runner();
    h.timeout = std::chrono::milliseconds(1500);
    h.site_host = "driver.example";
    return h;
  }
  fs::path installer(const std::string& body) {
    return write_script(tmp_ / "PawnIO_setup.exe",
                        "printf '%s\\n' \"$@\" > '" + (tmp_ / "args").string() + "'\n" + body);
  }
  std::string ensure(const InstallerHost& h, bool force = false) {
    // From a thread of its own, as the start-up sequence calls it behind its splash.
    return std::async(std::launch::async, [&] { return ensure_pawnio_installed(h, force); }).get();
  }

  testing::TempDir tmp_;
  fs::path driver_ = tmp_ / "Program Files" / "PawnIO";
  bool admin_ = true;
  int lookups_ = 0;
};

TEST_F(Installer, OutcomeOfARealInstallerRun) {
  const std::string mkdir = "mkdir -p '" + driver_.string() + "'\n";
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {mkdir + "exit 0\n", std::string(kInstalled)},
      {"exit 0\n", std::string(kRestart)},  // the driver shows up only after a restart
      {mkdir + "exit 1\n", std::string(kRestart)},
      {"exit 1\n",
       "Temp CPU: PawnIO_setup saiu com codigo 1. Confira Defender/Secure Boot ou reinstale pelo "
       "site driver.example."},
      {"exit 5\n",
       "Temp CPU: PawnIO_setup saiu com codigo 5. Confira Defender/Secure Boot ou reinstale pelo "
       "site driver.example."},
      {mkdir + "sleep 30\n",
       "Temp CPU: instalacao do PawnIO demorou demais — rode o setup manualmente."},
  };
  for (const auto& c : cases) {
    fs::remove_all(tmp_ / "Program Files");
    fs::remove(tmp_ / "args");
    const auto h = host(installer(c.body));
    EXPECT_EQ(ensure(h), c.text) << c.body;
    EXPECT_EQ(platform::read_file(tmp_ / "args"), "-install\n-silent\n") << c.body;
  }
}

TEST_F(Installer, RestartCodeCountsAsInstalled) {
  // Exit codes above 255 exist only on Windows; the runner stands in for the installer there.
  auto h = host(tmp_ / "PawnIO_setup.exe");
  std::vector<std::string> seen;
  h.runner = [&](const std::vector<std::string>& argv, const platform::RunOptions&) {
    seen = argv;
    platform::RunResult r;
    r.status = platform::RunResult::Status::exited;
    r.exit_code = 3010;
    return r;
  };
  EXPECT_EQ(ensure(h), kRestart);
  EXPECT_EQ(seen, (std::vector<std::string>{(tmp_ / "PawnIO_setup.exe").string(), "-install",
                                            "-silent"}));
}

TEST_F(Installer, InstallerThatCannotStart) {
  const auto setup = tmp_ / "PawnIO_setup.exe";
  write_text(setup, "not a program");  // no execute permission
  const auto text = ensure(host(setup));
  EXPECT_TRUE(text.starts_with("Temp CPU: falha ao iniciar PawnIO_setup — ")) << text;
  EXPECT_GT(text.size(), std::string("Temp CPU: falha ao iniciar PawnIO_setup — ").size());
}

TEST_F(Installer, NothingIsRunWhenItNeedNotOrMayNot) {
  const auto setup = installer("touch '" + (tmp_ / "ran").string() + "'\n");
  fs::create_directories(driver_);
  EXPECT_EQ(ensure(host(setup)), "");
  EXPECT_EQ(lookups_, 0);  // an installed driver does not even look for the installer

  fs::remove_all(driver_);
  EXPECT_EQ(ensure(host(std::nullopt)),
            "Temp CPU: PawnIO ausente no pacote — sem driver MSR a temperatura da CPU pode ficar "
            "N/D neste notebook.");

  admin_ = false;
  EXPECT_EQ(ensure(host(setup)),
            "Temp CPU: precisa Administrador para instalar o driver PawnIO (reabra pelo "
            "Iniciar_OrvoVantrex.bat).");
  EXPECT_FALSE(fs::exists(tmp_ / "ran"));

  admin_ = true;
  fs::create_directories(driver_);
  EXPECT_EQ(ensure(host(setup), /*force=*/true), kInstalled);
  EXPECT_TRUE(fs::exists(tmp_ / "ran"));
}

TEST_F(Installer, OutcomeWithoutTheWebsiteSetting) {
  InstallerRun run;
  run.exit_code = 2;
  EXPECT_EQ(installer_outcome_text(run, ""),
            "Temp CPU: PawnIO_setup saiu com codigo 2. Confira Defender/Secure Boot ou reinstale "
            "pelo site do PawnIO.");
}

TEST(PawnioOffWindows, NothingIsInstalledNorDone) {
  EXPECT_FALSE(is_installed());
  EXPECT_EQ(ensure_pawnio_installed(true), "");
}

TEST(PawnioSetup, FirstTrustedCandidateInOrder) {
  testing::TempDir tmp;
  const auto app = tmp / "app", res = tmp / "res", user = tmp / "user" / "OrvoVantrex";
  const std::string exe(SETUP_EXE);
  const ToolLocator loc({app, res, user});
  EXPECT_EQ(find_setup(loc), std::nullopt);

  // Only a copy in the per-user tools cache, with no packaged original: not trusted.
  write_text(user / "tools" / "pawnio" / exe, "copy");
  EXPECT_EQ(find_setup(loc), std::nullopt);
  // Candidates from the last to the first: each new one takes over.
  const fs::path in_order[] = {
      res / "tools" / "tools" / "pawnio" / exe,  // search root, tools\pawnio
      res / "pawnio" / exe,                      // search root, pawnio
      res / "tools" / "pawnio" / exe,
      app / exe,
      app / "_internal" / "tools" / "pawnio" / exe,
      app / "tools" / "pawnio" / exe};
  for (const auto& p : in_order) {
    write_text(p, "setup");
    EXPECT_EQ(find_setup(loc), p);
  }
  // A link in the program folder to an installer elsewhere is passed over.
  write_text(tmp / "elsewhere" / exe, "evil");
  fs::remove(app / "tools" / "pawnio" / exe);
  fs::create_symlink(tmp / "elsewhere" / exe, app / "tools" / "pawnio" / exe);
  EXPECT_EQ(find_setup(loc), app / "_internal" / "tools" / "pawnio" / exe);
}

}  // namespace
}  // namespace orvo::runtime::pawnio_driver

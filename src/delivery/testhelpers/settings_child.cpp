// Saves the settings and the profile in a process of its own.
//   settings_child profile <app> <user> <bytes>   saves a profile whose name is <bytes> long, over
//                                                 and over, until killed
//   settings_child results <app> <user> <bytes>   the same with the results channel's label
//   settings_child readonly <app> <user> <logo>   makes <app> a read-only bind mount in a mount
//                                                 namespace of its own, then saves a profile, the
//                                                 logo and the results channel; prints one line
//                                                 per save; exits 77 when it may not do so
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "delivery/delivery_settings.h"
#include "delivery/workshop_profile.h"
#include "platform/files.h"

namespace {

using namespace orvo::delivery;

// A private mount namespace in which app is read-only; nothing outside this process sees it.
bool make_read_only(const std::string& app) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(app.c_str(), app.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, app.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

void print(const char* what, const SavedFile& saved) {
  std::printf("%s %s\n", what, saved.ok() ? "ok" : saved.error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  const SettingsFolders where{argv[2], argv[3]};
  if (mode == "profile" || mode == "results") {
    const std::string big(std::strtoul(argv[4], nullptr, 10), 'N');
    for (;;) {
      if (mode == "profile") {
        UserProfile p;
        p.display_name = big;
        (void)save_profile(p, where);
      } else {
        DeliverySettings s;
        s.results.enabled = true;
        s.results.workshop_label = big;
        (void)save_config(s, where);
      }
    }
  }
  if (mode != "readonly") return 2;
  if (!make_read_only(argv[2])) return 77;
  UserProfile p;
  p.email = "Oficina@Exemplo.COM";
  print("profile", save_profile(p, where));
  const auto png = orvo::platform::read_file(argv[4]);
  print("logo", save_workshop_logo_png(png.value_or(""), where));
  DeliverySettings s;
  s.results.enabled = true;
  s.results.telegram.chat_id = "4242";
  print("results", save_config(s, where));
  return 0;
}

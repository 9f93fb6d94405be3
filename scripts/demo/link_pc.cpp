// veskar-demo-link: links the demo's PC to the demo's hub with the overlay's own clan link, the way the
// settings window's "Link this PC" does: "veskar-demo-link <install folder> <hub address> <PC name>
// [seconds]". It runs the overlay's application on that install folder (headless, no window), asks its
// link for a device code, prints "code ABCD-EFGH" for the demo script to confirm on the hub's page, waits
// until the hub has given the token and greeted the link, prints "linked <member> (<clan>)" and quits,
// which leaves the settings file with the hub's address and the token protected for this user. The
// overlay started afterwards on the same folder comes up linked. Exit status 1 when no link came in time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/application.h"
#include "core/clan/clan_link.h"
#include "core/frontend.h"
#include "core/logger.h"

using namespace veskar::overlay;
using namespace std::chrono_literals;

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: veskar-demo-link <install folder> <hub address> <PC name> [seconds]\n");
    return 2;
  }
  const std::filesystem::path install = argv[1];
  const std::string hub = argv[2], pc = argv[3];
  const auto wait = std::chrono::seconds(argc == 5 ? std::atoi(argv[4]) : 60);

  Logger logger(install);
  set_global_logger(&logger);
  int code = 1;
  {
    Application app(install, std::nullopt, logger);
    app.install_clan_link(clan::make_clan_link);
    HeadlessFrontend frontend;
    std::thread ui([&] { app.run(frontend); });
    // Everything the link does happens on its interface thread, which the frontend's loop is here.
    auto on_ui = [&](auto fn) { return call_on_ui(frontend, std::move(fn)); };
    on_ui([&] { app.clan()->link(hub, pc); });
    std::string shown_code, last_message;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      const ClanStatus s = on_ui([&] { return app.clan()->status(); });
      if (!s.user_code.empty() && s.user_code != shown_code) {
        shown_code = s.user_code;
        std::printf("code %s\n", s.user_code.c_str());
        std::fflush(stdout);
      }
      if (s.message != last_message) {
        last_message = s.message;
        std::fprintf(stderr, "link: %s\n", s.message.c_str());
      }
      if (s.link == ClanStatus::Link::linked && s.connected) {
        std::printf("linked %s (%s)\n", s.member.c_str(), s.clan.c_str());
        std::fflush(stdout);
        code = 0;
        break;
      }
      if (s.link == ClanStatus::Link::unlinked && !shown_code.empty()) {
        std::fprintf(stderr, "the link ended without a token: %s\n", s.message.c_str());
        break;
      }
      std::this_thread::sleep_for(200ms);
    }
    if (code != 0 && std::chrono::steady_clock::now() >= end)
      std::fprintf(stderr, "no link within %lld s\n", static_cast<long long>(wait.count()));
    // Quitting as the player would: the application saves the settings the link wrote.
    app.request_stop();
    ui.join();
  }
  set_global_logger(nullptr);
  return code;
}

// hub-sim-overlay: a stand-in overlay for tests that drive the hub from outside C++ (the browser
// test). Connects to /ws/overlay with the device token from VESKAR_HUB_TOKEN, reports one presence
// after hello, then prints every message from the hub as one line "msg <json>" and, when the hub
// closes the connection, "closed <code>".
//   hub-sim-overlay PORT SELF_NAME CHANNEL [OTHER_USER...]
#include <cstdio>
#include <cstdlib>

#include "support/hub_client.h"

using namespace veskar::hub::test;

int main(int argc, char **argv) {
  const char *token = std::getenv("VESKAR_HUB_TOKEN");
  if (argc < 4 || !token) {
    std::fprintf(stderr,
                 "usage: VESKAR_HUB_TOKEN=... hub-sim-overlay PORT SELF_NAME CHANNEL [OTHER_USER...]\n");
    return 2;
  }
  auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  std::string self = argv[2], channel = argv[3];
  WsClient ws(port, "/ws/overlay", {{"Authorization", std::string("Bearer ") + token}});
  std::printf("status %d\n", ws.status());
  std::fflush(stdout);
  if (!ws.open()) return 1;
  bool reported = false;
  for (;;) {
    auto msg = ws.read(std::chrono::seconds(3600));
    if (!msg) break;
    std::printf("msg %s\n", msg->c_str());
    std::fflush(stdout);
    if (!reported && msg->find("\"hello\"") != std::string::npos) {
      nlohmann::json users =
          nlohmann::json::array({{{"name", self}, {"hash", "5e1f"}, {"channel", channel}}});
      for (int i = 4; i < argc; ++i) users.push_back({{"name", argv[i]}, {"hash", ""}, {"channel", channel}});
      ws.send_json({{"type", "presence"},
                    {"self", {{"name", self}, {"hash", "5e1f"}}},
                    {"channel", channel},
                    {"users", users}});
      reported = true;
    }
  }
  std::printf("closed %d\n", ws.close_code());
  std::fflush(stdout);
  return 0;
}

// Time and size of one snapshot for servers of 10 to 5,000 users: everyone named, half of them in the
// local user's channel (so they carry hash and mute flags), a few talking, whispering and shouting.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "snapshot.h"

using namespace veskar::plugin;

namespace {

void fill(PluginState &st, uint32_t users) NO_THREAD_SAFETY_ANALYSIS {
  st.plugin_path = "C:\\Users\\player\\AppData\\Roaming\\Mumble\\Mumble\\Plugins\\VeskarPlugin.dll";
  st.local_session = 1;
  for (uint32_t u = 1; u <= users; ++u) {
    const ChannelId channel = (u % 2 == 1) ? 10 : 11 + u % 20;
    st.user_channel[u] = channel;
    st.user_name[u] = "Player_" + std::to_string(u) + "_\xC3\xA9";
    st.user_hash[u] = std::string(40, 'a' + static_cast<char>(u % 26));
    if (u % 50 == 0) st.talking.insert(u);
    if (u % 97 == 0) st.whispering.insert(u);
    if (u % 131 == 0) st.shouting.insert(u);
    if (u % 17 == 0) st.locally_muted.insert(u);
  }
  for (ChannelId c = 10; c <= 31; ++c) st.channel_name[c] = "Channel " + std::to_string(c);
}

}  // namespace

int main() {
  std::printf("bench_snapshot: build_snapshot, best of the runs\n");
  std::printf("%8s %12s %12s %12s\n", "users", "bytes", "us", "us/user");
  for (uint32_t users : {10u, 100u, 1000u, 5000u}) {
    PluginState st;
    fill(st, users);
    const int runs = users <= 100 ? 20000 : (users <= 1000 ? 2000 : 400);
    double best = 1e30;
    size_t bytes = 0;
    MutexLock lock(st.state_mutex);
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const std::string text = build_snapshot(st);
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, us);
      bytes = text.size();
    }
    std::printf("%8u %12zu %12.2f %12.4f\n", users, bytes, best, best / users);
  }
  return 0;
}

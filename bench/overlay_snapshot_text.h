// A snapshot text as the plugin writes it for a large server: `users` people, `local` of them (the local
// user, id 1, among them) in the local channel 3 with their 40-digit certificate hashes, the others
// spread over 50 channels.
#pragma once

#include <cstdio>
#include <string>

inline std::string bench_snapshot_text(int users, int local) {
  std::string t =
      "{\"local_sess\":1,\"local_ch\":3,\"talking\":[2,3,4,5,6],\"whisper_shout\":[7],\"users\":{";
  for (int i = 1; i <= users; ++i) {
    if (i > 1) t += ',';
    const bool in_local = i <= local;
    t += '"';
    t += std::to_string(i);
    t += "\":{\"ch\":";
    t += in_local ? "3" : std::to_string(4 + i % 50);
    t += ",\"name\":\"Player";
    t += std::to_string(i);
    t += "\",\"self_mute\":false,\"self_deaf\":false";
    if (in_local) {
      char hash[48];
      std::snprintf(hash, sizeof hash, "%040x", i * 2654435761u);
      t += ",\"hash\":\"";
      t += hash;
      t += "\",\"local_mute\":false";
    }
    t += '}';
  }
  t += "},\"channels\":{";
  for (int c = 3; c < 54; ++c) {
    if (c > 3) t += ',';
    t += '"';
    t += std::to_string(c);
    t += "\":\"Channel ";
    t += std::to_string(c);
    t += '"';
  }
  t += "},\"local_audio\":true,\"plugin_path\":\"C:\\\\p\\\\VeskarPlugin.dll\",\"plugin_version\":\"2.2.0\"}";
  return t;
}

// The hub's HTTP routes: the web page's files, the JSON API the page uses, and the OAuth device
// grant. One synchronous call per request, run on the blocking pool (password hashing and the storage
// may take tens of milliseconds, which the network threads must not wait for). Any number of threads
// at once: the storage, the live state and the rate limiters guard themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rate_limit.h"
#include "http/http_util.h"
#include "http/live_state.h"
#include "http/music_service.h"
#include "storage/storage.h"

namespace veskar::hub {

struct HubConfig {
  std::string public_url;                    // "http://127.0.0.1:8080", no trailing slash
  bool https = false;                        // the public URL is https: cookies are Secure and __Host- named
  std::vector<std::string> trusted_proxies;  // peers whose X-Forwarded-For is believed
  int64_t device_code_seconds = 600;
  int64_t device_interval_seconds = 5;
  int64_t session_seconds = 30 * 24 * 3600;
  std::string updates_dir;  // the application's update files, served as they are at /updates/
};

struct Caller {
  int64_t member_id = 0;
  std::string name;
  Role role = Role::member;
  std::string csrf;
};

class Api {
 public:
  Api(HubConfig config, Storage &storage, LiveState &live);

  // `peer` is the connection's address; the answer is complete (headers included).
  Response handle(const Request &req, const std::string &peer);

  // The signed-in member behind a request's session cookie, if any (the web page's WebSocket).
  std::optional<Caller> caller(const Request &req);
  // The address a request came from: the peer, or X-Forwarded-For's last entry from a trusted proxy.
  std::string client_address(const Request &req, const std::string &peer) const;
  // Whether a browser request comes from the hub's own page (Origin, Sec-Fetch-Site).
  bool same_origin(const Request &req) const;
  const HubConfig &config() const { return config_; }
  // Before serving only: the channels' music (uploads, queue changes, audio).
  void set_music(MusicService *music) { music_ = music; }
  MusicService *music() const { return music_; }

  // A file the hub sends as it is on disk, in pieces and by ranges: where it is, and whether the
  // request may have it.
  struct FileAccess {
    int status = 200;  // 401, 404 or 200
    std::string path, content_type, etag;
    int64_t size = 0;
    const char *missing = "no such track";  // the 404's error text
    // A track never changes under its name; an update folder's manifest does at every release.
    const char *cache_control = "private, max-age=86400";
  };
  // A track's audio: for a device token or a session.
  FileAccess audio_access(const Request &req);
  // "/updates/<name>": the application's manifest and installers, for anyone (the manifest is signed
  // and names the installer's hash). Only plain names in the folder itself: no folders, no dot files.
  FileAccess update_access(const Request &req) const;
  // Whether an upload's declared size is over the limit (checked before its body is read).
  int64_t upload_limit() const { return music_ ? music_->cached_max_upload_bytes() : 0; }
  // Before serving only: the default public URL names the port bound.
  void set_public_url(std::string url) { config_.public_url = std::move(url); }

 private:
  Response route(const Request &req, const std::string &address);
  Response device_authorization(const Request &req, const std::string &address);
  Response token(const Request &req);
  Response revoke_self(const Request &req);
  Response signin(const Request &req, const nlohmann::json &body, const std::string &address);
  Response signup(const Request &req, const nlohmann::json &body);
  Response music_route(const Request &req, const std::string &path, const nlohmann::json &body,
                       const Caller &who);
  Response music_upload(const Request &req, const Caller &who);
  Response start_session(const Request &req, const Member &m, nlohmann::json extra);
  std::string cookie_name() const;

  HubConfig config_;
  Storage &storage_;
  LiveState &live_;
  MusicService *music_ = nullptr;
  RateLimiter signin_by_account_{5, 15 * 60};
  RateLimiter signin_by_address_{30, 15 * 60};
  RateLimiter link_by_member_{20, 10 * 60};
  RateLimiter device_by_address_{30, 10 * 60};
  std::string dummy_hash_;  // verified against when the name is unknown, so timing does not tell
};

}  // namespace veskar::hub

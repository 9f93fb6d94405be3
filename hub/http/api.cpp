/*
 * Answers the hub's HTTP requests: page files, sign-in and sign-up, the linking of PCs, members,
 * pushes, settings and music. handle wraps route, which tries the paths in a fixed order: static
 * files, the OAuth endpoints, then the "/api/" paths, a few of them answered ahead of the common
 * session and CSRF checks. Changes are written to storage first, then passed to the live state
 * and, for several of them, announced as a ClusterEvent. audio_access and update_access stand
 * apart: they decide whether a file may be sent and which one, and send nothing themselves.
 */
#include "http/api.h"

#include <chrono>
#include <regex>
#include <string>

#include "core/limits.h"
#include "core/log.h"
#include "core/protocol.h"
#include "core/secrets.h"
#include "http/web_assets.h"

namespace veskar::hub {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

constexpr std::string_view CLIENT_ID = "veskar-overlay";
constexpr std::string_view DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";

// token() compares this with a poll time kept in storage, so it has to be the system clock: a
// steady clock's values mean nothing after a restart.
int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Response error(const Request &req, http::status status, std::string_view message) {
  return json_response(req, status, {{"error", message}});
}

// RFC 6749 section 5.2 answers: {"error": code}, never cached.
Response oauth_error(const Request &req, std::string_view code,
                     http::status status = http::status::bad_request) {
  Response res = json_response(req, status, {{"error", code}});
  res.set(http::field::pragma, "no-cache");
  return res;
}

// Callers cannot tell a missing or non-text field from an empty one; route uses this to default an
// invite's role to member.
std::string text_field(const json &body, const char *key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A float such as 1.0 or a quoted "5" counts as absent, and callers then fall back to a default,
// often the id 0.
std::optional<int64_t> int_field(const json &body, const char *key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Counts bytes, so a letter outside ASCII weighs more than one.
bool valid_password(const std::string &p) {
  return p.size() >= limits::PASSWORD_MIN && p.size() <= limits::PASSWORD_MAX;
}

// On top of the Mumble name rule the name may not be empty: it is what the person sees when he is
// asked to approve the PC.
bool valid_device_name(const std::string &n) {
  return !n.empty() && n.size() <= limits::DEVICE_NAME_MAX && valid_mumble_name(n);
}

// Tells whether the member has a password, not the hash.
json member_json(const Member &m) {
  return {{"id", m.id},
          {"name", m.name},
          {"role", role_name(m.role)},
          {"disabled", m.disabled},
          {"has_password", m.has_password}};
}

}  // namespace

// dummy_hash_ is the hash of a random token that is not kept: signin checks the password against
// it when the name is unknown, so that such a try goes through the Argon2id work as well. This
// uses libsodium, so secrets_init must have run before an Api is made.
Api::Api(HubConfig config, Storage &storage, LiveState &live)
    : config_(std::move(config)),
      storage_(storage),
      live_(live),
      dummy_hash_(hash_password(random_token())) {}

// Browsers accept the __Host- prefix only on a cookie that is Secure, has Path=/ and names no
// Domain, which is how start_session sets it under https. Over plain HTTP the cookie would be
// dropped, hence the bare name.
std::string Api::cookie_name() const {
  return config_.https ? "__Host-vh_session" : "vh_session";
}

// The result keys the rate limits and appears in the log, so the header counts only when the
// connection itself comes from a listed proxy; otherwise a client could pick a new address for
// every request. From a listed proxy, the header "a, b" gives "b".
std::string Api::client_address(const Request &req, const std::string &peer) const {
  bool trusted = false;
  for (const auto &p : config_.trusted_proxies) trusted = trusted || p == peer;
  if (!trusted) return peer;
  auto it = req.find("X-Forwarded-For");
  if (it == req.end()) return peer;
  std::string_view v = it->value();
  // The proxy appends the address it saw; what comes before it is whatever the client wrote.
  size_t comma = v.rfind(',');
  std::string_view last = comma == std::string_view::npos ? v : v.substr(comma + 1);
  while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  // An empty or overlong entry falls back to the peer, which also keeps the rate limit's keys
  // short.
  if (last.empty() || last.size() > 64) return peer;
  return std::string(last);
}

// Each header is checked only if present, because not every client sends them; callers therefore
// pair this with the JSON content type or the CSRF token. Browsers send "none" when the user
// opened the address himself. The Origin is compared whole with public_url, so that setting must
// be scheme and host (and port) with no closing slash.
bool Api::same_origin(const Request &req) const {
  auto site = req.find("Sec-Fetch-Site");
  if (site != req.end() && site->value() != "same-origin" && site->value() != "none") return false;
  auto origin = req.find(http::field::origin);
  if (origin != req.end() && origin->value() != config_.public_url) return false;
  return true;
}

// Resolves the session cookie to a member. Storage knows a session by the digest of its id, so the
// cookie value is hashed before the lookup. Name, role and the disabled flag come from the member
// and not from the session, so a change to them takes effect on his next request while the session
// lasts.
std::optional<Caller> Api::caller(const Request &req) {
  auto header = req.find(http::field::cookie);
  if (header == req.end()) return std::nullopt;
  auto id = cookie_value(header->value(), cookie_name());
  // Ids from random_token have 43 characters; anything above 64 is not worth hashing.
  if (!id || id->size() > 64) return std::nullopt;
  auto s = storage_.session(token_digest(*id), unix_now());
  if (!s) return std::nullopt;
  auto m = storage_.member_by_id(s->member_id);
  if (!m || m->disabled) return std::nullopt;
  return Caller{m->id, m->name, m->role, s->csrf};
}

// Turns a throw from route into an answer: 503 for a StorageError, 500 for other standard
// exceptions. The exception's own text goes to the log, while the client gets a fixed sentence.
Response Api::handle(const Request &req, const std::string &peer) {
  std::string address = client_address(req, peer);
  auto started = std::chrono::steady_clock::now();
  Response res;
  try {
    res = route(req, address);
  } catch (const StorageError &e) {
    log_error("storage", e.what());
    res = error(req, http::status::service_unavailable, "the hub's storage failed; try again");
  } catch (const std::exception &e) {
    log_error("http", e.what());
    res = error(req, http::status::internal_server_error, "internal error");
  }
  // Done after the try block so that error answers carry the headers too.
  add_security_headers(res, config_.https);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
  // The path only: a query could hold a code, and bodies are never logged.
  log_line(LogLevel::debug, "http",
           std::string(req.method_string()) + " " + std::string(path_of(req.target())) + " " +
               std::to_string(res.result_int()) + " " + std::to_string(ms) + "ms from " + address);
  return res;
}

// The order of the branches is part of the rules. Below the common caller check, which follows the
// invite check, a branch may rely on `who` and, for a POST, on a parsed JSON object and a matched
// CSRF token; a branch placed above it must make its own checks. Unknown paths end in a 404, and
// the two OAuth paths answer a wrong method with 405.
Response Api::route(const Request &req, const std::string &address) {
  const std::string path(path_of(req.target()));
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  const bool post = req.method() == http::verb::post;

  if (get) {
    // The three page addresses share one file; other paths are looked up as they stand, and a miss
    // goes on to the routes below.
    std::string file = (path == "/" || path == "/link" || path == "/signup") ? "/index.html" : path;
    if (const WebAsset *a = find_web_asset(file)) {
      Response res = text_response(req, http::status::ok, a->content_type, std::string(a->data));
      res.set(http::field::cache_control, "no-cache");
      return res;
    }
    if (path == "/healthz") return text_response(req, http::status::ok, "text/plain", "ok\n");
  }

  if (path == "/oauth/device") {
    if (!post) return error(req, http::status::method_not_allowed, "POST only");
    return device_authorization(req, address);
  }
  if (path == "/oauth/token") {
    if (!post) return error(req, http::status::method_not_allowed, "POST only");
    return token(req);
  }

  if (path.rfind("/api/", 0) != 0) return error(req, http::status::not_found, "not found");

  if (path == "/api/tree" && get) {
    // A missing setting counts as "0", so the tree stays members-only until the owner opens it.
    bool is_public = storage_.setting("public_tree").value_or("0") == "1";
    auto who = caller(req);
    if (!who && !is_public) return error(req, http::status::unauthorized, "sign in first");
    Response res = json_response(req, http::status::ok, live_.tree_json(who.has_value()));
    // The header lets scripts on other sites read the tree; it is set only on the answer that a
    // visitor without a session may see.
    if (!who) res.set(http::field::access_control_allow_origin, "*");
    return res;
  }

  // A PC unlinking itself. Its device token alone authenticates it (no session, so no CSRF or origin
  // check, and a form on another site cannot set the header); the body, if any, is ignored.
  if (post && path == "/api/device/revoke") return revoke_self(req);

  // An upload's body is the file itself, not JSON; it passes the same session, CSRF and origin checks.
  if (post && path == "/api/music/upload") {
    // These checks stand here again because the branch has to return before the JSON content type
    // test below, which would refuse a file. A change to the common checks belongs here too.
    if (!same_origin(req)) return error(req, http::status::forbidden, "cross-site request refused");
    auto who = caller(req);
    if (!who) return error(req, http::status::unauthorized, "sign in first");
    auto token = req.find("X-CSRF-Token");
    if (token == req.end() || !secrets_equal(token->value(), who->csrf))
      return error(req, http::status::forbidden, "the page is out of date; reload it");
    return music_upload(req, *who);
  }

  // Stays an empty object for a GET, so the field helpers and music_route can be given it either
  // way.
  json body = json::object();
  if (post) {
    // A JSON body and the hub's own origin: a form on another site can send neither.
    auto type = req.find(http::field::content_type);
    // Comparing the first 16 characters lets parameters follow, as in "application/json;
    // charset=utf-8".
    if (type == req.end() || type->value().substr(0, 16) != "application/json")
      return error(req, http::status::unsupported_media_type, "JSON bodies only");
    if (!same_origin(req)) return error(req, http::status::forbidden, "cross-site request refused");
    body = json::parse(req.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return error(req, http::status::bad_request, "not a JSON object");
  }

  // Sign-in, sign-up and the invite check come before the session check, as their callers have no
  // session yet. They rest on the JSON and origin checks above.
  if (post && path == "/api/signin") return signin(req, body, address);
  if (post && path == "/api/signup") return signup(req, body);
  if (post && path == "/api/invite/check") {
    auto inv = storage_.peek_invite(token_digest(text_field(body, "token")), unix_now());
    if (!inv) return error(req, http::status::not_found, "This invite link is not valid any more.");
    return json_response(
        req, http::status::ok,
        {{"role", role_name(inv->role)}, {"name", inv->member_name}, {"expires_at", inv->expires_at}});
  }

  auto who = caller(req);
  if (!who) return error(req, http::status::unauthorized, "sign in first");
  // The token belongs to the session; start_session and /api/me hand it to the page, so a reload
  // fetches the current one.
  if (post) {
    auto token = req.find("X-CSRF-Token");
    if (token == req.end() || !secrets_equal(token->value(), who->csrf))
      return error(req, http::status::forbidden, "the page is out of date; reload it");
  }
  // One time for the branches below, so that a row, its expiry and its audit entry agree.
  const int64_t now = unix_now();
  const bool officer = is_officer(who->role);

  // The upload limit is rounded down to whole MB and is 0 when `music_` is not set.
  if (get && path == "/api/me") {
    return json_response(
        req, http::status::ok,
        {{"member", {{"id", who->member_id}, {"name", who->name}, {"role", role_name(who->role)}}},
         {"csrf", who->csrf},
         {"clan", storage_.setting("clan_name").value_or("")},
         {"public_tree", storage_.setting("public_tree").value_or("0") == "1"},
         {"max_upload_mb", music_ ? music_->max_upload_bytes() / (1024 * 1024) : 0}});
  }
  if (post && path == "/api/signout") {
    // Deleting the stored session is what ends it; the emptied cookie just tidies the browser.
    // Name, path and Secure have to match what start_session used, since a browser ignores a
    // __Host- cookie without them and would keep the old one.
    auto id = cookie_value(req[http::field::cookie], cookie_name());
    if (id) storage_.delete_session(token_digest(*id));
    Response res = json_response(req, http::status::ok, {{"ok", true}});
    res.set(http::field::set_cookie, cookie_name() + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax" +
                                         std::string(config_.https ? "; Secure" : ""));
    return res;
  }
  if (post && path == "/api/password") {
    std::string current = text_field(body, "current"), next = text_field(body, "new");
    if (!valid_password(next))
      return error(req, http::status::bad_request, "A password has 10 to 256 characters.");
    // Counted under "id:<number>", apart from the "name:" keys of signin, so wrong guesses here do
    // not block the sign-in form. A right password counts as well, because nothing resets this
    // key.
    if (!signin_by_account_.attempt("id:" + std::to_string(who->member_id), now))
      return error(req, http::status::too_many_requests, "Too many attempts; try again later.");
    if (!verify_password(storage_.password_hash(who->member_id), current))
      return error(req, http::status::forbidden, "The current password is not right.");
    std::string hash = hash_password(next);
    // hash_password answers with an empty text when it fails; storing that would leave a hash that
    // verify_password refuses for every password.
    if (hash.empty()) return error(req, http::status::service_unavailable, "try again");
    storage_.set_password(who->member_id, hash);
    // Every other session of the member ends: a changed password is often a stolen one.
    storage_.delete_member_sessions(who->member_id);
    storage_.audit(who->member_id, "password", "changed the password", now);
    auto m = storage_.member_by_id(who->member_id);
    // The deletion above goes by member and does not spare the session in use, so the caller gets
    // a new one here, with a new id and CSRF token.
    return start_session(req, *m, {{"ok", true}});
  }
  if (post && path == "/api/invites") {
    // Without values the invite is for a member and lasts 72 hours; 720 hours are 30 days. An
    // unknown role is a bad request, settled before can_invite weighs the ranks.
    auto role = parse_role(text_field(body, "role").empty() ? "member" : text_field(body, "role"));
    int64_t hours = int_field(body, "hours").value_or(72);
    if (!role || hours < 1 || hours > 720)
      return error(req, http::status::bad_request, "role or hours not valid");
    if (!can_invite(who->role, *role))
      return error(req, http::status::forbidden, "not allowed for your role");
    std::string token = random_token();
    // Storage gets the digest, and the token itself leaves only in the link below. There it stands
    // after the '#', a part that browsers do not send to the server, so opening the link does not
    // put it in a request line. The nullopt says that no existing member is meant: signup will
    // create one.
    storage_.create_invite(token_digest(token), *role, std::nullopt, who->member_id, now + hours * 3600);
    storage_.audit(who->member_id, "invite", "made an invite for a " + std::string(role_name(*role)), now);
    return json_response(
        req, http::status::ok,
        {{"url", config_.public_url + "/signup#invite=" + token}, {"expires_at", now + hours * 3600}});
  }
  if (get && path == "/api/members") {
    if (!officer) return error(req, http::status::forbidden, "officers only");
    json list = json::array();
    for (const auto &m : storage_.members()) list.push_back(member_json(m));
    return json_response(req, http::status::ok, {{"members", list}});
  }
  if (post && (path == "/api/members/disable" || path == "/api/members/enable")) {
    bool disable = path == "/api/members/disable";
    auto target = storage_.member_by_id(int_field(body, "id").value_or(0));
    if (!target) return error(req, http::status::not_found, "no such member");
    // Enabling asks for the same rank as disabling: an officer can enable a member, but another
    // officer takes the owner. Nobody does either to himself.
    if (target->id == who->member_id || !can_disable(who->role, target->role))
      return error(req, http::status::forbidden, "not allowed for your role");
    storage_.set_disabled(target->id, disable);
    // The member is already marked disabled, so caller() turns his sessions away. Sessions and PCs
    // go next and live connections last, so that an overlay that reconnects finds its link already
    // revoked. Enabling him later clears the flag and no more: his PCs have to be linked again.
    if (disable) {
      storage_.delete_member_sessions(target->id);
      auto revoked = storage_.revoke_member_devices(target->id, now);
      live_.close_member(target->id);
      live_.announce(ClusterEvent{ClusterEvent::Kind::disable_member, target->id});
      storage_.audit(
          who->member_id, "disable",
          "disabled " + target->name + " and unlinked " + std::to_string(revoked.size()) + " PC(s)", now);
    } else {
      storage_.audit(who->member_id, "enable", "enabled " + target->name, now);
    }
    return json_response(req, http::status::ok, {{"ok", true}});
  }
  if (get && path == "/api/devices") {
    json list = json::array();
    for (const auto &d : storage_.devices(who->member_id))
      list.push_back(
          {{"id", d.id}, {"name", d.name}, {"created_at", d.created_at}, {"last_seen", d.last_seen}});
    return json_response(req, http::status::ok, {{"devices", list}});
  }
  if (post && path == "/api/devices/unlink") {
    int64_t id = int_field(body, "id").value_or(0);
    // The caller's id goes along with the PC's so that the change can be held to his own PCs; a
    // refusal reads as "no such PC".
    if (!storage_.revoke_device(id, who->member_id, now))
      return error(req, http::status::not_found, "no such PC");
    // Closed after the revocation is stored, so the overlay cannot come straight back with the
    // same token.
    live_.close_device(id);
    live_.announce(ClusterEvent{ClusterEvent::Kind::revoke_device, id});
    live_.devices_changed(who->member_id);
    storage_.audit(who->member_id, "unlink", "unlinked PC " + std::to_string(id), now);
    return json_response(req, http::status::ok, {{"ok", true}});
  }
  if (post && (path == "/api/link/check" || path == "/api/link" || path == "/api/link/deny")) {
    // Checking, approving and refusing each count, so an ordinary link (check, then approve) uses
    // two attempts. A user code is one of 20^8, about 25.6 billion, short enough to type; the
    // limit per member is what keeps guessing slow.
    if (!link_by_member_.attempt(std::to_string(who->member_id), now))
      return error(req, http::status::too_many_requests, "Too many codes tried; wait a few minutes.");
    // A text that cannot be a code and a code nobody waits for get the same answer, and the first
    // never reaches storage.
    auto code = normalise_user_code(text_field(body, "code"));
    auto pending = code ? storage_.pending_user_code(*code, now) : std::nullopt;
    if (!pending)
      return error(req, http::status::not_found, "No PC is waiting with this code, or it has expired.");
    if (path == "/api/link/check")
      return json_response(req, http::status::ok, {{"device_name", pending->device_name}});
    bool approve = path == "/api/link";
    // This can fail although the code was pending a moment ago: it may have expired or been
    // decided by another request in between.
    if (!storage_.decide_device_code(*code, approve, who->member_id, now))
      return error(req, http::status::not_found, "No PC is waiting with this code, or it has expired.");
    storage_.audit(
        who->member_id, approve ? "link" : "link-deny",
        std::string(approve ? "approved" : "refused") + " linking PC \"" + pending->device_name + "\"", now);
    return json_response(req, http::status::ok, {{"ok", true}, {"device_name", pending->device_name}});
  }
  if (path.rfind("/api/music", 0) == 0) return music_route(req, path, body, *who);
  if (post && path == "/api/settings") {
    if (who->role != Role::owner) return error(req, http::status::forbidden, "the owner only");
    if (auto mb = body.find("max_upload_mb"); mb != body.end()) {
      if (!mb->is_number_integer() || mb->get<int64_t>() < 1 || mb->get<int64_t>() > 2000)
        return error(req, http::status::bad_request, "max_upload_mb: 1 to 2000");
      storage_.set_setting("music_max_upload_mb", std::to_string(mb->get<int64_t>()));
      if (music_) music_->max_upload_bytes();
      storage_.audit(who->member_id, "settings",
                     "set the music upload limit to " + std::to_string(mb->get<int64_t>()) + " MB", now);
      // A body with the upload limit alone is finished here; going on would answer 400 for the
      // missing public_tree.
      if (body.find("public_tree") == body.end()) return json_response(req, http::status::ok, {{"ok", true}});
    }
    auto it = body.find("public_tree");
    if (it == body.end() || !it->is_boolean())
      return error(req, http::status::bad_request, "public_tree: true or false");
    storage_.set_setting("public_tree", it->get<bool>() ? "1" : "0");
    storage_.audit(who->member_id, "settings",
                   std::string("made the channel tree ") + (it->get<bool>() ? "public" : "members-only"),
                   now);
    return json_response(req, http::status::ok, {{"ok", true}});
  }
  if (get && path == "/api/pushes") {
    if (!officer) return error(req, http::status::forbidden, "officers only");
    json list = json::array();
    for (const auto &p : storage_.pushes_in_force(now)) {
      json j = push_to_json(p, {});
      if (p.scope == PushScope::member) {
        // A push holds just the id of its target member, so the name is looked up for the page,
        // and is empty when the member is not found.
        auto m = storage_.member_by_id(p.target_member);
        j["member"] = m ? m->name : "";
      }
      list.push_back(std::move(j));
    }
    return json_response(req, http::status::ok, {{"pushes", list}});
  }
  if (post && path == "/api/pushes") {
    if (!officer) return error(req, http::status::forbidden, "officers only");
    std::string why;
    auto r = parse_push_request(body, why);
    if (!r) return error(req, http::status::bad_request, why);
    std::string target = "the clan";
    if (r->scope == PushScope::member) {
      auto m = storage_.member_by_id(r->target_member);
      // A disabled member has had his PCs unlinked, so a push could not reach him; he is answered
      // like an unknown one.
      if (!m || m->disabled) return error(req, http::status::not_found, "no such member");
      target = m->name;
    } else if (r->scope == PushScope::channel) {
      target = "channel " + r->target_channel;
    }
    Push p;
    p.kind = r->kind;
    p.scope = r->scope;
    p.target_member = r->target_member;
    p.target_channel = r->target_channel;
    p.person_name = r->person_name;
    p.person_hash = r->person_hash;
    p.created_by = who->member_id;
    p.created_by_name = who->name;
    p.created_at = now;
    // With now 1000 and a duration of 60 the push expires at 1060. Without a duration expires_at
    // stays unset and push_in_force holds it until it is lifted.
    if (r->duration_s) p.expires_at = now + *r->duration_s;
    // The id comes from storage, so the push is stored before the audit entry, the live state or
    // the event can name it.
    p.id = storage_.create_push(p);
    std::string what = r->kind == PushKind::mute
                           ? "mute " + (p.person_name.empty() ? p.person_hash : p.person_name)
                           : std::string("deafen");
    if (p.expires_at) what += " for " + std::to_string(*r->duration_s) + " s";
    storage_.audit(who->member_id, "push",
                   "pushed " + what + " to " + target + " (#" + std::to_string(p.id) + ")", now);
    live_.push_created(p);
    live_.announce(ClusterEvent{ClusterEvent::Kind::push, p.id});
    return json_response(req, http::status::ok, {{"id", p.id}});
  }
  if (post && path == "/api/pushes/lift") {
    if (!officer) return error(req, http::status::forbidden, "officers only");
    int64_t id = int_field(body, "id").value_or(0);
    // Live state and event follow only when storage has really lifted the push, so lifting it
    // twice sends nothing the second time.
    if (!storage_.lift_push(id, who->member_id, now))
      return error(req, http::status::not_found, "no such push in force");
    storage_.audit(who->member_id, "lift", "lifted push #" + std::to_string(id), now);
    live_.push_lifted(id);
    live_.announce(ClusterEvent{ClusterEvent::Kind::lift, id});
    return json_response(req, http::status::ok, {{"ok", true}});
  }
  if (get && path == "/api/audit") {
    if (!officer) return error(req, http::status::forbidden, "officers only");
    int64_t before = 0;
    if (auto b = query_value(req.target(), "before")) {
      // stoll throws both for text that does not start with a number and for one beyond 64 bits;
      // either is the client's mistake and must not end as a 500.
      try {
        before = std::stoll(*b);
      } catch (...) {
        return error(req, http::status::bad_request, "before: a number");
      }
    }
    json list = json::array();
    for (const auto &e : storage_.audit_log(before, 100))
      list.push_back(
          {{"id", e.id}, {"at", e.at}, {"actor", e.actor}, {"action", e.action}, {"detail", e.detail}});
    return json_response(req, http::status::ok, {{"entries", list}});
  }
  return error(req, http::status::not_found, "not found");
}

// Opens a session and answers with its cookie. The id goes to the browser in the cookie and to
// storage as a digest; the CSRF token is stored as it is, because /api/me has to hand it out
// again. HttpOnly keeps scripts from reading the id. Cookie and stored session last the same
// session_seconds. `extra` holds the caller's own fields, to which member and csrf are added.
Response Api::start_session(const Request &req, const Member &m, json extra) {
  std::string id = random_token(), csrf = random_token();
  int64_t now = unix_now();
  storage_.create_session(token_digest(id), m.id, csrf, now, now + config_.session_seconds);
  extra["member"] = {{"id", m.id}, {"name", m.name}, {"role", role_name(m.role)}};
  extra["csrf"] = csrf;
  Response res = json_response(req, http::status::ok, extra);
  res.set(http::field::set_cookie, cookie_name() + "=" + id +
                                       "; Path=/; Max-Age=" + std::to_string(config_.session_seconds) +
                                       "; HttpOnly; SameSite=Lax" + (config_.https ? "; Secure" : ""));
  return res;
}

Response Api::signin(const Request &req, const json &body, const std::string &address) {
  std::string name = text_field(body, "name"), password = text_field(body, "password");
  int64_t now = unix_now();
  // Lengths come first, so that neither the rate limit's keys nor the password hashing ever get an
  // oversized text.
  if (name.size() > limits::MEMBER_NAME_MAX || password.size() > limits::PASSWORD_MAX)
    return error(req, http::status::bad_request, "Name or password too long.");
  // Lower case makes "Abc" and "ABC" share one count. The string is made at full length with
  // blanks because transform overwrites it in place, after the 5 characters of "name:".
  std::string account = "name:" + std::string(name.size(), ' ');
  std::transform(name.begin(), name.end(), account.begin() + 5,
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A blocked account is refused without using up an attempt of the address. Otherwise the address
  // pays one attempt for each try, right or wrong, while the account is counted further down and
  // for failures only.
  if (signin_by_account_.blocked(account, now) || !signin_by_address_.attempt(address, now)) {
    Response res =
        error(req, http::status::too_many_requests, "Too many sign-in attempts; try again in 15 minutes.");
    res.set(http::field::retry_after, "900");
    return res;
  }
  auto m = valid_member_name(name) ? storage_.member_by_name(name) : std::nullopt;
  // An unknown name is checked against dummy_hash_, and a disabled member is turned away only
  // after his password was checked, so that the time taken tells little about which names exist.
  // One sentence answers all these cases.
  bool ok =
      m ? verify_password(storage_.password_hash(m->id), password) : verify_password(dummy_hash_, password);
  if (!ok || !m || m->disabled) {
    signin_by_account_.attempt(account, now);
    // A name that breaks the rules is logged as "?", which keeps line breaks and quotes from the
    // request out of the log.
    log_info("auth", "sign-in refused for \"" + (valid_member_name(name) ? name : std::string("?")) +
                         "\" from " + address);
    return error(req, http::status::unauthorized, "Name or password not right.");
  }
  // Clears the account's failures; the address keeps its count, so one good account does not buy
  // it more tries at others.
  signin_by_account_.reset(account);
  log_info("auth", "signed in: " + m->name + " from " + address);
  return start_session(req, *m, json::object());
}

// Serves two kinds of invite. One without a member id creates a member with the invite's role and
// the name typed in; one with an id sets a new password for that member and ignores the name.
Response Api::signup(const Request &req, const json &body) {
  int64_t now = unix_now();
  std::string token_hash = token_digest(text_field(body, "token"));
  std::string name = text_field(body, "name"), password = text_field(body, "password");
  // A look only: a password that is too short or a name that is taken leaves the invite usable for
  // another try.
  auto inv = storage_.peek_invite(token_hash, now);
  if (!inv) return error(req, http::status::not_found, "This invite link is not valid any more.");
  if (!valid_password(password))
    return error(req, http::status::bad_request, "A password has 10 to 256 characters.");
  if (!inv->member_id) {
    if (!valid_member_name(name))
      return error(req, http::status::bad_request, "A name has 2 to 32 letters, digits, '.', '_' or '-'.");
    if (storage_.member_by_name(name)) return error(req, http::status::conflict, "That name is taken.");
  }
  std::string hash = hash_password(password);
  if (hash.empty()) return error(req, http::status::service_unavailable, "try again");
  // Taken after the slow hash and the checks. If another request took the invite in the meantime,
  // nothing comes back and this one stops, so one link does not serve twice.
  inv = storage_.take_invite(token_hash, now);
  if (!inv) return error(req, http::status::not_found, "This invite link is not valid any more.");
  int64_t id = 0;
  if (inv->member_id) {
    id = *inv->member_id;
    storage_.set_password(id, hash);
  } else {
    auto made = storage_.create_member(name, inv->role, hash, now);
    if (!made) return error(req, http::status::conflict, "That name is taken.");
    id = *made;
  }
  auto m = storage_.member_by_id(id);
  storage_.audit(id, "signup", "joined as " + std::string(role_name(m->role)), now);
  return start_session(req, *m, json::object());
}

// First step of the device flow: the PC gets a long device code to poll token() with and a short
// user code for its owner to type on the page. Storage keeps the digest of the first and the plain
// eight letters of the second; the dash is added for display.
Response Api::device_authorization(const Request &req, const std::string &address) {
  auto form = parse_form(req.body());
  if (!form) return oauth_error(req, "invalid_request");
  auto client = form->find("client_id");
  if (client == form->end() || client->second != CLIENT_ID)
    return oauth_error(req, "invalid_client", http::status::unauthorized);
  std::string device_name = "PC";
  if (auto n = form->find("device_name"); n != form->end()) {
    if (!valid_device_name(n->second)) return oauth_error(req, "invalid_request");
    device_name = n->second;
  }
  int64_t now = unix_now();
  if (!device_by_address_.attempt(address, now))
    return oauth_error(req, "slow_down", http::status::too_many_requests);
  std::string device_code = random_token(), user_code;
  // A false from storage is met with a fresh user code, while the device code stays the same.
  // `tries` starts at 0 and the loop gives up at 9, so at most ten codes are tried.
  for (int tries = 0;; ++tries) {
    user_code = random_user_code();
    if (storage_.create_device_code(token_digest(device_code), user_code, device_name,
                                    now + config_.device_code_seconds, config_.device_interval_seconds, now))
      break;
    if (tries > 8) return oauth_error(req, "temporarily_unavailable", http::status::service_unavailable);
  }
  std::string shown = format_user_code(user_code);
  return json_response(req, http::status::ok,
                       {{"device_code", device_code},
                        {"user_code", shown},
                        {"verification_uri", config_.public_url + "/link"},
                        {"verification_uri_complete", config_.public_url + "/link?code=" + shown},
                        {"expires_in", config_.device_code_seconds},
                        {"interval", config_.device_interval_seconds}});
}

// The PC polls this until its code is decided. An unknown or used code is refused first, then an
// expired one, so an approval collected too late is lost. After denied and pending, what is left
// is taken as approved and exchanged for a device token.
Response Api::token(const Request &req) {
  auto form = parse_form(req.body());
  if (!form) return oauth_error(req, "invalid_request");
  auto get = [&](const char *k) -> std::optional<std::string> {
    auto it = form->find(k);
    return it == form->end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto grant = get("grant_type");
  if (!grant) return oauth_error(req, "invalid_request");
  if (*grant != DEVICE_GRANT) return oauth_error(req, "unsupported_grant_type");
  if (get("client_id").value_or("") != CLIENT_ID)
    return oauth_error(req, "invalid_client", http::status::unauthorized);
  auto code_text = get("device_code");
  if (!code_text || code_text->empty() || code_text->size() > 128) return oauth_error(req, "invalid_request");
  auto code = storage_.device_code(token_digest(*code_text));
  if (!code || code->status == DeviceCodeStatus::used) return oauth_error(req, "invalid_grant");
  int64_t now = unix_now(), now_ms = unix_ms();
  if (now >= code->expires_at) return oauth_error(req, "expired_token");
  if (code->status == DeviceCodeStatus::denied) return oauth_error(req, "access_denied");
  if (code->status == DeviceCodeStatus::pending) {
    // A last_poll_ms of 0 means no poll yet. With an interval of 5, a poll 3000 ms after the last
    // gets slow_down and the interval becomes 10; one after 5000 ms is in time. An early poll is
    // noted as well, so the wait starts anew from it.
    if (code->last_poll_ms != 0 && now_ms - code->last_poll_ms < code->interval * 1000) {
      // RFC 8628 3.5: every slow_down adds 5 seconds to the interval from then on.
      storage_.note_poll(code->id, now_ms, code->interval + 5);
      return oauth_error(req, "slow_down");
    }
    storage_.note_poll(code->id, now_ms, code->interval);
    return oauth_error(req, "authorization_pending");
  }
  // The code was read further up; a false here means it was used since, so two polls at the same
  // moment do not both get a token.
  if (!storage_.consume_device_code(code->id)) return oauth_error(req, "invalid_grant");
  // The token leaves in this answer alone, as storage keeps its digest. The code is spent by now,
  // so a PC that misses the answer has to be linked again.
  std::string token = random_token();
  int64_t device = storage_.create_device(code->member_id, token_digest(token), code->device_name, now);
  storage_.audit(code->member_id, "linked",
                 "PC \"" + code->device_name + "\" linked (#" + std::to_string(device) + ")", now);
  live_.devices_changed(code->member_id);
  live_.announce(ClusterEvent{ClusterEvent::Kind::devices_changed, code->member_id});
  Response res = json_response(req, http::status::ok, {{"access_token", token}, {"token_type", "Bearer"}});
  res.set(http::field::pragma, "no-cache");
  return res;
}

namespace {

// `none` leaves the switch for the plain success at the end. There is no default label, so a
// compiler can point out a MusicError added later without a case.
Response music_refusal(const Request &req, MusicError e) {
  switch (e) {
    case MusicError::none:
      break;
    case MusicError::not_allowed:
      return error(req, http::status::forbidden,
                   "Not allowed: only the track's adder in the channel, or an officer.");
    case MusicError::not_found:
      return error(req, http::status::not_found, "That track is not in the queue any more.");
    case MusicError::queue_full:
      return error(req, http::status::conflict, "The queue is full.");
    case MusicError::not_playing:
      return error(req, http::status::conflict, "That track is not playing any more.");
    case MusicError::already:
      return error(req, http::status::conflict, "It is so already.");
  }
  return json_response(req, http::status::ok, {{"ok", true}});
}

}  // namespace

// The body is the file, so channel and name come from the query. add_upload gives back either a
// refusal with its own status and text or the new track.
Response Api::music_upload(const Request &req, const Caller &who) {
  if (!music_) return error(req, http::status::not_found, "not found");
  auto channel = query_value(req.target(), "channel");
  if (!channel || channel->empty() || !valid_mumble_name(*channel))
    return error(req, http::status::bad_request, "channel: the channel's name");
  std::string name = query_value(req.target(), "name").value_or("");
  if (req.body().empty()) return error(req, http::status::bad_request, "The file is empty.");
  // Whether the member is in that channel is read from the live state at this moment and handed on
  // with his role, for the music code to judge.
  MusicActor actor{who.member_id, who.role, live_.member_in_channel(who.member_id, *channel)};
  auto r = music_->add_upload(req.body(), name, *channel, actor, who.name);
  if (auto *no = std::get_if<UploadRefused>(&r))
    return error(req, static_cast<http::status>(no->status), no->message);
  const MusicTrack &t = std::get<MusicTrack>(r);
  storage_.audit(who.member_id, "music", "added \"" + t.title + "\" to " + *channel, unix_now());
  return json_response(req, http::status::ok, {{"track", music_track_json(t, config_.public_url)}});
}

// Chooses one `edit` by the path and runs it through music_->apply at the end, so the queue's
// rules stay in the music_ functions and this method supplies the actor, the time and the audit
// text. The lambdas hold references to locals, so apply must call them before it returns.
Response Api::music_route(const Request &req, const std::string &path, const json &body, const Caller &who) {
  if (!music_) return error(req, http::status::not_found, "not found");
  const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  if (get && path == "/api/music")
    return json_response(req, http::status::ok,
                         {{"hub_ms", hub_clock_ms()},
                          {"max_upload_bytes", music_->max_upload_bytes()},
                          {"channels", live_.music_json()}});
  if (req.method() != http::verb::post) return error(req, http::status::not_found, "not found");
  const int64_t now_ms = hub_clock_ms();
  const int64_t id = int_field(body, "id").value_or(0);
  std::string channel = text_field(body, "channel");
  // Track changes name the track; its channel is where it is queued.
  if (path == "/api/music/remove" || path == "/api/music/move") {
    // For remove and move a channel in the body is overridden: the actor's presence has to be
    // tested against the channel that really holds the track.
    auto held = storage_.music_channel_of(id);
    if (!held) return music_refusal(req, MusicError::not_found);
    channel = *held;
  }
  if (channel.empty() || !valid_mumble_name(channel))
    return error(req, http::status::bad_request, "channel: the channel's name");
  MusicActor actor{who.member_id, who.role, live_.member_in_channel(who.member_id, channel)};
  std::function<MusicError(ChannelMusic &)> edit;
  std::string what;
  if (path == "/api/music/skip") {
    edit = [&](ChannelMusic &m) { return music_skip(m, id, actor, now_ms); };
    what = "skipped track #" + std::to_string(id);
  } else if (path == "/api/music/remove") {
    edit = [&](ChannelMusic &m) { return music_remove(m, id, actor, now_ms); };
    what = "removed track #" + std::to_string(id);
  } else if (path == "/api/music/move") {
    auto to = int_field(body, "to");
    if (!to || *to < 0)
      return error(req, http::status::bad_request, "to: the new place in the queue, from 0");
    // `to` is captured by value because the variable ends with this branch, while apply calls the
    // lambda further down.
    edit = [&, to = static_cast<std::size_t>(*to)](ChannelMusic &m) { return music_move(m, id, to, actor); };
    what = "moved track #" + std::to_string(id);
  } else if (path == "/api/music/pause") {
    edit = [&](ChannelMusic &m) { return music_pause(m, actor, now_ms); };
    what = "paused the music";
  } else if (path == "/api/music/resume") {
    edit = [&](ChannelMusic &m) { return music_resume(m, actor, now_ms); };
    what = "resumed the music";
  } else if (path == "/api/music/clear") {
    edit = [&](ChannelMusic &m) { return music_clear(m, actor); };
    what = "cleared the music";
  } else {
    return error(req, http::status::not_found, "not found");
  }
  MusicChange change = music_->apply(channel, edit);
  if (change.error != MusicError::none) return music_refusal(req, change.error);
  // An edit that changed nothing leaves no audit entry, and neither does a move.
  if (change.changed && path != "/api/music/move")
    storage_.audit(who.member_id, "music", what + " in " + channel, unix_now());
  return json_response(req, http::status::ok,
                       {{"ok", true}, {"music", music_to_json(change.music, config_.public_url)}});
}

Response Api::revoke_self(const Request &req) {
  std::string auth(req[http::field::authorization]);
  std::optional<Storage::SelfRevoke> pc;
  // "Bearer " has 7 characters, so substr(7) is the bare token. A header of 200 characters or more
  // is not hashed; it leaves `pc` empty and ends in the 401.
  if (auth.size() > 7 && auth.size() < 200 && auth.compare(0, 7, "Bearer ") == 0)
    pc = storage_.revoke_device_by_token(token_digest(std::string_view(auth).substr(7)), unix_now());
  if (!pc) {
    Response res = error(req, http::status::unauthorized, "invalid_token");
    res.set(http::field::www_authenticate, R"(Bearer realm="veskar-hub", error="invalid_token")");
    return res;
  }
  // As an unlink on the page: the PC's connections end with 4001, the member's page lists it no more.
  // Unlinked already (a repeated request, or by the page meanwhile): the same answer, nothing to do.
  if (pc->revoked) {
    live_.close_device(pc->device_id);
    live_.announce(ClusterEvent{ClusterEvent::Kind::revoke_device, pc->device_id});
    live_.devices_changed(pc->member_id);
    live_.announce(ClusterEvent{ClusterEvent::Kind::devices_changed, pc->member_id});
    storage_.audit(pc->member_id, "unlink", "PC " + std::to_string(pc->device_id) + " unlinked itself",
                   unix_now());
  }
  return json_response(req, http::status::ok, {{"ok", true}});
}

// Finds a track's file for a linked PC or a signed-in member: 401 without access, 404 for a
// malformed id or a track without a file. Access is settled before the file is looked up, so
// someone without it cannot tell which tracks exist. A Bearer token of plausible length decides
// alone; a bad one is not made up for by a good cookie.
Api::FileAccess Api::audio_access(const Request &req) {
  FileAccess a;
  // "/api/music/tracks/<id>/audio"
  const std::string path(path_of(req.target()));
  const std::string prefix = "/api/music/tracks/", suffix = "/audio";
  int64_t id = 0;
  // Only the suffix is compared, and the prefix is cut off by its length, so the caller must pass
  // on just the paths that begin with it.
  if (path.size() > prefix.size() + suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // At most 17 digits are let through, which fit in 64 bits, so stoll cannot throw. Anything
    // else leaves `id` at 0, which ends as a 404.
    if (!digits.empty() && digits.size() < 18 && digits.find_first_not_of("0123456789") == std::string::npos)
      id = std::stoll(digits);
  }
  bool allowed = false;
  std::string auth(req[http::field::authorization]);
  if (auth.size() > 7 && auth.size() < 200 && auth.compare(0, 7, "Bearer ") == 0)
    allowed = storage_.device_by_token(token_digest(std::string_view(auth).substr(7))).has_value();
  else
    allowed = caller(req).has_value();
  if (!allowed) {
    a.status = 401;
    return a;
  }
  auto f = id && music_ ? storage_.music_file(id) : std::nullopt;
  if (!f) {
    a.status = 404;
    return a;
  }
  a.path = music_->media_dir() + "/" + f->file;
  a.content_type = f->content_type;
  a.size = f->size;
  // The stored name up to its first dot, in quotes: "abc.ogg" gives "abc". This holds as long as a
  // stored file keeps its content under the same name.
  a.etag = "\"" + f->file.substr(0, f->file.find('.')) + "\"";
  return a;
}

// Maps a name under "/updates/" to a file in updates_dir. No token or session is asked for, so
// whatever lies in that directory is public. An empty updates_dir turns this off with a 404.
Api::FileAccess Api::update_access(const Request &req) const {
  FileAccess a;
  a.missing = "no such file";
  a.cache_control = "no-cache";
  const std::string path(path_of(req.target()));
  // The path must begin with "/updates/": substr cuts by length alone and throws when the path is
  // shorter.
  const std::string name = path.substr(std::string_view("/updates/").size());
  static const std::regex plain_name("[A-Za-z0-9][A-Za-z0-9._-]{0,127}");
  // regex_match has to cover the whole name, so no slash and no leading dot get into the path
  // built below; names such as "a..b" pass the pattern and are refused by the second test.
  if (config_.updates_dir.empty() || !std::regex_match(name, plain_name) ||
      name.find("..") != std::string::npos) {
    a.status = 404;
    return a;
  }
  a.path = config_.updates_dir + "/" + name;
  a.content_type = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0
                       ? "application/json"
                       : "application/octet-stream";
  return a;
}

}  // namespace veskar::hub

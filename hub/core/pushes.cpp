/*
 * Checks push requests, decides which overlays a push reaches, and writes a push as JSON.
 * parse_push_request settles kind and scope first, because the target, person or duration it then
 * asks for depends on them. push_reaches builds on push_in_force, so a lifted or expired push
 * reaches nobody whatever its scope. The two name tables serve both directions, text to value and
 * value to text.
 */
#include "core/pushes.h"

#include "core/limits.h"
#include "core/names.h"
#include "core/protocol.h"

namespace veskar::hub {

namespace {

constexpr Named<PushKind> KIND_NAMES[] = {{PushKind::deafen, "deafen"}, {PushKind::mute, "mute"}};
constexpr Named<PushScope> SCOPE_NAMES[] = {
    {PushScope::clan, "clan"}, {PushScope::member, "member"}, {PushScope::channel, "channel"}};

}  // namespace

std::optional<PushKind> parse_push_kind(std::string_view text) {
  return value_named(KIND_NAMES, text);
}

std::optional<PushScope> parse_push_scope(std::string_view text) {
  return value_named(SCOPE_NAMES, text);
}

std::string_view push_kind_name(PushKind kind) {
  return name_of(KIND_NAMES, kind);
}

std::string_view push_scope_name(PushScope scope) {
  return name_of(SCOPE_NAMES, scope);
}

bool push_in_force(const Push &push, int64_t now) {
  if (push.lifted_at) return false;
  // The expiry second itself is already out of force: with expires_at 100 the push holds at 99 and
  // not at 100. Without an expiry it holds until it is lifted.
  return !push.expires_at || *push.expires_at > now;
}

bool push_reaches(const Push &push, int64_t member_id, const std::optional<std::string> &channel,
                  int64_t now) {
  if (!push_in_force(push, now)) return false;
  switch (push.scope) {
    case PushScope::member:
      return push.target_member == member_id;
    case PushScope::channel:
      // A player with no channel is not on Mumble, so a channel push passes him by. Names are
      // compared byte for byte.
      return channel && *channel == push.target_channel;
    case PushScope::clan:
      break;
  }
  return true;
}

std::optional<PushRequest> parse_push_request(const nlohmann::json &body, std::string &error) {
  // A missing or non-text field reads as an empty string, which the checks below refuse where the
  // field is needed.
  auto text = [&](const char *key) -> std::string {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!body.is_object()) {
    error = "the request is not an object";
    return std::nullopt;
  }
  PushRequest r;
  auto kind = parse_push_kind(text("kind"));
  auto scope = parse_push_scope(text("scope"));
  if (!kind || !scope) {
    error = "kind must be mute or deafen, scope member, channel or clan";
    return std::nullopt;
  }
  r.kind = *kind;
  r.scope = *scope;
  if (r.scope == PushScope::member) {
    auto it = body.find("member_id");
    // Zero is refused, so the default target_member of 0 can only mean that no member was named.
    if (it == body.end() || !it->is_number_integer() || it->get<int64_t>() <= 0) {
      error = "a push to a member names the member";
      return std::nullopt;
    }
    r.target_member = it->get<int64_t>();
  } else if (r.scope == PushScope::channel) {
    r.target_channel = text("channel");
    if (r.target_channel.empty() || !valid_mumble_name(r.target_channel)) {
      error = "a push to a channel names the channel";
      return std::nullopt;
    }
  }
  if (r.kind == PushKind::mute) {
    r.person_name = text("person_name");
    r.person_hash = text("person_hash");
    // One of the two is enough: both checkers accept an empty text, so the one left out does not
    // fail the request.
    if ((r.person_name.empty() && r.person_hash.empty()) || !valid_mumble_name(r.person_name) ||
        !valid_cert_hash(r.person_hash)) {
      error = "a mute names the person by name or certificate hash";
      return std::nullopt;
    }
    if (body.contains("duration_s") && !body["duration_s"].is_null()) {
      error = "a mute holds until it is lifted";
      return std::nullopt;
    }
  } else if (auto it = body.find("duration_s"); it != body.end() && !it->is_null()) {
    // Both ends are allowed. Without a duration, duration_s stays unset and the deafen gets no
    // expiry.
    if (!it->is_number_integer() || it->get<int64_t>() < 10 ||
        it->get<int64_t>() > limits::DEAFEN_MAX_SECONDS) {
      error = "a deafen lasts 10 s to 24 h";
      return std::nullopt;
    }
    r.duration_s = it->get<int64_t>();
  }
  return r;
}

nlohmann::json push_to_json(const Push &push, const std::vector<std::string> &exempt) {
  nlohmann::json j = {{"id", push.id},
                      {"kind", push_kind_name(push.kind)},
                      {"scope", push_scope_name(push.scope)},
                      {"by", push.created_by_name},
                      {"created_at", push.created_at}};
  j["expires_at"] = push.expires_at ? nlohmann::json(*push.expires_at) : nlohmann::json(nullptr);
  if (push.scope == PushScope::channel) j["channel"] = push.target_channel;
  // `exempt` goes out with a deafen only; for a mute the argument is dropped and the person is
  // named instead.
  if (push.kind == PushKind::mute)
    j["person"] = {{"name", push.person_name}, {"hash", push.person_hash}};
  else
    j["exempt"] = exempt;
  return j;
}

}  // namespace veskar::hub

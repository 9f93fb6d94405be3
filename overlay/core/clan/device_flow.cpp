/*
 * Builds the form requests for linking a device and turns the hub's answers into the next request
 * or an end state. start() asks for a code, on_code() checks the answer and schedules the first
 * poll, and on_token() repeats poll() until a token, a refusal or the end of the code's life.
 * on_response() picks between the two handlers by view_.state alone, so the state must already
 * match the request a Step carries. device_code_, token_url_ and interval_ carry over from one
 * poll to the next. The access token goes into token_, apart from the View, until take_token()
 * moves it out.
 */
#include "core/clan/device_flow.h"

#include <nlohmann/json.hpp>

#include "core/clan/url.h"
#include "core/i18n/tr.h"

namespace veskar::overlay::clan {

namespace {

using nlohmann::json;

// application/x-www-form-urlencoded, every byte outside the unreserved set escaped.
std::string form_escape(std::string_view text) {
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // c is unsigned, so both table indexes stay within 0..15: '/' is 0x2F and comes out as %2F,
      // the byte 0xC3 as %C3. With a signed char, c >> 4 would be negative from 0x80 up.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// A missing key, a value of another type and a j that is no object all read as an empty string, so
// callers have one condition to test.
std::string text_of(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An address that does not parse, or is a WebSocket one, becomes empty: on_code() then fails the
// flow for verification_uri but falls back to the plain page for verification_uri_complete.
std::string url_of(const json &j, const char *key) {
  std::string u = text_of(j, key);
  // Only an address the browser button may open: a hub never names another kind.
  return parse_url(u) && !parse_url(u)->websocket ? u : std::string();
}

}  // namespace

std::string linked_label(std::string_view member, std::string_view clan) {
  return i18n::tr("clan.linked_as", {{"member", std::string(member)}, {"clan", std::string(clan)}});
}
std::string unlinked_notice(std::string_view clan) {
  return i18n::tr("clan.no_longer_linked", {{"clan", std::string(clan)}});
}

DeviceFlow::DeviceFlow(Clock clock) : clock_(std::move(clock)) {}

std::optional<DeviceFlow::Step> DeviceFlow::start(std::string_view hub_base, std::string_view device_name) {
  // A restart must not show or hand out anything from the run before, and an interval_ raised by
  // slow_down goes back to five seconds.
  view_ = View{};
  token_.reset();
  device_code_.clear();
  interval_ = DEFAULT_INTERVAL;
  // Both addresses are checked before the first request, so a bad base fails here and not after
  // the player has been shown a code.
  const auto code_url = hub_url(hub_base, "/oauth/device");
  const auto token_url = hub_url(hub_base, "/oauth/token");
  if (!code_url || !token_url) return end(State::failed, i18n::tr("clan.bad_address"));
  // Trailing slashes go, so that base and path join with a single one. token_url_ is stored
  // because poll() no longer has hub_base.
  const std::string base(hub_base.substr(0, hub_base.find_last_not_of('/') + 1));
  token_url_ = base + "/oauth/token";
  view_.state = State::requesting;
  view_.message = i18n::tr("clan.asking_code");
  Step step;
  step.request.method = HttpRequest::Method::post_form;
  step.request.url = base + "/oauth/device";
  step.request.form_body = "client_id=" + form_escape(CLIENT_ID);
  if (!device_name.empty()) step.request.form_body += "&device_name=" + form_escape(device_name);
  return step;
}

void DeviceFlow::cancel() {
  // Back to idle, which is what makes on_response() ignore an answer still under way.
  view_ = View{};
  device_code_.clear();
  token_.reset();
}

void DeviceFlow::set_identity(std::string member, std::string clan) {
  view_.member = std::move(member);
  view_.clan = std::move(clan);
  // Replaces the plain text on_token() shows when its answer named no member.
  if (view_.state == State::linked) view_.message = linked_label(view_.member, view_.clan);
}

std::optional<std::string> DeviceFlow::take_token() {
  auto t = std::move(token_);
  // A moved-from optional still holds a value, so without this reset a second call would return a
  // string again instead of nullopt.
  token_.reset();
  return t;
}

std::optional<DeviceFlow::Step> DeviceFlow::on_response(const HttpResponse &response) {
  if (view_.state == State::requesting) return on_code(response);
  if (view_.state == State::showing_code) return on_token(response);
  return std::nullopt;  // cancelled or ended while the request ran
}

// Returns nullopt so that a handler can leave with "return end(...)". The user code and addresses
// in the view stay until the next start() or cancel().
std::optional<DeviceFlow::Step> DeviceFlow::end(State state, std::string message) {
  view_.state = state;
  view_.message = std::move(message);
  device_code_.clear();
  return std::nullopt;
}

DeviceFlow::Step DeviceFlow::poll() const {
  Step step;
  // Read at each call, so an increase from slow_down already applies to the very next poll.
  step.delay = interval_;
  step.request.method = HttpRequest::Method::post_form;
  step.request.url = token_url_;
  step.request.form_body = "grant_type=" + form_escape(DEVICE_GRANT) +
                           "&device_code=" + form_escape(device_code_) +
                           "&client_id=" + form_escape(CLIENT_ID);
  return step;
}

std::optional<DeviceFlow::Step> DeviceFlow::on_code(const HttpResponse &response) {
  if (response.status == 0)
    return end(State::failed, i18n::tr("clan.unreachable", {{"error", response.error}}));
  // With exceptions off, text that is not JSON gives a discarded value, which fails is_object()
  // like any other non-object.
  const json body = json::parse(response.body, nullptr, false);
  if (response.status != 200 || !body.is_object()) {
    const std::string error = body.is_object() ? text_of(body, "error") : std::string();
    // No code exists yet, so slow_down ends the flow here, while on_token() answers it by polling
    // more slowly.
    if (error == "slow_down") return end(State::failed, i18n::tr("clan.busy"));
    return end(State::failed, i18n::tr("clan.not_a_hub", {{"status", std::to_string(response.status)}}));
  }
  device_code_ = text_of(body, "device_code");
  view_.user_code = text_of(body, "user_code");
  view_.verification_uri = url_of(body, "verification_uri");
  view_.verification_uri_complete = url_of(body, "verification_uri_complete");
  if (view_.verification_uri_complete.empty()) view_.verification_uri_complete = view_.verification_uri;
  if (device_code_.empty() || view_.user_code.empty() || view_.verification_uri.empty())
    return end(State::failed, i18n::tr("clan.incomplete"));
  // Zero, negative or non-integer values leave the five-second default; 7200 is cut to 3600.
  if (auto it = body.find("interval");
      it != body.end() && it->is_number_integer() && it->get<long long>() > 0)
    interval_ = std::chrono::seconds(std::min<long long>(it->get<long long>(), 3600));
  std::chrono::seconds life{900};
  if (auto it = body.find("expires_in");
      it != body.end() && it->is_number_integer() && it->get<long long>() > 0)
    life = std::chrono::seconds(std::min<long long>(it->get<long long>(), 86400));
  // The life counts from the arrival of this answer, on the same clock_ that on_token() compares
  // against: 900 s without a usable expires_in, otherwise at most a day.
  expires_at_ = clock_() + life;
  view_.state = State::showing_code;
  view_.message = i18n::tr("clan.enter_code", {{"page", view_.verification_uri}, {"code", view_.user_code}});
  return poll();
}

std::optional<DeviceFlow::Step> DeviceFlow::on_token(const HttpResponse &response) {
  // Consulted only after the success branch, so a token that arrives past the deadline still
  // links.
  const bool ran_out = clock_() >= expires_at_;
  const json body = json::parse(response.body, nullptr, false);
  if (response.status == 200 && body.is_object()) {
    const std::string token = text_of(body, "access_token");
    if (token.empty()) return end(State::failed, i18n::tr("clan.incomplete"));
    token_ = token;
    view_.state = State::linked;
    device_code_.clear();
    view_.user_code.clear();
    if (auto m = body.find("member"); m != body.end() && m->is_object()) view_.member = text_of(*m, "name");
    if (auto c = body.find("clan"); c != body.end() && c->is_string()) view_.clan = c->get<std::string>();
    view_.message = view_.member.empty() ? i18n::tr("clan.linked") : linked_label(view_.member, view_.clan);
    return std::nullopt;
  }
  const std::string error = body.is_object() ? text_of(body, "error") : std::string();
  if (error == "access_denied") return end(State::denied, i18n::tr("clan.denied"));
  // Tested before the retry cases: a hub that stays unreachable is polled only until the code's
  // life is over, not forever.
  if (error == "expired_token" || ran_out) return end(State::expired, i18n::tr("clan.expired"));
  if (error == "slow_down") {
    // The increase lasts for the rest of the run: from 5 s, two such answers give 10 s and then 15
    // s.
    interval_ += SLOW_DOWN;
    return poll();
  }
  // authorization_pending, and a hub or a network out for a moment: ask again at the same pace.
  if (error == "authorization_pending" || response.status == 0 || response.status >= 500 ||
      response.status == 429)
    return poll();
  // When the hub names no error, the status serves as the reason, for example "404".
  return end(State::failed,
             i18n::tr("clan.refused", {{"reason", error.empty() ? std::to_string(response.status) : error}}));
}

}  // namespace veskar::overlay::clan

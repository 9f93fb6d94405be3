// DeviceFlow: linking this PC to the clan's hub with the OAuth 2.0 device authorization grant
// (RFC 8628). A pure state machine: it names each request to send and how long to wait before it, the
// owner sends it through the Transport and hands back the answer. Interface thread only; no lock.
// The device token it ends with is handed to the owner once (take_token) and never kept in a state
// the settings window shows.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clan/transport.h"

namespace veskar::overlay::clan {

inline constexpr std::string_view CLIENT_ID = "veskar-overlay";
inline constexpr std::string_view DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";

// "Linked as <member> (<clan>)"
std::string linked_label(std::string_view member, std::string_view clan);
// "This PC is no longer linked to <clan>"
std::string unlinked_notice(std::string_view clan);

class DeviceFlow {
 public:
  enum class State {
    idle,          // nothing started
    requesting,    // asking the hub for a code
    showing_code,  // the player confirms the code on the hub's page while we poll
    linked,        // the token arrived
    denied,        // the player refused on the page
    expired,       // the code ran out before it was confirmed
    failed,        // the hub cannot link us (wrong address, not a hub, refused the client)
  };

  struct View {
    State state = State::idle;
    std::string user_code;                  // ABCD-EFGH
    std::string verification_uri;           // the page to open
    std::string verification_uri_complete;  // the page with the code filled in (the browser button)
    std::string member, clan;               // when linked and known
    std::string message;                    // one line for the settings window
  };

  // The next request and how long to wait before sending it.
  struct Step {
    std::chrono::milliseconds delay{0};
    HttpRequest request;
  };

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds DEFAULT_INTERVAL{5};  // RFC 8628 3.2, when the hub names none
  static constexpr std::chrono::seconds SLOW_DOWN{5};

  explicit DeviceFlow(Clock clock = std::chrono::steady_clock::now);

  // Starts (or starts over) against the hub at `hub_base`; nullopt (state failed) for an address that
  // is not http(s). `device_name` is the name the player's page lists the PC under.
  std::optional<Step> start(std::string_view hub_base, std::string_view device_name);
  // The answer to the last Step's request. The next Step, or nullopt when the flow has ended (linked,
  // denied, expired, failed) or was cancelled meanwhile.
  std::optional<Step> on_response(const HttpResponse &response);
  void cancel();

  // Who the token belongs to, once the hub says so (its greeting on the connection).
  void set_identity(std::string member, std::string clan);

  const View &view() const { return view_; }
  std::chrono::milliseconds interval() const { return interval_; }
  // The device token, once, after the state became linked.
  std::optional<std::string> take_token();

 private:
  std::optional<Step> on_code(const HttpResponse &response);
  std::optional<Step> on_token(const HttpResponse &response);
  std::optional<Step> end(State state, std::string message);
  Step poll() const;

  Clock clock_;
  View view_;
  std::string token_url_;
  std::string device_code_;
  std::optional<std::string> token_;
  std::chrono::milliseconds interval_{DEFAULT_INTERVAL};
  std::chrono::steady_clock::time_point expires_at_{};
};

}  // namespace veskar::overlay::clan

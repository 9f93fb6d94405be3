/*
 * Steps DeviceFlow through linking a PC by code, with neither network nor real waiting. start and
 * on_response return the next request with its delay, or nothing once the flow has ended, and the
 * tests play the hub by handing back prepared answers. Time comes from a clock function that a
 * test can replace. The flow's view, its interval and the token it hands over show the outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clan/device_flow.h"

namespace veskar::overlay::clan {
namespace {

using namespace std::chrono_literals;
using State = DeviceFlow::State;

// The expectations below rest on these values: 5 s between polls, 600 s of life for the code, and
// a device code with / and + that has to be escaped in a form body.
const char *CODE_ANSWER =
    R"({"device_code":"dc-1/+","user_code":"WXYZ-KMNP","verification_uri":"https://hub.example/link",
  "verification_uri_complete":"https://hub.example/link?code=WXYZ-KMNP","expires_in":600,"interval":5})";

HttpResponse answer(int status, std::string body) {
  return {status, std::move(body), ""};
}
// The shape of an OAuth refusal: error("slow_down") is a 400 with the body {"error":"slow_down"}.
HttpResponse error(const char *code) {
  return answer(400, std::string(R"({"error":")") + code + "\"}");
}

struct Fixture {
  // Declared before flow, so it has its value before flow is built. The clock function reads it
  // through this, so a test moves time by changing now.
  std::chrono::steady_clock::time_point now{};
  DeviceFlow flow{[this] { return now; }};

  // Brings the flow to the point where the code is shown and returns the first poll, from which
  // the polling tests go on.
  DeviceFlow::Step started() {
    auto first = flow.start("https://hub.example/", "Gaming PC");
    EXPECT_TRUE(first);
    auto poll = flow.on_response(answer(200, CODE_ANSWER));
    EXPECT_TRUE(poll);
    return *poll;
  }
};

TEST(ClanLinkDeviceFlow, AsksForACodeThenPollsTheTokenEndpoint) {
  Fixture f;
  auto first = f.flow.start("https://hub.example/", "Gaming PC");
  ASSERT_TRUE(first);
  // The address was given with a trailing slash, and the path must still follow a single one.
  EXPECT_EQ(first->request.url, "https://hub.example/oauth/device");
  EXPECT_EQ(first->request.method, HttpRequest::Method::post_form);
  EXPECT_EQ(first->request.form_body, "client_id=veskar-overlay&device_name=Gaming%20PC");
  EXPECT_EQ(f.flow.view().state, State::requesting);

  auto poll = f.flow.on_response(answer(200, CODE_ANSWER));
  ASSERT_TRUE(poll);
  const auto &view = f.flow.view();
  EXPECT_EQ(view.state, State::showing_code);
  EXPECT_EQ(view.user_code, "WXYZ-KMNP");
  EXPECT_EQ(view.verification_uri, "https://hub.example/link");
  EXPECT_EQ(view.verification_uri_complete, "https://hub.example/link?code=WXYZ-KMNP");
  EXPECT_EQ(poll->delay, 5s);
  EXPECT_EQ(poll->request.url, "https://hub.example/oauth/token");
  EXPECT_EQ(poll->request.form_body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc-1%2F%2B"
            "&client_id=veskar-overlay");
}

TEST(ClanLinkDeviceFlow, TokenAnswersDecideTheStateAndThePace) {
  // Each slow_down adds 5 s to the starting 5 s and a pending answer keeps the pace, so slow_down,
  // pending, slow_down ends at 15 s. No connection (status 0) and a 503 count as passing trouble:
  // polling goes on at the same pace. Other refusals, an unreadable body or a 200 without a token
  // end the flow.
  struct Case {
    const char *name;
    std::vector<HttpResponse> answers;   // to the polls, in order
    State state;                         // after the last
    std::chrono::milliseconds interval;  // after the last
    bool polls_on;                       // the last answer was followed by another poll
  } cases[] = {
      {"pending", {error("authorization_pending")}, State::showing_code, 5s, true},
      {"slow_down adds 5 s each time",
       {error("slow_down"), error("authorization_pending"), error("slow_down")},
       State::showing_code,
       15s,
       true},
      {"denied", {error("authorization_pending"), error("access_denied")}, State::denied, 5s, false},
      {"expired", {error("expired_token")}, State::expired, 5s, false},
      {"hub down a moment",
       {HttpResponse{0, "", "connect: refused"}, answer(503, "")},
       State::showing_code,
       5s,
       true},
      {"a refusal we cannot mend", {error("invalid_grant")}, State::failed, 5s, false},
      {"not JSON", {answer(400, "<html>")}, State::failed, 5s, false},
      {"token",
       {error("authorization_pending"), answer(200, R"({"access_token":"tok","token_type":"Bearer"})")},
       State::linked,
       5s,
       false},
      {"token without a token", {answer(200, R"({"token_type":"Bearer"})")}, State::failed, 5s, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.started();
    std::optional<DeviceFlow::Step> next;
    // next keeps the result of the last answer only, which is what polls_on describes.
    for (const auto &a : c.answers) next = f.flow.on_response(a);
    EXPECT_EQ(f.flow.view().state, c.state);
    EXPECT_EQ(f.flow.interval(), c.interval);
    EXPECT_EQ(next.has_value(), c.polls_on);
    if (next) {
      EXPECT_EQ(next->delay, c.interval);
    }
  }
}

TEST(ClanLinkDeviceFlow, TheCodeRunsOutOnOurClockTooAndTheTokenIsHandedOverOnce) {
  Fixture f;
  f.started();
  // One second past the 600 s of expires_in, so the flow must stop although the hub's answer alone
  // would keep it polling.
  f.now += 601s;  // a hub that keeps saying "pending" past the code's life
  EXPECT_FALSE(f.flow.on_response(error("authorization_pending")));
  EXPECT_EQ(f.flow.view().state, State::expired);

  Fixture g;
  g.started();
  EXPECT_FALSE(g.flow.on_response(answer(200, R"({"access_token":"secret-token"})")));
  // The message is shown to the player, so the token must not appear in it.
  EXPECT_EQ(g.flow.view().message.find("secret-token"), std::string::npos);
  g.flow.set_identity("Vex", "Night Owls");
  EXPECT_EQ(g.flow.view().message, "Linked as Vex (Night Owls)");
  EXPECT_EQ(g.flow.take_token(), "secret-token");
  // The first take_token empties the flow, so a second caller gets nothing.
  EXPECT_EQ(g.flow.take_token(), std::nullopt);
  EXPECT_EQ(unlinked_notice("Night Owls"), "This PC is no longer linked to Night Owls");
}

TEST(ClanLinkDeviceFlow, BadAddressesAndAnswersEndTheFlow) {
  // start itself turns these down, so no request is made; the http address further down is
  // accepted.
  for (const char *base : {"", "hub.example", "ftp://hub.example", "wss://hub.example"}) {
    SCOPED_TRACE(base);
    DeviceFlow flow;
    EXPECT_FALSE(flow.start(base, ""));
    EXPECT_EQ(flow.view().state, State::failed);
  }
  // Answers to the first request, where there is no code to go on with: status 0 ends the flow
  // here, though it is ridden out during polling. The javascript: case is a 200 with a code but an
  // address that is not a web page. Its raw string needs the j delimiter, because the text itself
  // contains a parenthesis followed by a quote.
  struct Case {
    HttpResponse code_answer;
  } cases[] = {
      {HttpResponse{0, "", "refused"}},
      {answer(404, "not here")},
      {answer(401, R"({"error":"invalid_client"})")},
      {answer(200, R"j({"device_code":"d","user_code":"A","verification_uri":"javascript:alert(1)"})j")},
      {answer(200, "[]")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code_answer.body);
    DeviceFlow flow;
    ASSERT_TRUE(flow.start("http://127.0.0.1:8080", ""));
    EXPECT_FALSE(flow.on_response(c.code_answer));
    EXPECT_EQ(flow.view().state, State::failed);
  }
  // An answer that comes after a cancel is ignored.
  Fixture f;
  f.started();
  f.flow.cancel();
  EXPECT_FALSE(f.flow.on_response(answer(200, R"({"access_token":"late"})")));
  EXPECT_EQ(f.flow.view().state, State::idle);
  EXPECT_EQ(f.flow.take_token(), std::nullopt);
}

}  // namespace
}  // namespace veskar::overlay::clan

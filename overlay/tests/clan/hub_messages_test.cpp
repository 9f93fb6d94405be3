/*
 * Feeds literal JSON to parse_hub_message and checks which alternative of the returned variant
 * comes back, with the fields that matter, then checks the one outgoing message built here as
 * exact text.
 */
#include <gtest/gtest.h>

#include "core/clan/hub_messages.h"

namespace veskar::overlay::clan {
namespace {

TEST(ClanLinkHubMessages, ParsesEachTypeAndSkipsTheRest) {
  // The unlisted "extra" key must not stop the message from being recognised, and the name and
  // role nested under "member" come out as plain fields of Hello.
  auto hello =
      parse_hub_message(R"({"type":"hello","protocol":1,"clan":"Iron Wolves","member":{"name":"alice",
    "role":"officer"},"heartbeat_s":20,"max_message_bytes":65536,"extra":true})");
  ASSERT_TRUE(std::holds_alternative<hub::Hello>(hello));
  const auto &h = std::get<hub::Hello>(hello);
  EXPECT_EQ(h.protocol, 1);
  EXPECT_EQ(h.clan, "Iron Wolves");
  EXPECT_EQ(h.member, "alice");
  EXPECT_EQ(h.role, "officer");
  EXPECT_EQ(h.heartbeat_s, 20);

  // An empty person hash still makes a valid Push; the name alone is enough here.
  auto push = parse_hub_message(
      R"({"type":"push","push":{"id":12,"kind":"mute","scope":"clan","by":"olga","person":{"name":"Troll","hash":""}}})");
  ASSERT_TRUE(std::holds_alternative<hub::Push>(push));
  EXPECT_EQ(std::get<hub::Push>(push).push.person_name, "Troll");
  // std::get throws if the variant holds another type, so a misparsed lift fails the test without
  // a separate type check.
  EXPECT_EQ(std::get<hub::Lift>(parse_hub_message(R"({"type":"lift","id":12})")).id, 12);
  EXPECT_TRUE(std::holds_alternative<hub::Synced>(parse_hub_message(R"({"type":"synced"})")));
  EXPECT_TRUE(std::holds_alternative<hub::Pong>(parse_hub_message(R"({"type":"pong"})")));
  EXPECT_TRUE(
      std::holds_alternative<hub::Tree>(parse_hub_message(R"({"type":"tree","tree":{"channels":[]}})")));
  const auto error =
      std::get<hub::Error>(parse_hub_message(R"({"type":"error","error":"bad_message","detail":"x"})"));
  EXPECT_EQ(error.code, "bad_message");

  // Whatever is malformed, incomplete or of an unfamiliar type must come back as Unknown. Types
  // count too: the id 12 is a Lift above, but "12" in quotes is not.
  for (const char *bad : {"", "not json", "[]", R"({"type":7})", R"({"type":"future"})", R"({"type":"push"})",
                          R"({"type":"push","push":{"id":1,"kind":"mute"}})", R"({"type":"lift","id":"12"})",
                          R"({"type":"tree","tree":[]})"})
    EXPECT_TRUE(std::holds_alternative<hub::Unknown>(parse_hub_message(bad))) << bad;
  EXPECT_EQ(subscribe_tree_message(true), R"({"on":true,"type":"subscribe_tree"})");
}

}  // namespace
}  // namespace veskar::overlay::clan

// The storage over each engine it supports: SQLite in the unit tests' program, PostgreSQL (the tests'
// own cluster, a database per test) in the PostgreSQL tests' program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/secrets.h"
#include "storage/storage.h"
#include "support/hub_client.h"

namespace veskar::hub {
namespace {

// Each test gets a storage of its own, because GoogleTest builds a new fixture object per test and
// runs SetUp and TearDown around its body. The parameter names the engine: "sqlite" works in a
// directory, any other value in a PostgreSQL database.
class HubStorage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      // The random token keeps the directories of one run apart, since the seed is the same for
      // all its tests.
      dir_ = std::filesystem::temp_directory_path() /
             ("veskar-hub-storage-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "-" + random_token().substr(0, 8));
      storage_ = Storage::open(dir_.string(), "");
    } else {
      auto url = test::test_postgres_url();
      // A failed assertion here leaves SetUp only. GoogleTest then skips the test's body but still
      // runs TearDown, where storage_ is null and dir_ empty.
      ASSERT_TRUE(url) << "the PostgreSQL tests need their cluster (HUB_TEST_POSTGRES_FILE)";
      storage_ = Storage::open("", test::fresh_postgres_database(*url));
    }
    storage_->migrate();
  }
  void TearDown() override {
    // The storage is destroyed before its directory is deleted from under it. With PostgreSQL dir_
    // stays empty and nothing is removed.
    storage_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(HubStorage, MigratesOnceAndKeepsSettings) {
  int v = storage_->schema_version();
  EXPECT_GE(v, 1);
  // SetUp has migrated already, so this second run must find nothing to do.
  storage_->migrate();
  EXPECT_EQ(storage_->schema_version(), v);
  EXPECT_FALSE(storage_->setting("clan_name"));
  storage_->set_setting("clan_name", "A");
  storage_->set_setting("clan_name", "B");
  EXPECT_EQ(storage_->setting("clan_name"), "B");
}

TEST_P(HubStorage, MembersAreUniqueWithoutCaseAndSessionsEndWithDisabling) {
  auto id = storage_->create_member("Alice", Role::officer, "h", 1);
  ASSERT_TRUE(id);
  // Only the case differs, so no second member is made. The lookup ignores case too, but gives the
  // name back as it was first written.
  EXPECT_FALSE(storage_->create_member("alice", Role::member, "h", 1));
  auto m = storage_->member_by_name("ALICE");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Alice");
  EXPECT_EQ(m->role, Role::officer);
  EXPECT_TRUE(m->has_password);
  EXPECT_FALSE(storage_->member_by_id(*id + 100));

  storage_->create_session("s1", *id, "csrf", 10, 100);
  // The session ends at 100 and that end is exclusive: 50 finds it, 100 does not.
  EXPECT_EQ(storage_->session("s1", 50)->csrf, "csrf");
  EXPECT_FALSE(storage_->session("s1", 100)) << "expired";
  storage_->create_session("s2", *id, "c2", 10, 1000);
  storage_->set_disabled(*id, true);
  EXPECT_FALSE(storage_->session("s2", 50)) << "a disabled member has no session";
  // Enabled again, so that a disabled member cannot be the reason why s2, which would run until
  // 1000, is not found.
  storage_->set_disabled(*id, false);
  storage_->delete_member_sessions(*id);
  EXPECT_FALSE(storage_->session("s2", 50));
}

TEST_P(HubStorage, InvitesAreSingleUseAndExpire) {
  storage_->create_invite("t1", Role::member, std::nullopt, std::nullopt, 100);
  // Times are arguments, so the test may step back. Neither the peek at 99 nor the refused take at
  // 100 uses the invite up: the take at 50 still succeeds.
  EXPECT_TRUE(storage_->peek_invite("t1", 99));
  EXPECT_FALSE(storage_->peek_invite("t1", 100));
  EXPECT_FALSE(storage_->take_invite("t1", 100));
  ASSERT_TRUE(storage_->take_invite("t1", 50));
  EXPECT_FALSE(storage_->take_invite("t1", 51));
  EXPECT_FALSE(storage_->peek_invite("nope", 0));
}

TEST_P(HubStorage, DeviceCodesMoveFromPendingToOneDevice) {
  auto member = *storage_->create_member("bob", Role::member, "h", 1);
  ASSERT_TRUE(storage_->create_device_code("dc", "BCDFGHJK", "Desk", 100, 5, 1));
  EXPECT_FALSE(storage_->create_device_code("dc2", "BCDFGHJK", "Other", 100, 5, 1))
      << "a live user code is unique";
  auto pending = storage_->pending_user_code("BCDFGHJK", 10);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->device_name, "Desk");
  // A decision refused for lateness must leave the code pending, or the approval at 10 on the next
  // line would fail.
  EXPECT_FALSE(storage_->decide_device_code("BCDFGHJK", true, member, 100)) << "expired";
  ASSERT_TRUE(storage_->decide_device_code("BCDFGHJK", true, member, 10));
  EXPECT_FALSE(storage_->pending_user_code("BCDFGHJK", 10));
  auto code = storage_->device_code("dc");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status, DeviceCodeStatus::approved);
  EXPECT_EQ(code->member_id, member);
  // Consuming works once per approved code, which is what keeps one approval from yielding two
  // devices.
  EXPECT_TRUE(storage_->consume_device_code(code->id));
  EXPECT_FALSE(storage_->consume_device_code(code->id));

  auto d1 = storage_->create_device(member, "tok1", "Desk", 20);
  auto d2 = storage_->create_device(member, "tok2", "Laptop", 20);
  EXPECT_EQ(storage_->device_by_token("tok1")->member_name, "bob");
  EXPECT_EQ(storage_->devices(member).size(), 2u);
  EXPECT_FALSE(storage_->revoke_device(d1, member + 1, 30)) << "only the owner's PC";
  EXPECT_TRUE(storage_->revoke_device(d1, member, 30));
  EXPECT_FALSE(storage_->device_by_token("tok1"));
  // Only the devices revoked by this very call are returned: d1 was revoked above, so d2 stands
  // alone.
  EXPECT_EQ(storage_->revoke_member_devices(member, 40), std::vector<int64_t>{d2});
  EXPECT_TRUE(storage_->devices(member).empty());
}

TEST_P(HubStorage, PushesInForceAndTheAuditLog) {
  auto officer = *storage_->create_member("olga", Role::officer, "h", 1);
  Push p;
  p.kind = PushKind::deafen;
  p.scope = PushScope::channel;
  p.target_channel = "Briefing";
  p.created_by = officer;
  p.created_at = 10;
  p.expires_at = 100;
  int64_t timed = storage_->create_push(p);
  // The struct is reused: the second push has no expiry, and keeps the creator, creation time and
  // target channel of the first.
  p.expires_at.reset();
  p.kind = PushKind::mute;
  p.scope = PushScope::clan;
  p.person_name = "Troll";
  int64_t mute = storage_->create_push(p);
  auto in_force = storage_->pushes_in_force(50);
  ASSERT_EQ(in_force.size(), 2u);
  EXPECT_EQ(in_force[0].created_by_name, "olga");
  EXPECT_EQ(in_force[0].target_channel, "Briefing");
  // At 100 the timed push is over, its end being exclusive, and the mute without an end remains.
  EXPECT_EQ(storage_->pushes_in_force(100).size(), 1u);
  EXPECT_TRUE(storage_->lift_push(mute, officer, 60));
  EXPECT_FALSE(storage_->lift_push(mute, officer, 61));
  // A push lifted at 60 is already out of force at 60, yet its row stays and can be read by id.
  EXPECT_TRUE(storage_->pushes_in_force(60).size() == 1 && storage_->pushes_in_force(60)[0].id == timed);
  EXPECT_TRUE(storage_->push(mute)->lifted_at);

  // Odd entries have the officer as actor, even ones nobody.
  for (int i = 0; i < 5; ++i)
    storage_->audit(i % 2 ? std::optional<int64_t>(officer) : std::nullopt, "a", std::to_string(i), i);
  // The newest come first, so a limit of 3 gives details 4, 3 and 2. Entry 3 is odd, hence the
  // officer's name at index 1.
  auto log = storage_->audit_log(0, 3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].detail, "4");
  EXPECT_EQ(log[1].actor, "olga");
  // The first argument is an id to continue below: under entry 2 only 1 and 0 are left, though the
  // limit is 10.
  EXPECT_EQ(storage_->audit_log(log[2].id, 10).size(), 2u);
}

TEST_P(HubStorage, HashesOfEnabledMembersAndOfficers) {
  auto a = *storage_->create_member("ann", Role::member, "h", 1);
  auto o = *storage_->create_member("olga", Role::officer, "h", 1);
  storage_->set_cert_hash(a, "aa");
  storage_->set_cert_hash(o, "oo");
  // The members' map holds officers as well, while the officers' list leaves plain members out.
  EXPECT_EQ(storage_->member_hashes(), (std::map<std::string, std::string>{{"aa", "ann"}, {"oo", "olga"}}));
  EXPECT_EQ(storage_->officer_hashes(), std::vector<std::string>{"oo"});
  storage_->set_disabled(a, true);
  EXPECT_EQ(storage_->member_hashes().count("aa"), 0u);
}

// The engine is fixed when the program is built. It also becomes the last part of each test's
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hub, HubStorage, ::testing::Values(HUB_TEST_ENGINE),
                         [](const auto &info) { return info.param; });

}  // namespace
}  // namespace veskar::hub

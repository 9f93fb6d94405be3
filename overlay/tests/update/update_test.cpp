// The update's pure parts: versions, the manifest and what its signature covers, URLs, the schedule and
// the installer's command line, with the platform's real cryptography.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "core/update/app_updates.h"
#include "core/update/install_plan.h"
#include "core/update/manifest.h"
#include "core/update/release_key.h"
#include "core/update/schedule.h"
#include "core/update/transport.h"
#include "core/update/update_crypto.h"
#include "tests/test_dirs.h"

namespace veskar::overlay::update {
namespace {

TEST(SelfUpdateVersion, ParsesOnlyDottedNumbersAndOrdersThem) {
  // Among these are a fifth part and a part of ten digits; the rest have empty parts, signs,
  // letters, blanks or a comma.
  for (const char *bad :
       {"", "2.", ".2", "2..0", "v2.2", "2.2.0-beta", " 2.2", "2.2 ", "-1", "1.2.3.4.5", "1234567890", "2,2"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  const auto v = [](const char *t) { return *parse_version(t); };
  EXPECT_EQ(v("2.10.0").text(), "2.10.0");
  EXPECT_LT(v("2.2.0"), v("2.10.0"));  // numbers, not text
  EXPECT_LT(v("2.2.9"), v("2.3"));
  // Missing parts count as zero.
  EXPECT_EQ(v("2.2"), v("2.2.0"));
  EXPECT_GT(v("3"), v("2.99.99.99"));
  // Parts are kept as numbers, so leading zeros are gone when the version is written out again.
  EXPECT_EQ(v("007.1").text(), "7.1");
}

// A well-formed manifest for the tests to vary. Its signature has the right length but signs
// nothing: parse_manifest() checks the form, and verifying is a separate step. The extra "notes"
// field shows that unknown fields are accepted. A function that returns a value cannot use ASSERT,
// hence EXPECT before the dereference.
Manifest sample() {
  std::string error;
  auto m = parse_manifest(R"({"version": "2.3.0", "installer": "VeskarInstaller-2.3.0.exe", "size": 1234,
    "sha256": ")" + std::string(64, 'a') +
                              R"(", "signature": ")" + std::string(128, '0') + R"(", "notes": "x"})",
                          error);
  EXPECT_TRUE(m) << error;
  return *m;
}

TEST(SelfUpdateManifest, ReadsItsFieldsAndWritesThemBack) {
  const Manifest m = sample();
  EXPECT_EQ(m.version.text(), "2.3.0");
  EXPECT_EQ(m.installer, "VeskarInstaller-2.3.0.exe");
  EXPECT_EQ(m.size, 1234u);
  // 64 hex digits become 32 bytes, each pair "aa" giving 0xaa.
  EXPECT_EQ(m.sha256[0], 0xaa);
  std::string error;
  const auto again = parse_manifest(manifest_json(m), error);
  ASSERT_TRUE(again) << error;
  // Compares what the signature covers, so a field lost or altered on the way out and back would
  // show here.
  EXPECT_EQ(signed_text(*again), signed_text(m));
}

TEST(SelfUpdateManifest, RefusesMissingWrongAndUnsafeFields) {
  const std::string sha = std::string(64, 'a'), sig = std::string(128, '0');
  // Changes one field of a valid manifest, so a refusal can be due to that field alone. The value
  // is JSON text: 230 is a number and "\"2.3.0-rc1\"" a string, while an empty value removes the
  // field.
  const auto with = [&](const std::string &field, const std::string &json_value) {
    nlohmann::json j = nlohmann::json::parse(manifest_json(sample()));
    if (json_value.empty())
      j.erase(field);
    else
      j[field] = nlohmann::json::parse(json_value);
    return j.dump();
  };
  // The reason is a piece of the error text that names the field, which guards against a refusal
  // on other grounds. The size 2147483648 is 2^31, above what is accepted; the shortened sha256
  // has 62 digits, one byte too few, and the other one has the right length but ends in a letter
  // that is not a hex digit.
  const struct {
    std::string field, value, reason;
  } cases[] = {
      {"version", "", "no \"version\""},
      {"version", "\"2.3.0-rc1\"", "version"},
      {"version", "230", "version"},
      {"installer", "\"../Veskar.exe\"", "installer"},
      {"installer", "\"C:\\\\Windows\\\\x.exe\"", "installer"},
      {"installer", "\"setup.msi\"", "installer"},
      {"installer", "\"my setup.exe\"", "installer"},
      {"installer", "\".exe\"", "installer"},
      {"size", "0", "size"},
      {"size", "-5", "size"},
      {"size", "\"1234\"", "size"},
      {"size", "2147483648", "size"},
      {"sha256", "\"" + sha.substr(2) + "\"", "sha256"},
      {"sha256", "\"" + std::string(63, 'a') + "g\"", "sha256"},
      {"signature", "\"\"", "signature"},
      {"signature", "", "no \"signature\""},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(parse_manifest(with(c.field, c.value), error)) << c.field << "=" << c.value;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.field << "=" << c.value << ": " << error;
  }
  std::string error;
  // Valid JSON that is not an object, then JSON that breaks off; both must come back as errors,
  // not as exceptions.
  EXPECT_FALSE(parse_manifest("[1, 2]", error));
  EXPECT_FALSE(parse_manifest("{\"version\": ", error));
}

TEST(SelfUpdateCrypto, HashesMatchKnownValuesForTextAndFiles) {
  // The published SHA-256 test value for "abc", which ties the platform's hash to the standard and
  // not just to itself.
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::TempDir dir;
  // 196625 bytes, three blocks of 64 KiB and 17 more, so hashing a file piece by piece has to
  // handle a short last piece.
  std::string big(3 * 65536 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  test::write_text(dir.path() / "f", big);
  std::string error;
  EXPECT_EQ(sha256_file(dir.path() / "f", error), sha256(big));
  EXPECT_FALSE(sha256_file(dir.path() / "missing", error));
}

// Every signed field changed alone breaks the signature; the unsigned rest cannot change what is installed.
TEST(SelfUpdateCrypto, SignatureCoversEveryFieldAndOnlyTheRightKey) {
  const auto key = generate_signing_key();
  const auto other = generate_signing_key();
  ASSERT_TRUE(key && other);
  Manifest m = sample();
  // The signature is not part of the signed text, so storing it in the manifest afterwards does
  // not invalidate it.
  m.signature = *key->sign(signed_text(m));
  EXPECT_TRUE(verify_signature(key->public_key(), signed_text(m), m.signature));
  EXPECT_FALSE(verify_signature(other->public_key(), signed_text(m), m.signature));

  // Changes a copy and keeps the old signature; true means that verification failed, as it should.
  // Each call starts from the intact manifest, so changes do not add up.
  const auto breaks = [&](auto change) {
    Manifest c = m;
    change(c);
    return !verify_signature(key->public_key(), signed_text(c), c.signature);
  };
  EXPECT_TRUE(breaks([](Manifest &c) { c.version = *parse_version("2.3.1"); }));
  EXPECT_TRUE(breaks([](Manifest &c) { c.installer = "VeskarInstaller-2.3.1.exe"; }));
  EXPECT_TRUE(breaks([](Manifest &c) { c.size += 1; }));
  EXPECT_TRUE(breaks([](Manifest &c) { c.sha256[31] ^= 1; }));
  EXPECT_TRUE(breaks([](Manifest &c) { c.signature[5] ^= 0x40; }));

  PublicKey not_a_point{};
  // The same first byte as the built-in key but nothing behind it, so a check of that byte alone
  // would let it through. A malformed key must give false, like a wrong signature.
  not_a_point[0] = 0x04;
  EXPECT_FALSE(verify_signature(not_a_point, signed_text(m), m.signature));
  PublicKey zero{};
  EXPECT_FALSE(verify_signature(zero, signed_text(m), m.signature));
  // The built-in key is a real point and no test's throwaway key verifies as it.
  const PublicKey built_in = built_in_release_key();
  EXPECT_EQ(built_in[0], 0x04);
  EXPECT_FALSE(verify_signature(built_in, signed_text(m), m.signature));
}

TEST(SelfUpdateUrl, ParsesHttpAndHttpsOnly) {
  const auto u = parse_url("https://hub.example.org/updates/");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->https);
  EXPECT_EQ(u->host, "hub.example.org");
  // No port in the URL, so the scheme's own is used.
  EXPECT_EQ(u->port, 443);
  EXPECT_EQ(u->target, "/updates/");
  const auto v = parse_url("http://127.0.0.1:8080");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->port, 8080);
  // A URL without a path still needs a target to request, so it becomes "/".
  EXPECT_EQ(v->target, "/");
  const auto six = parse_url("http://[::1]:81/u?x=1");
  ASSERT_TRUE(six);
  // The brackets set the IPv6 address apart from the port and are not part of the host. The query
  // stays in the target.
  EXPECT_EQ(six->host, "::1");
  EXPECT_EQ(six->target, "/u?x=1");
  // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. The line break in one host
  // would otherwise start a new header line in the request.
  for (const char *bad :
       {"ftp://h/", "file:///c:/x", "http://", "http://:80/", "http://h:0/", "http://h:65536/", "http://h:/",
        "http://user@h/", "http://h/a b", "http://h/x#frag", "http://[::1/", "http://h\r\nX: y/", "HTTP//h"})
    EXPECT_FALSE(parse_url(bad)) << bad;
  // The slash is added just where the base lacks one; both forms give the same address.
  EXPECT_EQ(join_url("https://h/updates", "manifest.json"), "https://h/updates/manifest.json");
  EXPECT_EQ(join_url("https://h/updates/", "manifest.json"), "https://h/updates/manifest.json");
}

TEST(SelfUpdateSource, TheSettingFirstThenTheClanHubsFolder) {
  struct Case {
    const char *update_source, *hub_address, *used;
  };
  // Blanks around either value are dropped first, so a setting of blanks counts as unset. A
  // setting that remains is used as it stands; otherwise the hub's address loses its trailing
  // slashes and gains "/updates/". With neither, the result is empty.
  for (const auto &c : std::vector<Case>{
           {"", "", ""},
           {"  ", " ", ""},
           {"", "https://hub.example.org", "https://hub.example.org/updates/"},
           {"", " https://hub.example.org// ", "https://hub.example.org/updates/"},
           {"https://cdn.example.org/veskar/", "https://hub.example.org", "https://cdn.example.org/veskar/"},
           {" https://cdn.example.org/veskar/ ", "", "https://cdn.example.org/veskar/"},
       })
    EXPECT_EQ(update::update_source_for(c.update_source, c.hub_address), c.used)
        << "'" << c.update_source << "' '" << c.hub_address << "'";
}

TEST(SelfUpdateSchedule, AtStartThenEverySixHoursAndWhenAsked) {
  using namespace std::chrono;
  // Times are passed in, so six hours go by without waiting; the starting point is arbitrary.
  const UpdateSchedule::Clock::time_point t0{hours(100)};
  UpdateSchedule s(t0);
  EXPECT_TRUE(s.due(t0));
  // The six hours count from when the round ran, not from the start: after a round at 3 seconds,
  // the next is due at 6 hours and 3 seconds, and not yet at 6 hours.
  s.ran(t0 + seconds(3));
  EXPECT_FALSE(s.due(t0 + hours(6)));
  EXPECT_TRUE(s.due(t0 + hours(6) + seconds(3)));
  s.request(t0 + hours(1));
  EXPECT_TRUE(s.due(t0 + hours(1)));
  // An extra round moves the timetable: run at hour 1, the next is at hour 7.
  s.ran(t0 + hours(1));
  EXPECT_EQ(s.next(), t0 + hours(7));
}

TEST(SelfUpdateHandover, PlansASilentInstallThatWaitsAndRestarts) {
  std::string error;
  HandoverRequest r;
  // Nothing creates this file, and the plan still succeeds: planning does not need the installer
  // to exist.
  r.installer = test::TempDir().path() / "VeskarInstaller-2.3.0.exe";
  // An absolute path with a blank in it; a relative one is refused below.
  r.install_dir = std::filesystem::current_path() / "Program Files" / "Veskar";
  r.program_pid = 4242;
  r.launcher_pid = 77;
  const auto plan = plan_install(r, error);
  ASSERT_TRUE(plan) << error;
  ASSERT_EQ(plan->args.size(), 5u);
  EXPECT_EQ(plan->args[0], "/S");
  EXPECT_EQ(plan->args[1], "/WAITPID=4242");
  EXPECT_EQ(plan->args[2], "/WAITLAUNCHER=77");
  EXPECT_EQ(plan->args[3], "/RESTART");
  EXPECT_EQ(plan->args.back(), "/D=" + path_utf8(r.install_dir));
  // The folder goes last and unquoted even with blanks in it: the installer reads it to the line's end.
  const std::string line = command_line(*plan);
  EXPECT_TRUE(line.ends_with(" /D=" + path_utf8(r.install_dir))) << line;

  r.restart = false;
  r.launcher_pid.reset();
  // Without a restart and a launcher to wait for, "/RESTART" and "/WAITLAUNCHER" drop out, leaving
  // "/S", "/WAITPID" and "/D=".
  EXPECT_EQ(plan_install(r, error)->args.size(), 3u);

  HandoverRequest bad = r;
  bad.install_dir = "relative/Veskar";
  EXPECT_FALSE(plan_install(bad, error));
  // The folder is written without quotes, so a quote inside it could not be escaped; such a folder
  // is refused.
  bad.install_dir = std::filesystem::current_path() / "a\"b";
  EXPECT_FALSE(plan_install(bad, error));
  // Starts again from the valid request, so that the process id of 0 is the one thing wrong with
  // it.
  bad = r;
  bad.program_pid = 0;
  EXPECT_FALSE(plan_install(bad, error));
}

TEST(SelfUpdateHandover, QuotesArgumentsTheWayTheRuntimeReadsThem) {
  InstallPlan p{"C:\\Users\\A B\\Veskar.exe", {"plain", "with space", "tail\\", "q\"uote", "", "/D=C:\\A B"}};
  EXPECT_EQ(command_line(p), R"("C:\Users\A B\Veskar.exe" plain "with space" tail\ "q\"uote" "" /D=C:\A B)");
}

}  // namespace
}  // namespace veskar::overlay::update

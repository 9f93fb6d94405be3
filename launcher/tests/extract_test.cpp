/*
 * Unpacks small archives built in memory into scratch folders and compares the result on disk with
 * what the extractor did to get there. Each archive passes from make_archive through a
 * MemorySource and an ArchiveReader into Extractor::run, which reaches the system through a
 * RecordingEnv. That class forwards to the real system and notes folders made and files opened, so
 * a test can also prove that something was not attempted. State passes from one start to the next
 * only through the disk, as it would between real starts of the launcher.
 */
#include "extract.h"

#include <gtest/gtest.h>

#include <fstream>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>
#else
#include <unistd.h>
#endif

#include "test_support.h"

namespace veskar::launcher {
namespace {

namespace fs = std::filesystem;
using testing::make_archive;
using testing::MemorySource;
using testing::P;
using testing::ScratchDir;
using testing::TestEntry;

// The real system, with a record of every folder made and file opened for writing.
class RecordingEnv : public LauncherEnv {
 public:
  LauncherEnv &real = system_env();
  std::vector<Text> made, opened;
  // When set, takes the place of the real profile folder, so a test can name one that does not
  // exist.
  std::optional<Text> home_override;

  std::optional<Text> env_get(std::string_view n) override { return real.env_get(n); }
  void env_set(std::string_view n, const Text &v) override { real.env_set(n, v); }
  void env_unset(std::string_view n) override { real.env_unset(n); }
  std::optional<Text> temp_folder() override { return real.temp_folder(); }
  std::optional<Text> home_folder() override { return home_override ? home_override : real.home_folder(); }
  std::optional<Text> cache_folder() override { return real.cache_folder(); }
  std::optional<Text> program_path() override { return real.program_path(); }
  std::optional<Text> full_path(const Text &p) override { return real.full_path(p); }
  std::uint32_t process_id() override { return real.process_id(); }
  std::int64_t now_filetime() override { return real.now_filetime(); }
  std::uint32_t random_seed() override { return real.random_seed(); }
  std::uint32_t file_checksum(const Text &p) override { return real.file_checksum(p); }
  MakeDirectory make_directory(const Text &p) override {
    MakeDirectory r = real.make_directory(p);
    // Only folders that this call really made are noted, in the order of their making; one that
    // was already there leaves no trace.
    if (r == MakeDirectory::created) made.push_back(p);
    return r;
  }
  std::unique_ptr<OutputFile> create_file(const Text &p, bool x) override {
    // Noted before the call, so an open that fails is listed too. An empty list therefore means
    // that no open was even tried.
    opened.push_back(p);
    return real.create_file(p, x);
  }
  long last_error() override { return real.last_error(); }
  PathKind path_kind(const Text &p) override { return real.path_kind(p); }
  bool remove_entry(const Text &p) override {
    removed.push_back(p);
    return real.remove_entry(p);
  }
  bool folder_is_own(const Text &p) override { return real.folder_is_own(p); }
  std::vector<Text> removed;
};

// Tests refer to positions 1 (the icon) and 4 (the large file), so the order matters. The large
// file has 1,048,576 + 3 bytes, and the last entry is empty, which makes it the one that is
// written on each start.
const std::vector<TestEntry> ENTRIES = {
    {u"Veskar.exe", "program bytes"},
    {u"assets\\icon.ico", std::string(70000, 'i')},
    {u"lib\\deep\\a.txt", "a"},
    {u"lib\\deep\\b.txt", "b"},
    {u"lib\\large.bin",
     std::string((1 << 20) + 3, 'L')},  // past the size from which kept files are mapped, not read
    {u"logs\\keep", ""},
};

// One complete start: archive, reader and extractor are new on each call, so a second call knows
// only what it finds on disk. The child path is copied out only if the caller asks for it.
ExtractResult extract(RecordingEnv &env, const Text &target, const std::vector<TestEntry> &entries,
                      Text *child = nullptr) {
  MemorySource source(make_archive(entries));
  ArchiveReader reader(source);
  Extractor extractor(env, target);
  auto result = extractor.run(reader);
  if (child) *child = extractor.child_program_path();
  return result;
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Extract, FirstStartWritesAllSecondStartOnlyTheEmptyEntry) {
  ScratchDir dir;
  const Text target = dir.text() + P("\\Veskar");
  RecordingEnv first;
  Text child;
  ASSERT_EQ(extract(first, target, ENTRIES, &child).status, ExtractResult::Status::ok);
  EXPECT_EQ(child, target + P("\\Veskar.exe"));
  // One open for each entry: nothing is skipped in an empty folder, and nothing is written twice.
  EXPECT_EQ(first.opened.size(), ENTRIES.size());
  // Two entries in one new folder: it is made once.
  EXPECT_EQ(std::count(first.made.begin(), first.made.end(), target + P("\\lib\\deep")), 1);
  EXPECT_EQ(slurp(dir.path() / "Veskar" / "assets" / "icon.ico"), ENTRIES[1].data);
  EXPECT_TRUE(fs::exists(dir.path() / "Veskar" / "logs" / "keep"));

  RecordingEnv second;
  ASSERT_EQ(extract(second, target, ENTRIES, &child).status, ExtractResult::Status::ok);
  // The child's path must be known even though its file was kept and not written in this start.
  EXPECT_EQ(child, target + P("\\Veskar.exe"));
  // An empty file can never match a stored checksum, so it is the one file made again.
  EXPECT_EQ(second.opened, std::vector<Text>{target + P("\\logs\\keep")});
  EXPECT_TRUE(second.made.empty());
}

TEST(Extract, RewritesChangedAndDeletedFilesAndLeavesForeignOnes) {
  ScratchDir dir;
  const Text target = dir.text() + P("\\Veskar");
  RecordingEnv first;
  ASSERT_EQ(extract(first, target, ENTRIES).status, ExtractResult::Status::ok);
  fs::path root = dir.path() / "Veskar";
  std::ofstream(root / "lib" / "deep" / "a.txt", std::ios::trunc) << "changed";
  {  // one byte in the middle of the large file, its size unchanged
    // Opening for both reading and writing keeps the rest of the content, where writing alone
    // would cut the file to nothing. With the size unchanged, only a look at the content can find
    // the difference.
    std::fstream large(root / "lib" / "large.bin", std::ios::in | std::ios::out | std::ios::binary);
    large.seekp(1 << 19);
    large.put('X');
  }
  fs::remove(root / "assets" / "icon.ico");
  std::ofstream(root / "foreign.txt") << "mine";

  RecordingEnv again;
  ASSERT_EQ(extract(again, target, ENTRIES).status, ExtractResult::Status::ok);
  EXPECT_EQ(slurp(root / "lib" / "deep" / "a.txt"), "a");
  EXPECT_EQ(slurp(root / "assets" / "icon.ico"), ENTRIES[1].data);
  EXPECT_EQ(slurp(root / "lib" / "large.bin"), ENTRIES[4].data);
  EXPECT_EQ(slurp(root / "foreign.txt"), "mine");
  EXPECT_EQ(again.opened.size(), 4u);  // the two changed, the deleted and the empty one
}

TEST(Extract, MissingParentsAreMadeTopDown) {
  ScratchDir dir;
  const Text target = dir.text() + P("\\one\\two\\three");
  RecordingEnv env;
  ASSERT_EQ(extract(env, target, {{u"x\\file.txt", "x"}}).status, ExtractResult::Status::ok);
  // Each folder must exist before the one inside it can be made. The scratch folder is missing
  // from the list because it already exists.
  const std::vector<Text> expected = {dir.text() + P("\\one"), dir.text() + P("\\one\\two"),
                                      dir.text() + P("\\one\\two\\three"),
                                      dir.text() + P("\\one\\two\\three\\x")};
  EXPECT_EQ(env.made, expected);
}

TEST(Extract, StopsAtAnUnusableEntryWithEarlierOnesComplete) {
  ScratchDir dir;
  const Text target = dir.text() + P("\\Veskar");
  {
    RecordingEnv env;
    // The second name climbs out of the target. Just one recorded open shows that the name was
    // refused before any file was touched for it.
    auto result = extract(env, target, {{u"good.txt", "good"}, {u"..\\escaped.txt", "bad"}});
    EXPECT_EQ(result.status, ExtractResult::Status::corrupt);
    EXPECT_EQ(slurp(dir.path() / "Veskar" / "good.txt"), "good");
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    EXPECT_EQ(env.opened.size(), 1u);
  }
  {  // the data of an entry ends early
    auto bytes = make_archive({{u"whole.txt", "whole"}, {u"cut.txt", std::string(50000, 'c')}});
    // The last 1000 bytes reach into the 50,000 of cut.txt, so its data runs out while whole.txt
    // before it is complete.
    bytes.resize(bytes.size() - 1000);
    MemorySource source(bytes);
    ArchiveReader reader(source);
    RecordingEnv env;
    Extractor extractor(env, target);
    EXPECT_EQ(extractor.run(reader).status, ExtractResult::Status::corrupt);
    EXPECT_EQ(slurp(dir.path() / "Veskar" / "whole.txt"), "whole");
    EXPECT_FALSE(fs::exists(dir.path() / "Veskar" / "cut.txt")) << "no incomplete file under its name";
  }
  {  // a path over 4095 characters is refused before anything is opened
    RecordingEnv env;
    // The folder comes to 4001 characters, the target's own length cancelling out: target, one
    // separator and 4000 less the target's length. Another separator and the 100 of the name make
    // 4102, which is over the limit.
    auto result =
        extract(env, target + P("\\") + Text(4000 - target.size(), 't'), {{std::u16string(100, u'n'), "x"}});
    EXPECT_EQ(result.status, ExtractResult::Status::path_too_long);
    EXPECT_TRUE(env.opened.empty());
  }
  {  // a file that cannot be opened for writing names its path
    RecordingEnv env;
    fs::create_directories(dir.path() / "Veskar" / "taken.txt");  // a folder where the file should go
    auto result = extract(env, target, {{u"taken.txt", "x"}});
    EXPECT_EQ(result.status, ExtractResult::Status::open_failed);
    // The path is part of the result because the launcher's message for a failed open has to name
    // the file.
    EXPECT_EQ(result.path, target + P("\\taken.txt"));
  }
}

TEST(Extract, AnEntryWhoseDataMissesItsChecksumIsRemovedAndRefused) {
  const std::vector<TestEntry> entries = {
      {u"Veskar.exe", "program bytes"}, {u"assets\\icon.ico", std::string(70000, 'i')}, {u"z.txt", "z"}};
  // Position 0 damages the child program itself, position 1 an entry that follows a good one.
  for (std::size_t index : {0u, 1u}) {
    ScratchDir dir;
    const Text target = dir.text() + P("\\Veskar");
    // An earlier, good copy under the name is replaced by nothing, not by the damaged one.
    {
      RecordingEnv env;
      ASSERT_EQ(extract(env, target, {{u"assets\\icon.ico", "older"}}).status, ExtractResult::Status::ok);
    }
    std::vector<TestEntry> changed = entries;
    // Flipping one bit of the last byte keeps the length, so both archives have the same layout
    // and an offset worked out for one is valid in the other.
    changed[index].data.back() ^= 0x01;
    // This archive stores checksums that match the changed data, so on its own it would be
    // accepted.
    auto bytes = make_archive(changed);
    // Put back the stored checksums of the undamaged data.
    const auto good = make_archive(entries);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Steps over the name, two bytes a character with its terminator, and 8 more bytes to reach
      // the 4-byte checksum. Veskar.exe gives 11 * 2 + 8 = 30; after the checksum and 13 bytes of
      // data the next entry starts at 47, and its checksum is at 47 + 16 * 2 + 8 = 87.
      offset += (entries[i].name.size() + 1) * 2 + 8;
      if (i == index) std::copy_n(good.begin() + offset, 4, bytes.begin() + offset);
      offset += 4 + entries[i].data.size();
    }
    MemorySource source(bytes);
    ArchiveReader reader(source);
    RecordingEnv env;
    Extractor extractor(env, target);
    EXPECT_EQ(extractor.run(reader).status, ExtractResult::Status::corrupt) << index;
    const fs::path damaged = dir.path() / "Veskar" / fs::path(entry_name_to_path(entries[index].name));
    // Neither the damaged data nor the older copy may remain, since the older one is not what this
    // archive holds.
    EXPECT_FALSE(fs::exists(damaged)) << index;
    EXPECT_FALSE(fs::exists(dir.path() / "Veskar" / "z.txt")) << "nothing after the damaged entry";
    if (index == 1) {
      EXPECT_EQ(slurp(dir.path() / "Veskar" / "Veskar.exe"), "program bytes");
    }
  }
}

// Hands the folder to another account (nobody; on Windows the local system account), where this
// account may do that; false where it may not.
bool give_to_another_account(const fs::path &folder) {
#ifdef _WIN32
  PSID system = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-5-18", &system)) return false;
  std::wstring path = folder.wstring();
  bool given = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr,
                                     nullptr, nullptr) == ERROR_SUCCESS;
  // Wine reports success and keeps the owner as it was.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  given = given &&
          GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
          owner && EqualSid(owner, system);
  // Still null if the first call failed, which LocalFree accepts.
  LocalFree(descriptor);
  LocalFree(system);
  return given;
#else
  // Changing the owner takes root rights, so other accounts get false without a try.
  return geteuid() == 0 && chown(folder.c_str(), 65534, 65534) == 0;
#endif
}

// Makes a link; false where the system cannot make one.
bool make_link(const fs::path &to, const fs::path &at, bool folder) {
  std::error_code ec;
  // Windows has separate kinds of link for files and folders, so the caller has to say which one
  // is meant.
  if (folder) {
    fs::create_directory_symlink(to, at, ec);
  } else {
    fs::create_symlink(to, at, ec);
  }
  // Looks at the result as well as the error code, in case a system reports success without
  // leaving a link.
  return !ec && fs::is_symlink(at);
}

TEST(Extract, NothingIsWrittenThroughALink) {
  ScratchDir dir;
  const fs::path root = dir.path() / "Veskar";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(root);
  fs::create_directories(outside / "assets");
  // With equal content a checksum taken through the link would match, and the entry could wrongly
  // count as already unpacked. The link itself has to be noticed.
  std::ofstream(outside / "program") << "program bytes";  // the entry's very content
  std::ofstream(outside / "other.txt") << "theirs";
  // Only the first link may skip the test; once one could be made, a failure of the others is an
  // error.
  if (!make_link(outside / "program", root / "Veskar.exe", false)) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(make_link(outside / "assets", root / "assets", true));
  ASSERT_TRUE(make_link(outside / "other.txt", root / "z.txt", false));

  RecordingEnv env;
  const std::vector<TestEntry> entries = {
      {u"Veskar.exe", "program bytes"}, {u"assets\\icon.ico", "icon"}, {u"z.txt", "z"}};
  ASSERT_EQ(extract(env, dir.text() + P("\\Veskar"), entries).status, ExtractResult::Status::ok);
  // Each link is replaced by the real thing; what they pointed to is as it was.
  for (const char *name : {"Veskar.exe", "assets", "z.txt"})
    EXPECT_FALSE(fs::is_symlink(root / name)) << name;
  // A program file that is right in content is not enough: it has to be a file of its own in the
  // target.
  EXPECT_TRUE(fs::is_regular_file(root / "Veskar.exe"));
  EXPECT_EQ(slurp(root / "Veskar.exe"), "program bytes");
  EXPECT_TRUE(fs::is_directory(root / "assets"));
  EXPECT_EQ(slurp(root / "assets" / "icon.ico"), "icon");
  EXPECT_EQ(slurp(root / "z.txt"), "z");
  EXPECT_EQ(slurp(outside / "program"), "program bytes");
  EXPECT_EQ(slurp(outside / "other.txt"), "theirs");
  // The linked folder was replaced before the icon was written, so the icon is in the new folder
  // and not here.
  EXPECT_FALSE(fs::exists(outside / "assets" / "icon.ico"));
}

TEST(Extract, TheTargetFolderMustBeARealFolderOfThisUser) {
  ScratchDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // Unlike a link inside the target, which is replaced, a target that is itself a link stops the
  // start.
  if (!make_link(elsewhere, dir.path() / "Veskar", true)) GTEST_SKIP() << "no links here";
  RecordingEnv env;
  auto result = extract(env, dir.text() + P("\\Veskar"), {{u"Veskar.exe", "program bytes"}});
  EXPECT_EQ(result.status, ExtractResult::Status::unsafe_target);
  // The result names the target folder, as no entry had been reached yet.
  EXPECT_EQ(result.path, dir.text() + P("\\Veskar"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(env.opened.empty());
}

TEST(Extract, AFolderOfAnotherAccountIsRefused) {
  ScratchDir dir;
  const fs::path folder = dir.path() / "Veskar";
  // A real folder with the right name, so the owner is the only thing left to refuse it for.
  fs::create_directories(folder);
  if (!give_to_another_account(folder)) GTEST_SKIP() << "this account cannot give a folder away";
  RecordingEnv env;
  auto result = extract(env, dir.text() + P("\\Veskar"), {{u"Veskar.exe", "x"}});
  EXPECT_EQ(result.status, ExtractResult::Status::unsafe_target);
  EXPECT_TRUE(env.opened.empty());
}

TEST(Extract, ProfileFolderIsKnownAndNeverMade) {
  ScratchDir dir;
  RecordingEnv env;
  env.home_override = dir.text() + P("\\home");  // does not exist; it must not be created
  // The target lies one level below a profile folder that is missing from the disk.
  Extractor extractor(env, dir.text() + P("\\home\\sub"));
  // The climb goes from home\sub up to home, which counts as known and is not made. Making sub
  // then fails because its parent does not exist, hence false.
  EXPECT_FALSE(extractor.ensure_parent_directories(dir.text() + P("\\home\\sub\\f")));
  EXPECT_EQ(extractor.known_directories().front(), dir.text() + P("\\home"));
  EXPECT_FALSE(fs::exists(dir.path() / "home"));  // the climb stops at the known folder
}

}  // namespace
}  // namespace veskar::launcher

// Only this user reaches the pipes: the sockets are 0600 in a 0700 folder of their own.
#include <sys/stat.h>

#include "sim_fixture.h"

namespace sim_test {
namespace {

TEST_F(PluginTest, SocketsAreForThisUserOnly) {
  start();
  auto state = open_state();
  auto cmd = open_command();
  ASSERT_TRUE(state && cmd);
  for (PipeName name : {PipeName::state, PipeName::command}) {
    const std::string path = PipeClient::address(name);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(st.st_uid, getuid());
    const std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

}  // namespace
}  // namespace sim_test

// Only this user reaches the pipes: each pipe's access list names the current user and nobody else.
#include <aclapi.h>
#include <windows.h>

#include <vector>

#include "sim_fixture.h"
#include "veskar/unique_handle.h"

namespace sim_test {
namespace {

// Fetches the SID of the account running the test from its process token, then opens each of the
// plugin's two pipes and compares the entries of its access list with that SID. An empty SID
// stands for a failed token call and ends the test before a pipe is opened. The SID is copied out
// because the pointer in the token data leads into a buffer that dies with the function.
std::vector<BYTE> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const veskar::UniqueHandle token(raw);
  DWORD size = 0;
  // Called without a buffer this fails and only reports the size needed, so the result is ignored.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

TEST_F(PluginTest, PipesAdmitOnlyTheCurrentUser) {
  start();
  const std::vector<BYTE> me = current_user_sid();
  ASSERT_FALSE(me.empty());
  const struct {
    const wchar_t *name;
    // READ_CONTROL is what lets GetSecurityInfo read the access list through the handle.
    DWORD access;
  } pipes[] = {
      {veskar::wire::windows_pipe_path_w(veskar::wire::Pipe::state), GENERIC_READ | READ_CONTROL},
      {veskar::wire::windows_pipe_path_w(veskar::wire::Pipe::command), GENERIC_WRITE | READ_CONTROL}};
  for (const auto &p : pipes) {
    veskar::UniqueHandle h;
    ASSERT_TRUE(eventually(
        [&] {
          h.reset(CreateFileW(p.name, p.access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
          return static_cast<bool>(h);
        },
        10s))
        << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The list returned lies inside the descriptor, so sd may be freed only after the loop.
    const DWORD rc = GetSecurityInfo(h.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     &dacl, nullptr, &sd);
    h.reset();
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a null access list admits everyone";
    ASSERT_GE(dacl->AceCount, 1);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void *ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      auto *header = static_cast<ACE_HEADER *>(ace);
      // The cast below fits only this entry type, whose SID is stored inline from SidStart on.
      ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
      PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
      EXPECT_TRUE(EqualSid(sid, const_cast<BYTE *>(me.data()))) << "entry " << i << " names someone else";
    }
    LocalFree(sd);
  }
}

}  // namespace
}  // namespace sim_test

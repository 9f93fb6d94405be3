// Only this user reaches the pipes: each pipe's access list names the current user and nobody else.
#include <aclapi.h>
#include <windows.h>

#include <vector>

#include "sim_fixture.h"

namespace sim_test {
namespace {

std::vector<BYTE> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return {};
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
    DWORD access;
  } pipes[] = {{L"\\\\.\\pipe\\VeskarState", GENERIC_READ | READ_CONTROL},
               {L"\\\\.\\pipe\\VeskarCmd", GENERIC_WRITE | READ_CONTROL}};
  for (const auto &p : pipes) {
    HANDLE h = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(eventually(
        [&] {
          h = CreateFileW(p.name, p.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          return h != INVALID_HANDLE_VALUE;
        },
        10s))
        << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &sd);
    CloseHandle(h);
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a null access list admits everyone";
    ASSERT_GE(dacl->AceCount, 1);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void *ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      auto *header = static_cast<ACE_HEADER *>(ace);
      ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
      PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
      EXPECT_TRUE(EqualSid(sid, const_cast<BYTE *>(me.data()))) << "entry " << i << " names someone else";
    }
    LocalFree(sd);
  }
}

}  // namespace
}  // namespace sim_test

// The private directory for real, under Wine: what its access list reads back as, on the way
// Windows 2000 and later take and on the way Windows NT 4.0 takes (without the two calls that
// came with Windows 2000), and the refusal where a call it needs is missing.
//
// Wine keeps no access lists between users (every program runs as the one Unix user), so no
// test here can show another user being refused. What it does show: a directory made with an
// explicit list reads back without the Everyone entry that one made with the default list has.
#include "sim/SimOs.h"

#include "platform/private_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kDir[] = "C:\\windows\\temp\\zarpo-private-directory";

std::string SidText(PSID sid)
{
    std::string text = "S-1-" + std::to_string(GetSidIdentifierAuthority(sid)->Value[5]);
    for (UCHAR i = 0; i < *GetSidSubAuthorityCount(sid); ++i)
        text += "-" + std::to_string(*GetSidSubAuthority(sid, i));
    return text;
}

std::string Hex(DWORD v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(v));
    return buf;
}

// The user this test runs as, as its token names it.
std::string TokenUserSid()
{
    HANDLE token = nullptr;
    DWORD buffer[128];
    DWORD needed = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "(no token)";
    const BOOL ok = GetTokenInformation(token, ::TokenUser, buffer, sizeof buffer, &needed);
    CloseHandle(token);
    return ok ? SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "(no user)";
}

// The entries of an access list: "allow S-1-5-18 0x1f01ff flags 0x3".
std::vector<std::string> ListEntries(PACL acl)
{
    std::vector<std::string> entries;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            continue;
        const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            entries.push_back("type " + std::to_string(header->AceType));
            continue;
        }
        const ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entries.push_back("allow " + SidText(const_cast<DWORD*>(&allowed->SidStart)) + " " + Hex(allowed->Mask) +
                          " flags " + Hex(header->AceFlags));
    }
    return entries;
}

std::vector<std::string> DescriptorEntries(PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || !acl)
        return { "(no access list)" };
    return ListEntries(acl);
}

// A file's access list as read back.
std::vector<std::string> AccessEntries(const char* path)
{
    DWORD buffer[1024];
    DWORD needed = 0;
    if (!GetFileSecurityA(path, DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed))
        return { "(GetFileSecurityA failed, error " + std::to_string(GetLastError()) + ")" };
    return DescriptorEntries(buffer);
}

bool NamesSid(const std::vector<std::string>& entries, const std::string& sid)
{
    const std::string prefix = "allow " + sid + " ";
    for (const std::string& e : entries)
        if (e.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

std::string Lines(const std::vector<std::string>& entries)
{
    std::string text;
    for (const std::string& e : entries)
        text += "  " + e + "\n";
    return text;
}

// ADVAPI32 as Windows NT 4.0 has it: without the two calls of Windows 2000.
FARPROC FindAsOnNt4(LPCSTR name)
{
    if (!std::strcmp(name, "AddAccessAllowedAceEx") || !std::strcmp(name, "SetSecurityDescriptorControl"))
        return nullptr;
    return FindSecurityCall(name);
}

// ADVAPI32 without the one call named here.
const char* g_missing = "";
FARPROC FindAllBut(LPCSTR name)
{
    return std::strcmp(name, g_missing) ? FindSecurityCall(name) : nullptr;
}

class PrivateDirectory : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        DeleteFileA((std::string(kDir) + "\\f").c_str());
        RemoveDirectoryA(kDir);
    }
};

TEST_F(PrivateDirectory, ReadsBackWithoutEveryoneAndWithTheUserInherited)
{
    // The control: a directory made with the default list, as TEMP passes it on.
    ASSERT_TRUE(RealOs().CreateDirectoryA(kDir, nullptr));
    const std::vector<std::string> plain = AccessEntries(kDir);
    ASSERT_TRUE(NamesSid(plain, "S-1-1-0")) << "expected the default list to name Everyone\n" << Lines(plain);
    ASSERT_TRUE(RealOs().RemoveDirectoryA(kDir));

    struct Way {
        const char* name;
        SecurityCallFinder find;
    } const ways[] = { { "Windows 2000 and later", FindSecurityCall }, { "Windows NT 4.0", FindAsOnNt4 } };
    const std::string user = TokenUserSid();
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(MakePrivateDirectory(kDir, way.find)) << "error " << GetLastError();
        const std::vector<std::string> entries = AccessEntries(kDir);
        EXPECT_FALSE(NamesSid(entries, "S-1-1-0")) << "expected no entry for Everyone\n" << Lines(entries);
        EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), "allow " + user + " 0x1f01ff flags 0x3"))
            << "expected full control for the user (" << user << "), inherited by files and folders\n" << Lines(entries);
        EXPECT_FALSE(MakePrivateDirectory(kDir, way.find)) << "expected a name that exists refused";
        EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
        ASSERT_TRUE(RemoveDirectoryA(kDir));
    }
}

// Wine stores an access list as Unix mode bits and reads back its own entries, so the list
// itself is checked as built, by the real ADVAPI32: the three entries, inherited, and protected
// from the parent's where the system has the call.
TEST_F(PrivateDirectory, TheListGivesFullControlToTheUserSystemAndAdministratorsOnly)
{
    const std::string full = " 0x1f01ff flags 0x3";
    const std::vector<std::string> expected = { "allow " + TokenUserSid() + full, "allow S-1-5-18" + full,
                                                "allow S-1-5-32-544" + full };
    struct Way {
        const char* name;
        SecurityCallFinder find;
        bool isProtected;
    } const ways[] = { { "Windows 2000 and later", FindSecurityCall, true }, { "Windows NT 4.0", FindAsOnNt4, false } };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        PrivateDescriptor built = {};
        ASSERT_TRUE(BuildPrivateDescriptor(built, way.find)) << "error " << GetLastError();
        EXPECT_EQ(expected, DescriptorEntries(&built.descriptor));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(&built.descriptor, &control, &revision));
        EXPECT_EQ(way.isProtected, (control & SE_DACL_PROTECTED) != 0) << "control " << Hex(control);
    }
}

// Every call it needs is looked up; where one is missing nothing is made.
TEST_F(PrivateDirectory, AMissingCallIsARefusalThatMakesNothing)
{
    const char* const needed[] = { "OpenProcessToken", "GetTokenInformation", "AllocateAndInitializeSid",
                                   "FreeSid", "InitializeAcl", "AddAccessAllowedAce", "GetAce",
                                   "InitializeSecurityDescriptor", "SetSecurityDescriptorDacl" };
    for (const char* name : needed) {
        g_missing = name;
        SetLastError(0);
        EXPECT_FALSE(MakePrivateDirectory(kDir, FindAllBut)) << "without " << name;
        EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError()) << "without " << name;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(kDir)) << "expected nothing made without " << name;
        RemoveDirectoryA(kDir);
    }
}

} // namespace

// A directory only this user, SYSTEM and the Administrators can use, made with the access-control
// calls of ADVAPI32, each found at run time.
#include "private_dir.h"

namespace {

HMODULE g_hAdvapi = nullptr;

// The calls, as found. The two that came with Windows 2000 may be missing (Windows NT 4.0).
struct SecurityCalls {
    decltype(&::OpenProcessToken) pOpenProcessToken;
    decltype(&::GetTokenInformation) pGetTokenInformation;
    decltype(&::AllocateAndInitializeSid) pAllocateAndInitializeSid;
    decltype(&::FreeSid) pFreeSid;
    decltype(&::InitializeAcl) pInitializeAcl;
    decltype(&::AddAccessAllowedAce) pAddAccessAllowedAce;
    decltype(&::GetAce) pGetAce;
    decltype(&::InitializeSecurityDescriptor) pInitializeSecurityDescriptor;
    decltype(&::SetSecurityDescriptorDacl) pSetSecurityDescriptorDacl;
    decltype(&::AddAccessAllowedAceEx) pAddAccessAllowedAceEx;                  // Windows 2000
    decltype(&::SetSecurityDescriptorControl) pSetSecurityDescriptorControl;    // Windows 2000
};

// A found export as the function type it has (through the generic function pointer type, which
// converts to any other without a warning). TRUE when it was found.
template <class Fn>
BOOL Found(Fn& out, FARPROC address)
{
    out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
    return out != nullptr;
}

BOOL FindSecurityCalls(SecurityCallFinder find, SecurityCalls& calls)
{
    Found(calls.pAddAccessAllowedAceEx, find("AddAccessAllowedAceEx"));
    Found(calls.pSetSecurityDescriptorControl, find("SetSecurityDescriptorControl"));
    return Found(calls.pOpenProcessToken, find("OpenProcessToken")) &&
           Found(calls.pGetTokenInformation, find("GetTokenInformation")) &&
           Found(calls.pAllocateAndInitializeSid, find("AllocateAndInitializeSid")) &&
           Found(calls.pFreeSid, find("FreeSid")) &&
           Found(calls.pInitializeAcl, find("InitializeAcl")) &&
           Found(calls.pAddAccessAllowedAce, find("AddAccessAllowedAce")) &&
           Found(calls.pGetAce, find("GetAce")) &&
           Found(calls.pInitializeSecurityDescriptor, find("InitializeSecurityDescriptor")) &&
           Found(calls.pSetSecurityDescriptorDacl, find("SetSecurityDescriptorDacl"));
}

// One entry of full control for sid, inherited by files and directories made inside.
BOOL AllowFullControl(const SecurityCalls& calls, PACL acl, PSID sid)
{
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (calls.pAddAccessAllowedAceEx)
        return calls.pAddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid);
    // Windows NT 4.0 adds entries without flags: add it, then mark it inheritable in place.
    void* ace = nullptr;
    if (!calls.pAddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !calls.pGetAce(acl, acl->AceCount - 1, &ace))
        return FALSE;
    static_cast<ACE_HEADER*>(ace)->AceFlags |= inherit;
    return TRUE;
}

} // namespace

FARPROC FindSecurityCall(LPCSTR name)
{
    // USER32 has normally loaded it already; it is one of the system's known DLLs, so the load
    // never takes a file of that name from beside the program.
    if (!g_hAdvapi)
        g_hAdvapi = ::GetModuleHandleA("ADVAPI32.DLL");
    if (!g_hAdvapi)
        g_hAdvapi = ::LoadLibraryA("ADVAPI32.DLL");
    return g_hAdvapi ? ::GetProcAddress(g_hAdvapi, name) : nullptr;
}

BOOL BuildPrivateDescriptor(PrivateDescriptor& built, SecurityCallFinder find)
{
    SecurityCalls calls = {};
    if (!FindSecurityCalls(find, calls)) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    HANDLE hToken = nullptr;
    PSID system = nullptr;
    PSID administrators = nullptr;
    DWORD needed = 0;
    PACL acl = reinterpret_cast<PACL>(built.acl);

    BOOL ok = calls.pOpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hToken) &&
              calls.pGetTokenInformation(hToken, TokenUser, built.tokenUser, sizeof built.tokenUser, &needed) &&
              calls.pAllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                              &system) &&
              calls.pAllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                              DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators) &&
              calls.pInitializeAcl(acl, sizeof built.acl, ACL_REVISION);
    const PSID allowed[] = { reinterpret_cast<TOKEN_USER*>(built.tokenUser)->User.Sid, system, administrators };
    for (PSID sid : allowed)
        ok = ok && AllowFullControl(calls, acl, sid);
    ok = ok && calls.pInitializeSecurityDescriptor(&built.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         calls.pSetSecurityDescriptorDacl(&built.descriptor, TRUE, acl, FALSE);
    // From Windows 2000 on, a new directory also takes its parent's inheritable entries (TEMP
    // lets every user add files) unless its list is protected. Windows NT 4.0 neither passes
    // entries on that way nor has the call.
    if (ok && calls.pSetSecurityDescriptorControl)
        ok = calls.pSetSecurityDescriptorControl(&built.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);

    // The list holds copies of the SIDs.
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (administrators)
        calls.pFreeSid(administrators);
    if (system)
        calls.pFreeSid(system);
    if (hToken)
        ::CloseHandle(hToken);
    ::SetLastError(error);
    return ok;
}

BOOL MakePrivateDirectory(LPCSTR path, SecurityCallFinder find)
{
    PrivateDescriptor built = {};
    if (!BuildPrivateDescriptor(built, find))
        return FALSE;
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &built.descriptor;
    return ::CreateDirectoryA(path, &attributes);
}

#include "os.h"

#include <cstdlib>

namespace {
Os* g_pOs = nullptr;
}

Os& os()
{
    if (!g_pOs) {
        // A call before the entry point installed an Os is a programming error, not a state
        // to recover from; in a test it would otherwise reach the real system silently.
        std::abort();
    }
    return *g_pOs;
}

namespace {
// A looked-up export as the function type it has. (Through the generic function pointer type,
// which converts to any other without a warning.)
template <class Fn>
void Found(Fn& out, FARPROC address)
{
    out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}
}  // namespace

HANDLE Os::CreateToolhelp32Snapshot(DWORD flags, DWORD processId)
{
    m_pCreateToolhelp32Snapshot = nullptr;
    m_pProcess32First = nullptr;
    m_pProcess32Next = nullptr;
    HMODULE kernel = GetModuleHandleA("KERNEL32");
    if (!kernel)
        return INVALID_HANDLE_VALUE;
    decltype(m_pCreateToolhelp32Snapshot) create;
    Found(create, GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
    Found(m_pProcess32First, GetProcAddress(kernel, "Process32First"));
    Found(m_pProcess32Next, GetProcAddress(kernel, "Process32Next"));
    if (!create || !m_pProcess32First || !m_pProcess32Next)
        return INVALID_HANDLE_VALUE;
    m_pCreateToolhelp32Snapshot = create;
    return create(flags, processId);
}

BOOL Os::Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    return m_pCreateToolhelp32Snapshot ? m_pProcess32First(snapshot, entry) : FALSE;
}

BOOL Os::Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    return m_pCreateToolhelp32Snapshot ? m_pProcess32Next(snapshot, entry) : FALSE;
}

Os* SetOs(Os* replacement)
{
    Os* previous = g_pOs;
    g_pOs = replacement;
    return previous;
}

// The real Windows behind the seam: each method forwards to the call of the same name, but for
// the private directory (private_dir.cpp), and the wait that dispatches messages, which is a
// loop of its own.
#include "os.h"

#include "private_dir.h"

#include <cstdlib>

namespace {

class Win32Os : public Os {
public:
    BOOL GetVersionExA(OSVERSIONINFOA* info) override { return ::GetVersionExA(info); }
    UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) override
    {
        return ::GetWindowsDirectoryA(buffer, size);
    }
    BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD spc, LPDWORD bps, LPDWORD fc, LPDWORD tc) override
    {
        return ::GetDiskFreeSpaceA(root, spc, bps, fc, tc);
    }
    DWORD GetLastError() override { return ::GetLastError(); }
    UINT SetErrorMode(UINT mode) override { return ::SetErrorMode(mode); }
    HMODULE GetModuleHandleA(LPCSTR name) override { return ::GetModuleHandleA(name); }
    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override
    {
        return ::GetProcAddress(module, name);
    }
    DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) override
    {
        return ::GetModuleFileNameA(module, buffer, size);
    }
    BOOL IsDBCSLeadByte(BYTE c) override { return ::IsDBCSLeadByte(c); }
    HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) override
    {
        return ::CreateMutexA(sa, initialOwner, name);
    }

    void* Allocate(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
    void Free(void* block) override { std::free(block); }

    HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) override
    {
        return ::FindResourceA(module, name, type);
    }
    HGLOBAL LoadResource(HMODULE module, HRSRC resource) override
    {
        return ::LoadResource(module, resource);
    }
    LPVOID LockResource(HGLOBAL loaded) override { return ::LockResource(loaded); }
    DWORD SizeofResource(HMODULE module, HRSRC resource) override
    {
        return ::SizeofResource(module, resource);
    }

    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override
    {
        return ::CreateFileA(name, access, share, sa, disposition, flags, templateFile);
    }
    BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                   LPOVERLAPPED overlapped) override
    {
        return ::WriteFile(file, data, size, written, overlapped);
    }
    DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) override
    {
        return ::SetFilePointer(file, distance, high, method);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }

    BOOL SetCurrentDirectoryA(LPCSTR path) override { return ::SetCurrentDirectoryA(path); }
    DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) override
    {
        return ::GetCurrentDirectoryA(size, buffer);
    }
    BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) override
    {
        return ::SetEnvironmentVariableA(name, value);
    }
    BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) override
    {
        return ::CreateDirectoryA(path, sa);
    }
    BOOL RemoveDirectoryA(LPCSTR path) override { return ::RemoveDirectoryA(path); }
    BOOL DeleteFileA(LPCSTR path) override { return ::DeleteFileA(path); }
    BOOL MakePrivateDirectory(LPCSTR path) override
    {
        return ::MakePrivateDirectory(path, FindSecurityCall);
    }

    DWORD GetFileAttributesA(LPCSTR path) override { return ::GetFileAttributesA(path); }

    BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES pa,
                        LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID env,
                        LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) override
    {
        return ::CreateProcessA(application, commandLine, pa, ta, inherit, flags, env, dir, si, pi);
    }
    DWORD WaitForInputIdle(HANDLE process, DWORD ms) override
    {
        return ::WaitForInputIdle(process, ms);
    }
    BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) override
    {
        return ::GetExitCodeProcess(process, code);
    }
    HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD id) override
    {
        return ::OpenProcess(access, inherit, id);
    }

    int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override
    {
        return ::MessageBoxA(owner, text, caption, type);
    }
    BOOL WinHelpA(HWND wnd, LPCSTR file, UINT command, ULONG_PTR data) override
    {
        return ::WinHelpA(wnd, file, command, data);
    }
    DWORD WaitDispatchingMessages(HANDLE object, DWORD ms) override;
};

} // namespace

DWORD Win32Os::WaitDispatchingMessages(HANDLE object, DWORD ms)
{
    const DWORD count = object ? 1 : 0;
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD elapsed = ::GetTickCount() - start;
        const DWORD left = elapsed < ms ? ms - elapsed : 0;
        const DWORD result = ::MsgWaitForMultipleObjects(count, count ? &object : nullptr, FALSE,
                                                         left, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + count)
            return result;
        // Messages arrived: dispatch all of them (sent ones are delivered inside PeekMessage).
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        if (left == 0)
            return WAIT_TIMEOUT;
    }
}

Os& RealOs()
{
    static Win32Os real;
    return real;
}

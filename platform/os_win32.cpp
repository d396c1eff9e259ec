// The real Windows behind the seam: each method forwards to the call of the same name, but for
// the private directory (private_dir.cpp), and the wait that dispatches messages, which is a
// loop of its own.
#include "os.h"

#include "mapped_read.h"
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

    BOOL ReadOwnFile(DWORD offset, void* buffer, DWORD size, DWORD* read) override
    {
        *read = 0;
        // Opened once and kept: the check reads the whole file in order, piece by piece.
        // Others may read it too (as the loader does), nobody may change it meanwhile.
        if (m_ownFile == INVALID_HANDLE_VALUE) {
            char path[MAX_PATH + 1];
            const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
            if (length == 0 || length >= sizeof path)
                return FALSE;
            m_ownFile = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            if (m_ownFile == INVALID_HANDLE_VALUE)
                return FALSE;
            m_ownPosition = 0;
        }
        if (offset != m_ownPosition) {
            LONG high = 0;   // the offset is unsigned: 2 GiB and beyond are no negative seek
            if (::SetFilePointer(m_ownFile, static_cast<LONG>(offset), &high, FILE_BEGIN) != offset)
                return FALSE;
            m_ownPosition = offset;
        }
        while (*read < size) {
            DWORD got = 0;
            if (!::ReadFile(m_ownFile, static_cast<BYTE*>(buffer) + *read, size - *read, &got, nullptr)) {
                m_ownPosition = static_cast<DWORD>(-1);   // unknown: the next read seeks
                return FALSE;
            }
            if (got == 0)
                break;
            *read += got;
            m_ownPosition += got;
        }
        return TRUE;
    }

    void StartWork(void (*work)(void*), void* data, const void* from, DWORD size) override
    {
        const BOOL before = FinishWork();
        m_workFailed = !before;
        m_work = work;
        m_workData = data;
        m_workFrom = from;
        m_workSize = size;
        // The thread is made at the first piece and waits for the next one until the process
        // ends. Without it (or its events) the work runs here: slower, never wrong. CreateThread
        // is looked up: the export lists of the accepted Windows NT versions are not at hand.
        if (!m_worker) {
            typedef HANDLE(WINAPI * CreateThreadFn)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                                     LPVOID, DWORD, LPDWORD);
            const CreateThreadFn createThread = reinterpret_cast<CreateThreadFn>(
                reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("KERNEL32"), "CreateThread")));
            m_workReady = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
            m_workDone = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
            DWORD id = 0;
            if (createThread && m_workReady && m_workDone)
                m_worker = createThread(nullptr, 0, Worker, this, 0, &id);
            if (!m_worker) {
                if (m_workReady)
                    ::CloseHandle(m_workReady);
                if (m_workDone)
                    ::CloseHandle(m_workDone);
                m_workReady = m_workDone = nullptr;
            }
        }
        m_working = m_worker && ::SetEvent(m_workReady);
        if (!m_working)
            RunWork();
    }
    BOOL FinishWork() override
    {
        if (m_working)
            ::WaitForSingleObject(m_workDone, INFINITE);
        m_working = false;
        const BOOL whole = !m_workFailed;
        m_workFailed = false;
        return whole;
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

private:
    HANDLE m_ownFile = INVALID_HANDLE_VALUE;   // this program's file, once ReadOwnFile opened it
    DWORD m_ownPosition = 0;                   // where its next ReadFile reads

    static DWORD WINAPI Worker(LPVOID self)
    {
        Win32Os* os = static_cast<Win32Os*>(self);
        while (::WaitForSingleObject(os->m_workReady, INFINITE) == WAIT_OBJECT_0) {
            os->RunWork();
            ::SetEvent(os->m_workDone);
        }
        return 0;
    }
    HANDLE m_worker = nullptr;       // the second thread of StartWork, once made
    HANDLE m_workReady = nullptr;    // set by StartWork: m_work is to run
    HANDLE m_workDone = nullptr;     // set by the thread: it has run
    void RunWork()
    {
        if (!RunReadingMapped(m_work, m_workData, m_workFrom, m_workSize))
            m_workFailed = true;
    }
    void (*m_work)(void*) = nullptr;
    void* m_workData = nullptr;
    const void* m_workFrom = nullptr;   // the bytes the piece reads
    DWORD m_workSize = 0;
    bool m_working = false;          // a piece was handed to the thread and not yet finished
    bool m_workFailed = false;       // a piece since the last FinishWork ended at an unreadable page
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

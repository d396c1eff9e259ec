// The seam between the program and the operating system: what the run's unit tests must fake
// or watch. Files and directories, processes and the Toolhelp lookup, resources, allocation,
// and the user's side of the run: message boxes, help, and the wait that keeps the windows
// answering (on a virtual clock in the tests). The product installs the real one
// (os_win32.cpp); the unit tests install a simulated Windows instead. A method that is one
// Windows call carries its name and signature, and the real one forwards it; an operation at the
// run's own level ("a directory only this user can write") is named for what it does.
//
// Window, dialog and painting calls are not here: the framework (afx_*.cpp) makes them itself,
// and its tests run them against the real USER32 under Wine.
#pragma once

#include <windows.h>
#include <tlhelp32.h>
#include <cstddef>

class Os {
public:
    virtual ~Os() {}

    // --- system and module --------------------------------------------------------------
    virtual BOOL GetVersionExA(OSVERSIONINFOA* info) = 0;
    virtual UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) = 0;
    virtual BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                   LPDWORD freeClusters, LPDWORD totalClusters) = 0;
    virtual DWORD GetLastError() = 0;
    virtual UINT SetErrorMode(UINT mode) = 0;
    virtual HMODULE GetModuleHandleA(LPCSTR name) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR name) = 0;   // null if not exported
    virtual DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) = 0;
    virtual BOOL IsDBCSLeadByte(BYTE c) = 0;
    // A named mutex: the run's claim that every copy of the program sees.
    virtual HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) = 0;

    // --- memory (the framework's allocations; a failure becomes CMemoryException) --------
    virtual void* Allocate(size_t bytes) = 0;   // null on failure
    virtual void Free(void* block) = 0;

    // --- the executable's resources ------------------------------------------------------
    virtual HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) = 0;
    virtual HGLOBAL LoadResource(HMODULE module, HRSRC resource) = 0;
    virtual LPVOID LockResource(HGLOBAL loaded) = 0;
    virtual DWORD SizeofResource(HMODULE module, HRSRC resource) = 0;

    // --- this program's own file ----------------------------------------------------------
    // Reads up to size bytes at offset of the executable the process was started from (its
    // file, not the loaded image: a failing medium is then an error, not a fault in a page).
    // TRUE with *read < size only at the file's end; FALSE when the file cannot be opened or
    // read, the reason in GetLastError.
    virtual BOOL ReadOwnFile(DWORD offset, void* buffer, DWORD size, DWORD* read) = 0;

    // --- work beside the run ---------------------------------------------------------------
    // StartWork runs work(data) on a second thread and returns at once; FinishWork returns once
    // it has run. One piece at a time: StartWork first finishes the one before. Where no second
    // thread can be had, StartWork runs the work itself before it returns.
    // The work reads the bytes [from, from + size), which may be this program's loaded image: a
    // page of them that cannot be read in (a failing medium under the image) ends that piece
    // where it stood, not the process. FinishWork answers FALSE if a piece ended so since the
    // last FinishWork.
    virtual void StartWork(void (*work)(void*), void* data, const void* from, DWORD size) = 0;
    virtual BOOL FinishWork() = 0;

    // --- files (CFile) -------------------------------------------------------------------
    virtual HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) = 0;
    virtual DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;

    // --- directories and the environment (the C runtime's functions of crt_dir.h use them) --
    virtual BOOL SetCurrentDirectoryA(LPCSTR path) = 0;
    virtual DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) = 0;
    virtual BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) = 0;
    virtual BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) = 0;
    virtual BOOL RemoveDirectoryA(LPCSTR path) = 0;
    virtual BOOL DeleteFileA(LPCSTR path) = 0;
    // A new directory that only the user running this program, SYSTEM and the Administrators
    // can use, what is made inside included (Windows NT; Windows 95/98/Me keep no access lists).
    // Fails if the name exists (ERROR_ALREADY_EXISTS), and with ERROR_PROC_NOT_FOUND, making
    // nothing, where the system lacks an access-control call it needs.
    virtual BOOL MakePrivateDirectory(LPCSTR path) = 0;

    virtual DWORD GetFileAttributesA(LPCSTR path) = 0;   // INVALID_FILE_ATTRIBUTES on failure

    // --- processes -----------------------------------------------------------------------
    virtual BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                                LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                                LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION info) = 0;
    virtual DWORD WaitForInputIdle(HANDLE process, DWORD ms) = 0;
    virtual BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) = 0;
    virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) = 0;

    // Toolhelp. Windows NT 4.0 lacks these calls, so they are not imported: each snapshot
    // looks all three up in KERNEL32 (GetModuleHandleA and GetProcAddress above, os.cpp).
    // Where one is missing, CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE as the
    // real call does, and the other two answer FALSE.
    HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
    BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
    BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

    // --- the user: what a person sees and answers while the run goes on ------------------
    // A message box, answered by the user; its result is the button pressed.
    virtual int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) = 0;
    // Starts the help engine (a program of its own) on a help file.
    virtual BOOL WinHelpA(HWND wnd, LPCSTR helpFile, UINT command, ULONG_PTR data) = 0;
    // Waits until the object is signalled or the time is up (no object: the time alone), while
    // dispatching every message that arrives for this thread's windows, so they keep answering.
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
    virtual DWORD WaitDispatchingMessages(HANDLE object, DWORD ms) = 0;

private:
    // The Toolhelp calls the last snapshot found; null until one found them all.
    HANDLE(WINAPI* m_pCreateToolhelp32Snapshot)(DWORD, DWORD) = nullptr;
    BOOL(WINAPI* m_pProcess32First)(HANDLE, LPPROCESSENTRY32) = nullptr;
    BOOL(WINAPI* m_pProcess32Next)(HANDLE, LPPROCESSENTRY32) = nullptr;
};

// The Os in force. The product's entry point installs the real one before anything else runs.
Os& os();
// Installs another Os (a simulated Windows in the unit tests); returns the previous one.
Os* SetOs(Os* replacement);
// The real Windows behind the seam.
Os& RealOs();

// The simulated Windows against the real one: each scenario runs once through RealOs() (under
// Wine, in a scratch directory of the test prefix) and once through a SimOs set up alike, and
// the two must answer every call the same way, result and error code.
//
// Every operation of the seam but WinHelpA (which starts the help engine, another program) has
// its rows here. What the sim deliberately does otherwise is left out: the
// read-only attribute (Wine runs as root and ignores it), full disks, the disk-space figures
// themselves, and exports of KERNEL32 other than the Toolhelp calls the run looks up.
#include "sim/SimOs.h"

#include <direct.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const char kScratch[] = "C:\\windows\\temp\\zarpo-sim-fidelity";

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One line per call: what was asked and what came back.
class Record {
public:
    explicit Record(Os& os) : m_os(os) {}

    void Crt(const std::string& what, int result) { m_lines.push_back(what + " -> " + std::to_string(result)); }
    void Win(const std::string& what, bool ok, const std::string& detail = "")
    {
        if (ok)
            m_lines.push_back(what + " -> ok" + detail);
        else
            m_lines.push_back(what + " -> failed, error " + std::to_string(m_os.GetLastError()));
    }
    // The error a successful call leaves (CreateFileA's ERROR_ALREADY_EXISTS).
    void Error(const std::string& what) { m_lines.push_back(what + " -> error " + std::to_string(m_os.GetLastError())); }

    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    Os& m_os;
    std::vector<std::string> m_lines;
};

// A blocking wait on one process handle, with no messages to wake it.
DWORD WaitOn(Os& os, HANDLE handle, DWORD ms)
{
    return os.WaitDispatchingMessages(handle, ms);
}

std::vector<std::string> FilesAndDirectories(Os& os, const std::string& root)
{
    Record r(os);
    r.Win("SetCurrentDirectoryA(root)", os.SetCurrentDirectoryA(root.c_str()) != FALSE);
    r.Win("CreateDirectoryA(a)", os.CreateDirectoryA("a", nullptr) != FALSE);
    r.Win("CreateDirectoryA(a) again", os.CreateDirectoryA("a", nullptr) != FALSE);
    r.Win("CreateDirectoryA(A)", os.CreateDirectoryA("A", nullptr) != FALSE);
    r.Win("CreateDirectoryA(x\\y), no x", os.CreateDirectoryA("x\\y", nullptr) != FALSE);
    r.Win("SetCurrentDirectoryA(a)", os.SetCurrentDirectoryA("a") != FALSE);
    r.Win("SetCurrentDirectoryA(..)", os.SetCurrentDirectoryA("..") != FALSE);
    r.Win("SetCurrentDirectoryA(missing)", os.SetCurrentDirectoryA("missing") != FALSE);
    r.Win("SetCurrentDirectoryA(A)", os.SetCurrentDirectoryA("A") != FALSE);
    r.Win("SetCurrentDirectoryA(root\\a\\..)", os.SetCurrentDirectoryA((root + "\\a\\..").c_str()) != FALSE);
    char current[MAX_PATH + 1];
    DWORD length = os.GetCurrentDirectoryA(sizeof current, current);
    r.Win("GetCurrentDirectoryA", length > 0 && length < sizeof current, " " + Upper(std::string(current, length)));
    r.Crt("GetCurrentDirectoryA(size 3) - length", static_cast<int>(os.GetCurrentDirectoryA(3, current) - length));
    // The C runtime's record of a drive's directory: changing back to the drive returns there.
    r.Win("SetEnvironmentVariableA(=C:, root\\a)", os.SetEnvironmentVariableA("=C:", (root + "\\a").c_str()) != FALSE);
    r.Win("SetCurrentDirectoryA(Z:)", os.SetCurrentDirectoryA("Z:") != FALSE);
    r.Win("SetCurrentDirectoryA(C:)", os.SetCurrentDirectoryA("C:") != FALSE);
    length = os.GetCurrentDirectoryA(sizeof current, current);
    r.Win("  back in", length > 0 && length < sizeof current, " " + Upper(std::string(current, length)));
    r.Win("SetEnvironmentVariableA(=C:, null)", os.SetEnvironmentVariableA("=C:", nullptr) != FALSE);
    r.Win("SetCurrentDirectoryA(root)", os.SetCurrentDirectoryA(root.c_str()) != FALSE);

    HANDLE h = os.CreateFileA("a\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(a\\f, CREATE_ALWAYS), new", h != INVALID_HANDLE_VALUE);
    HANDLE other = os.CreateFileA("A\\F", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(A\\F) while open unshared", other != INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE)
        os.CloseHandle(other);
    r.Win("DeleteFileA(a\\f) while open unshared", os.DeleteFileA("a\\f") != FALSE);
    r.Win("RemoveDirectoryA(a), not empty", os.RemoveDirectoryA("a") != FALSE);
    DWORD written = 0;
    BOOL ok = os.WriteFile(h, "hello", 5, &written, nullptr);
    r.Win("WriteFile(5)", ok != FALSE, " " + std::to_string(written));
    DWORD pos = os.SetFilePointer(h, -10, nullptr, FILE_CURRENT);
    r.Win("SetFilePointer(-10, FILE_CURRENT)", pos != INVALID_SET_FILE_POINTER, " " + std::to_string(pos));
    pos = os.SetFilePointer(h, 2, nullptr, FILE_BEGIN);
    r.Win("SetFilePointer(2, FILE_BEGIN)", pos != INVALID_SET_FILE_POINTER, " " + std::to_string(pos));
    pos = os.SetFilePointer(h, 0, nullptr, FILE_END);
    r.Win("SetFilePointer(0, FILE_END)", pos != INVALID_SET_FILE_POINTER, " " + std::to_string(pos));
    r.Win("CloseHandle", os.CloseHandle(h) != FALSE);
    r.Win("CloseHandle again", os.CloseHandle(h) != FALSE);
    r.Win("CloseHandle(0x12345678)", os.CloseHandle(reinterpret_cast<HANDLE>(0x12345678)) != FALSE);
    r.Win("CloseHandle(INVALID_HANDLE_VALUE)", os.CloseHandle(INVALID_HANDLE_VALUE) != FALSE);
    r.Win("CloseHandle(null)", os.CloseHandle(nullptr) != FALSE);

    h = os.CreateFileA("a\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(a\\f, CREATE_ALWAYS), existing", h != INVALID_HANDLE_VALUE);
    r.Error("  its error");
    pos = os.SetFilePointer(h, 0, nullptr, FILE_END);
    r.Win("  its length", pos != INVALID_SET_FILE_POINTER, " " + std::to_string(pos));
    os.CloseHandle(h);
    h = os.CreateFileA("a\\f", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(a\\f, CREATE_NEW), existing", h != INVALID_HANDLE_VALUE);
    h = os.CreateFileA("a\\g", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(a\\g, OPEN_EXISTING), missing", h != INVALID_HANDLE_VALUE);
    for (const char* path : { "a", "a\\f", "a\\g", "nodir\\g" }) {
        const DWORD attributes = os.GetFileAttributesA(path);
        r.Win(std::string("GetFileAttributesA(") + path + ")", attributes != INVALID_FILE_ATTRIBUTES,
              " " + std::to_string(attributes));
    }
    h = os.CreateFileA("nodir\\g", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(nodir\\g), no directory", h != INVALID_HANDLE_VALUE);
    h = os.CreateFileA("a", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(a), a directory", h != INVALID_HANDLE_VALUE);

    r.Win("DeleteFileA(a), a directory", os.DeleteFileA("a") != FALSE);
    r.Win("DeleteFileA(A\\F)", os.DeleteFileA("A\\F") != FALSE);
    r.Win("DeleteFileA(a\\f) again", os.DeleteFileA("a\\f") != FALSE);
    r.Win("SetCurrentDirectoryA(a)", os.SetCurrentDirectoryA("a") != FALSE);
    r.Win("RemoveDirectoryA(root\\a), current", os.RemoveDirectoryA((root + "\\a").c_str()) != FALSE);
    r.Win("SetCurrentDirectoryA(..)", os.SetCurrentDirectoryA("..") != FALSE);
    h = os.CreateFileA("a", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    r.Win("CreateFileA(a), a directory, backup semantics", h != INVALID_HANDLE_VALUE);
    r.Win("RemoveDirectoryA(a) while held without sharing deletion", os.RemoveDirectoryA("a") != FALSE);
    if (h != INVALID_HANDLE_VALUE)
        os.CloseHandle(h);
    r.Win("RemoveDirectoryA(a)", os.RemoveDirectoryA("a") != FALSE);
    r.Win("RemoveDirectoryA(a) again", os.RemoveDirectoryA("a") != FALSE);

    // The directory only this user can write to (what its access list holds is checked for
    // real in PrivateDirectoryTest.cpp).
    r.Win("MakePrivateDirectory(p)", os.MakePrivateDirectory("p") != FALSE);
    r.Win("MakePrivateDirectory(P) again", os.MakePrivateDirectory("P") != FALSE);
    r.Win("MakePrivateDirectory(notes.txt), a file", os.MakePrivateDirectory("notes.txt") != FALSE);
    r.Win("MakePrivateDirectory(x\\p), no x", os.MakePrivateDirectory("x\\p") != FALSE);
    h = os.CreateFileA("p\\f", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    r.Win("CreateFileA(p\\f, CREATE_NEW)", h != INVALID_HANDLE_VALUE);
    os.CloseHandle(h);
    r.Win("RemoveDirectoryA(p), not empty", os.RemoveDirectoryA("p") != FALSE);
    r.Win("DeleteFileA(p\\f)", os.DeleteFileA("p\\f") != FALSE);
    r.Win("RemoveDirectoryA(p)", os.RemoveDirectoryA("p") != FALSE);
    return r.Lines();
}

std::vector<std::string> SystemFacts(Os& os)
{
    Record r(os);
    for (DWORD size : {148u, 156u, 0u, 147u, 157u}) {
        OSVERSIONINFOEXA v{};
        v.dwOSVersionInfoSize = size;
        r.Win("GetVersionExA(size " + std::to_string(size) + ")",
              os.GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v)) != FALSE);
    }
    char dir[1000];
    UINT length = os.GetWindowsDirectoryA(dir, sizeof dir);
    std::memset(dir, 'x', sizeof dir);
    r.Crt("GetWindowsDirectoryA(exactly the length) - length", static_cast<int>(os.GetWindowsDirectoryA(dir, length) - length));
    r.Crt("  first byte written", dir[0] != 'x');
    r.Crt("GetWindowsDirectoryA(length + 1) - length", static_cast<int>(os.GetWindowsDirectoryA(dir, length + 1) - length));

    DWORD a, b, c, d;
    r.Win("GetDiskFreeSpaceA(C:\\)", os.GetDiskFreeSpaceA("C:\\", &a, &b, &c, &d) != FALSE);
    r.Win("GetDiskFreeSpaceA(Q:\\), no drive", os.GetDiskFreeSpaceA("Q:\\", &a, &b, &c, &d) != FALSE);

    r.Win("SetCurrentDirectoryA(C:)", os.SetCurrentDirectoryA("C:") != FALSE);
    r.Win("SetCurrentDirectoryA(Q:), no drive", os.SetCurrentDirectoryA("Q:") != FALSE);
    r.Win("SetCurrentDirectoryA([:)", os.SetCurrentDirectoryA("[:") != FALSE);

    const UINT mode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    const UINT before = os.SetErrorMode(mode);
    r.Crt("SetErrorMode(before) gives the mode set", os.SetErrorMode(before) == mode);

    HMODULE self = os.GetModuleHandleA(nullptr);
    r.Win("GetModuleHandleA(null)", self != nullptr);
    HMODULE kernel = os.GetModuleHandleA("KERNEL32");
    r.Win("GetModuleHandleA(KERNEL32)", kernel != nullptr);
    r.Win("GetModuleHandleA(NOSUCH32)", os.GetModuleHandleA("NOSUCH32") != nullptr);
    r.Win("GetProcAddress(KERNEL32, Process32Next)", os.GetProcAddress(kernel, "Process32Next") != nullptr);
    r.Win("GetProcAddress(KERNEL32, NoSuchExport)", os.GetProcAddress(kernel, "NoSuchExport") != nullptr);
    for (BYTE c : { 0x41, 0x81, 0xE0 })
        r.Crt("IsDBCSLeadByte(" + std::to_string(c) + ")", os.IsDBCSLeadByte(c) != FALSE);

    char path[MAX_PATH];
    DWORD full = os.GetModuleFileNameA(self, path, sizeof path);
    r.Win("GetModuleFileNameA", full > 0);
    std::memset(path, 'x', sizeof path);
    DWORD cut = os.GetModuleFileNameA(nullptr, path, 5);
    r.Crt("GetModuleFileNameA(size 5)", static_cast<int>(cut));
    r.Crt("  terminated at 4", path[4] == '\0');
    r.Crt("  its error is 122", os.GetLastError() == ERROR_INSUFFICIENT_BUFFER);

    void* none = os.Allocate(0);
    r.Crt("Allocate(0) gives a block", none != nullptr);
    os.Free(none);
    void* some = os.Allocate(100);
    r.Crt("Allocate(100) gives a block", some != nullptr);
    os.Free(some);
    r.Crt("Allocate(2 GiB) gives none", os.Allocate(0x80000000u) == nullptr);
    return r.Lines();
}

// The program's own resources, as the run reads its payload: SimFidelity.rc holds #197.
std::vector<std::string> Resources(Os& os)
{
    Record r(os);
    HMODULE self = os.GetModuleHandleA(nullptr);
    HRSRC found = os.FindResourceA(self, MAKEINTRESOURCEA(197), "Binary");
    r.Win("FindResourceA(#197, Binary)", found != nullptr);
    HGLOBAL loaded = os.LoadResource(self, found);
    r.Win("LoadResource", loaded != nullptr);
    const char* bytes = static_cast<const char*>(os.LockResource(loaded));
    r.Win("LockResource", bytes != nullptr);
    const DWORD size = os.SizeofResource(self, found);
    r.Crt("SizeofResource", static_cast<int>(size));
    r.Crt("  the bytes are \"fidelity\"", bytes && size == 8 && std::memcmp(bytes, "fidelity", 8) == 0);
    r.Win("FindResourceA(#198, Binary), no such name", os.FindResourceA(self, MAKEINTRESOURCEA(198), "Binary") != nullptr);
    r.Win("FindResourceA(#197, Nothing), no such type", os.FindResourceA(self, MAKEINTRESOURCEA(197), "Nothing") != nullptr);
    return r.Lines();
}

std::vector<std::string> Processes(Os& os, const std::string& root, DWORD livePid)
{
    Record r(os);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    r.Win("CreateProcessA(missing.exe)", os.CreateProcessA((root + "\\missing.exe").c_str(), nullptr, nullptr,
                                                           nullptr, FALSE, 0, nullptr, root.c_str(), &si, &pi) != FALSE);
    r.Win("CreateProcessA(nodir\\missing.exe)",
          os.CreateProcessA((root + "\\nodir\\missing.exe").c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                            root.c_str(), &si, &pi) != FALSE);
    r.Win("CreateProcessA(notes.txt)", os.CreateProcessA((root + "\\notes.txt").c_str(), nullptr, nullptr,
                                                         nullptr, FALSE, 0, nullptr, root.c_str(), &si, &pi) != FALSE);

    HANDLE none = os.OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7FFFFFF0);
    r.Win("OpenProcess(no such process)", none != nullptr);
    HANDLE query = os.OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, livePid);
    r.Win("OpenProcess(PROCESS_QUERY_INFORMATION)", query != nullptr);
    DWORD wait = WaitOn(os, query, 0);
    r.Win("  a wait on it", wait != WAIT_FAILED, " " + std::to_string(wait));
    DWORD code = 0;
    BOOL read = os.GetExitCodeProcess(query, &code);
    r.Win("  GetExitCodeProcess", read != FALSE, " " + std::to_string(code));
    os.CloseHandle(query);
    HANDLE sync = os.OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, livePid);
    wait = WaitOn(os, sync, 0);
    r.Win("OpenProcess(with SYNCHRONIZE), a wait of 0 ms", wait != WAIT_FAILED, " " + std::to_string(wait));
    os.CloseHandle(sync);

    HANDLE snap = os.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    r.Win("CreateToolhelp32Snapshot", snap != INVALID_HANDLE_VALUE);
    PROCESSENTRY32 e;
    std::memset(&e, 0, sizeof e);
    r.Win("Process32First(dwSize 0)", os.Process32First(snap, &e) != FALSE);
    e.dwSize = sizeof e;
    r.Win("Process32First(dwSize 296)", os.Process32First(snap, &e) != FALSE, " dwSize " + std::to_string(e.dwSize));
    r.Win("CloseHandle(snapshot)", os.CloseHandle(snap) != FALSE);
    r.Win("Process32Next(closed snapshot)", os.Process32Next(snap, &e) != FALSE);
    return r.Lines();
}

// Starts the staged child (CHILD.EXE in root) with the command line, recording the start.
BOOL StartChild(Os& os, Record& r, const std::string& root, const std::string& commandLine,
                PROCESS_INFORMATION& pi)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const BOOL started = os.CreateProcessA((root + "\\CHILD.EXE").c_str(), line.data(), nullptr, nullptr,
                                           FALSE, 0, nullptr, root.c_str(), &si, &pi);
    r.Win("CreateProcessA(CHILD.EXE)", started != FALSE);
    return started;
}

// A started program over its life: its listing, its idle waits, its end and exit code. The
// child is a GUI program that never pumps messages, sleeps a second and exits with 7.
std::vector<std::string> AChildsLife(Os& os, const std::string& root)
{
    Record r(os);
    PROCESS_INFORMATION pi{};
    const BOOL started = StartChild(os, r, root, "CHILD.EXE 1000 7", pi);
    if (!started)
        return r.Lines();
    DWORD idle = os.WaitForInputIdle(pi.hProcess, 100);
    r.Crt("WaitForInputIdle(100), never pumps", static_cast<int>(idle));

    std::string listed = "(not listed)";
    HANDLE snap = os.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e;
    std::memset(&e, 0, sizeof e);
    e.dwSize = sizeof e;
    for (BOOL ok = os.Process32First(snap, &e); ok; ok = os.Process32Next(snap, &e))
        if (e.th32ProcessID == pi.dwProcessId)
            listed = e.szExeFile;
    os.CloseHandle(snap);
    r.Crt("  listed as " + listed, 0);

    DWORD code = 0;
    BOOL read = os.GetExitCodeProcess(pi.hProcess, &code);
    r.Win("GetExitCodeProcess while it runs", read != FALSE, " " + std::to_string(code));
    idle = os.WaitForInputIdle(pi.hProcess, 10000);
    r.Crt("WaitForInputIdle(10000), it ends meanwhile", static_cast<int>(idle));
    DWORD wait = WaitOn(os, pi.hProcess, 10000);
    r.Crt("a wait of 10000 ms", static_cast<int>(wait));
    read = os.GetExitCodeProcess(pi.hProcess, &code);
    r.Win("GetExitCodeProcess after its end", read != FALSE, " " + std::to_string(code));
    idle = os.WaitForInputIdle(pi.hProcess, 100);
    r.Crt("WaitForInputIdle after its end", static_cast<int>(idle));
    r.Win("CloseHandle(thread)", os.CloseHandle(pi.hThread) != FALSE);
    r.Win("CloseHandle(process)", os.CloseHandle(pi.hProcess) != FALSE);
    return r.Lines();
}

// What a started program finds, one item a line: its own file and its current directory
// (compared without regard to case), its command line, and the show command ("none").
using ReceivedBy = std::function<std::vector<std::string>(DWORD pid)>;

// The child started as the run starts setup (its launch records, its own path quoted as the
// command line, the staging directory), with no command line at all, and as a caller with
// arguments and no show command would start it.
std::vector<std::string> WhatAStartedProgramReceives(Os& os, const std::string& root, const ReceivedBy& received)
{
    Record r(os);
    const std::string quotedPath = "\"" + root + "\\CHILD.EXE\"";
    const struct {
        const char* label;
        const char* commandLine;
        bool showCommand;
    } starts[] = {
        { "CreateProcessA(CHILD.EXE, its quoted path) as the run starts setup", quotedPath.c_str(), true },
        { "CreateProcessA(CHILD.EXE, no command line)", nullptr, true },
        { "CreateProcessA(CHILD.EXE, \"Child.exe 0 0\"), no show command", "Child.exe 0 0", false },
    };
    for (const auto& start : starts) {
        char desktop[] = "";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.lpDesktop = desktop;
        if (start.showCommand) {
            si.dwFlags = STARTF_USESHOWWINDOW;
            si.wShowWindow = SW_SHOWDEFAULT;
        }
        SECURITY_ATTRIBUTES processAttributes = {};
        processAttributes.nLength = sizeof processAttributes;
        SECURITY_ATTRIBUTES threadAttributes = processAttributes;
        std::string commandLine = start.commandLine ? start.commandLine : "";
        PROCESS_INFORMATION pi = {};
        const BOOL started = os.CreateProcessA((root + "\\CHILD.EXE").c_str(),
                                               start.commandLine ? &commandLine[0] : nullptr,
                                               &processAttributes, &threadAttributes, FALSE, 0, nullptr,
                                               root.c_str(), &si, &pi);
        r.Win(start.label, started != FALSE);
        if (!started)
            continue;
        WaitOn(os, pi.hProcess, 10000);
        os.CloseHandle(pi.hThread);
        os.CloseHandle(pi.hProcess);
        for (const std::string& line : received(pi.dwProcessId))
            r.Crt("  " + line, 0);
    }
    return r.Lines();
}

// The two answers side by side, line by line, each line that differs named.
void ExpectSame(const std::vector<std::string>& real, const std::vector<std::string>& sim)
{
    for (size_t i = 0; i < real.size() || i < sim.size(); ++i) {
        const std::string r = i < real.size() ? real[i] : "(nothing)";
        const std::string s = i < sim.size() ? sim[i] : "(nothing)";
        EXPECT_EQ(r, s) << "line " << i + 1 << ": Windows answered \"" << r << "\", the sim \"" << s << "\"";
    }
}

// The claim's named objects: a fresh name (plain and global), the same name again while it is
// open and anew once every handle is gone, and a name another kind of object holds. makeOther puts an object of another kind (an event) under a name.

// What a real window of this thread received while a wait dispatched messages.
std::vector<std::string> g_received;

INT_PTR CALLBACK ReceivingProc(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_APP)
        return FALSE;
    g_received.push_back("WM_APP " + std::to_string(wParam));
    return TRUE;
}

// The wait that keeps the windows answering: what it returns, and what a window of the thread
// received meanwhile. The child (as in AChildsLife) sleeps 300 ms and exits with 7.
std::vector<std::string> AWaitDispatchingMessages(Os& os, const std::string& root, DWORD livePid)
{
    Record r(os);
    g_received.clear();
    HWND window = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr,
                                       ReceivingProc, 0);
    r.Win("a window of this thread", window != nullptr);
    ::PostMessageA(window, WM_APP, 1, 0);
    DWORD wait = os.WaitDispatchingMessages(nullptr, 30);
    r.Crt("WaitDispatchingMessages(none, 30), a message queued", static_cast<int>(wait));
    r.Crt("  the window received " + (g_received.empty() ? std::string("nothing") : g_received.back()), 0);

    PROCESS_INFORMATION pi{};
    if (StartChild(os, r, root, "CHILD.EXE 300 7", pi)) {
        wait = os.WaitDispatchingMessages(pi.hProcess, 20);
        r.Crt("WaitDispatchingMessages(child, 20), it runs", static_cast<int>(wait));
        ::PostMessageA(window, WM_APP, 2, 0);
        wait = os.WaitDispatchingMessages(pi.hProcess, 10000);
        r.Crt("WaitDispatchingMessages(child, 10000), it ends meanwhile", static_cast<int>(wait));
        r.Crt("  the window received " + (g_received.empty() ? std::string("nothing") : g_received.back()), 0);
        wait = os.WaitDispatchingMessages(pi.hProcess, 0);
        r.Crt("WaitDispatchingMessages(child, 0), after its end", static_cast<int>(wait));
        os.CloseHandle(pi.hThread);
        os.CloseHandle(pi.hProcess);
    }
    wait = os.WaitDispatchingMessages(reinterpret_cast<HANDLE>(0x4321), 10);
    r.Win("WaitDispatchingMessages(no handle of ours)", wait != WAIT_FAILED, " " + std::to_string(wait));
    HANDLE query = os.OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, livePid);
    wait = os.WaitDispatchingMessages(query, 10);
    r.Win("WaitDispatchingMessages(a handle without SYNCHRONIZE)", wait != WAIT_FAILED, " " + std::to_string(wait));
    os.CloseHandle(query);
    ::DestroyWindow(window);
    return r.Lines();
}

// The user at the real message boxes of this thread: reads each box that comes up (caption and
// text) and presses the next button of the script, as a timer of the box's own loop finds it.
class RealBoxUser {
public:
    explicit RealBoxUser(std::vector<int> answers) : m_answers(std::move(answers))
    {
        s_user = this;
        m_timer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, Tick);
    }
    ~RealBoxUser()
    {
        ::KillTimer(nullptr, m_timer);
        s_user = nullptr;
    }
    std::vector<std::string> seen;

private:
    static BOOL CALLBACK FindBox(HWND wnd, LPARAM found)
    {
        char name[16] = "";
        if (::IsWindowVisible(wnd) && ::GetClassNameA(wnd, name, sizeof name) && std::strcmp(name, "#32770") == 0) {
            *reinterpret_cast<HWND*>(found) = wnd;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        HWND box = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
        if (!s_user || !box || box == s_user->m_answered)
            return;
        s_user->m_answered = box;
        char caption[64] = "";
        char text[256] = "";
        ::GetWindowTextA(box, caption, sizeof caption);
        ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        s_user->seen.push_back(std::string(caption) + ": " + text);
        const int button = s_user->m_next < s_user->m_answers.size() ? s_user->m_answers[s_user->m_next++] : IDCANCEL;
        ::PostMessageA(box, WM_COMMAND, button, 0);
    }

    static RealBoxUser* s_user;
    std::vector<int> m_answers;
    size_t m_next = 0;
    HWND m_answered = nullptr;
    UINT_PTR m_timer = 0;
};
RealBoxUser* RealBoxUser::s_user = nullptr;

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Message boxes as the run shows them, owned by a window of the thread: the button the user
// pressed. (An owner that is no window is left out: Windows fails the call with 0 and error 1400,
// Wine 8 answers -1; the program's owner is always a live window or none.)
std::vector<std::string> MessageBoxesAnswered(Os& os)
{
    Record r(os);
    HWND owner = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr,
                                      PlainDialogProc, 0);
    int answer = os.MessageBoxA(owner, "Couldn't get OS version.  Procede using manual exit?", "Zarpo OGL Install",
                                MB_YESNO | MB_ICONEXCLAMATION);
    r.Crt("MessageBoxA(MB_YESNO), the user presses No", answer);
    answer = os.MessageBoxA(owner, "Can't change directory.", "Zarpo OGL Install", MB_OK | MB_ICONEXCLAMATION);
    r.Crt("MessageBoxA(MB_OK), the user presses OK", answer);
    ::DestroyWindow(owner);
    return r.Lines();
}

// The claim's named objects: a fresh name, the same name again, and a name another kind of
// object holds. makeOther puts an object of another kind (an event) under a name.
std::vector<std::string> NamedObjects(Os& os, const std::function<void(const char*)>& makeOther)
{
    Record r(os);
    const char taken[] = "Global\\zarpo-sim-fidelity event";
    for (const char* fresh : { "zarpo-sim-fidelity mutex", "Global\\zarpo-sim-fidelity mutex" }) {
        const std::string name = fresh;
        HANDLE first = os.CreateMutexA(nullptr, FALSE, fresh);
        r.Win("CreateMutexA(" + name + ")", first != nullptr);
        r.Error("  its error");
        HANDLE second = os.CreateMutexA(nullptr, FALSE, fresh);
        r.Win("CreateMutexA(" + name + ") again", second != nullptr);
        r.Error("  its error");
        os.CloseHandle(second);
        os.CloseHandle(first);
        HANDLE anew = os.CreateMutexA(nullptr, FALSE, fresh);
        r.Win("CreateMutexA(" + name + ") after both were closed", anew != nullptr);
        r.Error("  its error");
        os.CloseHandle(anew);
    }
    makeOther(taken);
    r.Win("CreateMutexA(the name of an event)", os.CreateMutexA(nullptr, FALSE, taken) != nullptr);
    return r.Lines();
}

class SimFidelity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The real side works in a scratch directory of its own and goes back where it was.
        ASSERT_NE(nullptr, _getcwd(m_cwd, sizeof m_cwd));
        m_drive = _getdrive();
        const DWORD n = GetEnvironmentVariableA("=C:", m_driveC, sizeof m_driveC);
        m_hadDriveC = n > 0 && n < sizeof m_driveC;
        Clean();
        ASSERT_TRUE(RealOs().CreateDirectoryA(kScratch, nullptr)) << "expected to make " << kScratch;
        HANDLE text = RealOs().CreateFileA((std::string(kScratch) + "\\notes.txt").c_str(), GENERIC_WRITE, 0,
                                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        RealOs().WriteFile(text, "not a program\r\n", 15, &written, nullptr);
        RealOs().CloseHandle(text);
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("=C:", m_hadDriveC ? m_driveC : nullptr);
        _chdrive(m_drive);
        _chdir(m_cwd);
        Clean();
    }
    void Clean()
    {
        Os& real = RealOs();
        std::string root = kScratch;
        real.DeleteFileA((root + "\\a\\f").c_str());
        real.RemoveDirectoryA((root + "\\a").c_str());
        real.DeleteFileA((root + "\\p\\f").c_str());
        real.RemoveDirectoryA((root + "\\p").c_str());
        real.DeleteFileA((root + "\\notes.txt").c_str());
        real.DeleteFileA((root + "\\Child.EXE").c_str());
        real.DeleteFileA((root + "\\report.txt").c_str());
        real.RemoveDirectoryA(kScratch);
    }
    // The child program sits beside this test program; it is staged under a mixed-case name
    // and started in upper case, as the install run starts "SETUP.EXE" written as "setup.exe".
    void StageChild()
    {
        char self[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
        ASSERT_GT(n, 0u);
        std::string child(self, n);
        child = child.substr(0, child.find_last_of('\\') + 1) + SIM_CHILD_NAME;
        ASSERT_TRUE(CopyFileA(child.c_str(), (std::string(kScratch) + "\\Child.EXE").c_str(), FALSE))
            << "expected to stage " << child;
    }
    // A sim laid out like the real machine as far as the scenarios look.
    void LikeTheRealOne(SimOs& sim)
    {
        char dir[1000];
        UINT n = RealOs().GetWindowsDirectoryA(dir, sizeof dir);
        sim.SetWindowsDirectory(std::string(dir, n));
        char path[MAX_PATH];
        DWORD m = RealOs().GetModuleFileNameA(nullptr, path, sizeof path);
        sim.SetModulePath(std::string(path, m));
        sim.PutDir(kScratch);
        sim.PutFile(std::string(kScratch) + "\\notes.txt", "not a program\r\n");
        sim.SetProgram("notes.txt", SimProgram().NotAProgram());
        sim.AddDrive('Z');
    }

    char m_cwd[MAX_PATH];
    int m_drive = 3;
    char m_driveC[MAX_PATH + 1];
    bool m_hadDriveC = false;
};

// This program's own file, read where the check reads it: its start, across its end, past it,
// beyond 2 GiB, and back at the start after those.
std::vector<std::string> OwnFileReads(Os& os, DWORD size)
{
    Record r(os);
    char buffer[16];
    auto read = [&](const std::string& what, DWORD offset, DWORD count) {
        DWORD got = 12345;
        std::memset(buffer, '?', sizeof buffer);
        const BOOL ok = os.ReadOwnFile(offset, buffer, count, &got);
        r.Win("ReadOwnFile(" + what + ", " + std::to_string(count) + ")", ok != FALSE,
              ", read " + std::to_string(got) + ": " + std::string(buffer, got <= count ? got : 0));
    };
    read("0", 0, 2);
    read("end - 3", size - 3, 8);
    read("end", size, 8);
    read("2 GiB", 0x80000000u, 4);
    read("4 GiB - 1", 0xFFFFFFFFu, 4);
    read("0 again", 0, 4);
    return r.Lines();
}

TEST_F(SimFidelity, OwnFileReadsAnswerAsOnWindows)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    std::string bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        char piece[65536];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;)
            bytes.append(piece, got);
        std::fclose(f);
    }
    ASSERT_GT(bytes.size(), 4096u) << "expected to read " << path;
    std::vector<std::string> real = OwnFileReads(RealOs(), static_cast<DWORD>(bytes.size()));
    EXPECT_EQ("ReadOwnFile(0, 2) -> ok, read 2: MZ", real.front()) << "expected the program's own file";

    ScopedSim sim;
    LikeTheRealOne(sim);
    sim.SetOwnFile(bytes);
    EXPECT_EQ(real, OwnFileReads(sim, static_cast<DWORD>(bytes.size())));
}

// Work beside the run, as the check hands out its CRC: each piece has run once FinishWork
// returns, and StartWork lets a piece run only after the one before it (which sleeps first, so
// that a second thread that did not wait would let the next one overtake it).
struct Piece {
    std::string* done;
    char name;
    DWORD sleep;
};
void RunPiece(void* data)
{
    Piece* piece = static_cast<Piece*>(data);
    ::Sleep(piece->sleep);   // the real wait: only the real thread could be overtaken
    *piece->done += piece->name;
}
std::vector<std::string> WorkBeside(Os& os)
{
    std::vector<std::string> lines;
    std::string done;
    Piece a = {&done, 'a', 50}, b = {&done, 'b', 0}, c = {&done, 'c', 20};
    os.StartWork(RunPiece, &a, &a, sizeof a);
    os.StartWork(RunPiece, &b, &b, sizeof b);
    const BOOL whole = os.FinishWork();
    lines.push_back("a, b, finished: " + done + (whole ? "" : ", not whole"));
    os.FinishWork();
    lines.push_back("finished again: " + done);
    os.StartWork(RunPiece, &c, &c, sizeof c);
    os.FinishWork();
    lines.push_back("c, finished: " + done);
    return lines;
}

TEST_F(SimFidelity, WorkBesideTheRunIsDoneWhenFinished)
{
    std::vector<std::string> real = WorkBeside(RealOs());
    EXPECT_EQ("a, b, finished: ab", real.front());
    ScopedSim sim;
    LikeTheRealOne(sim);
    EXPECT_EQ(real, WorkBeside(sim));
}

// Bytes that cannot be read in, as a failing medium leaves a page of the image: a piece of work
// that reads them ends there, not the process; FinishWork says so once (also for a piece that
// a later StartWork finished), and the thread goes on with the next piece. A WriteFile from
// them fails, writing nothing. bad: 16 bytes that cannot be read; good: 16 that can.
struct Summing {
    const BYTE* from;
    DWORD size;
    DWORD sum;
};
void SumBytes(void* data)
{
    Summing* s = static_cast<Summing*>(data);
    for (DWORD i = 0; i < s->size; ++i)
        s->sum += s->from[i];
}
std::vector<std::string> UnreadableBytes(Os& os, const BYTE* bad, const BYTE* good, const std::string& scratch)
{
    Record r(os);
    auto finished = [&](const std::string& what) {
        const BOOL whole = os.FinishWork();
        r.Win(what + ", FinishWork", whole != FALSE);
    };
    Summing badSum = {bad, 16, 0}, goodSum = {good, 16, 0};
    os.StartWork(SumBytes, &badSum, bad, 16);
    finished("a piece over the unreadable bytes");
    os.StartWork(SumBytes, &goodSum, good, 16);
    finished("a readable piece after it");
    r.Crt("its sum", static_cast<int>(goodSum.sum));
    os.StartWork(SumBytes, &badSum, bad, 16);
    os.StartWork(SumBytes, &goodSum, good, 16);
    finished("unreadable, then readable");
    finished("again");
    const BYTE* last = good + 15;
    Summing lastByte = {last, 1, 0};
    os.StartWork(SumBytes, &lastByte, last, 1);
    finished("the last byte before them");

    const std::string path = scratch + "\\written.bin";
    HANDLE file = os.CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    r.Win("CreateFileA(written.bin)", file != INVALID_HANDLE_VALUE);
    DWORD written = 12345;
    r.Win("WriteFile(unreadable bytes)", os.WriteFile(file, bad, 16, &written, nullptr) != FALSE);
    r.Crt("written", static_cast<int>(written));
    r.Win("WriteFile(readable bytes)", os.WriteFile(file, good, 16, &written, nullptr) != FALSE);
    r.Crt("written", static_cast<int>(written));
    os.CloseHandle(file);
    r.Win("DeleteFileA(written.bin)", os.DeleteFileA(path.c_str()) != FALSE);
    return r.Lines();
}

TEST_F(SimFidelity, UnreadableBytesEndTheWorkNotTheProcess)
{
    // A page that cannot be read, right after a readable one.
    BYTE* pages = static_cast<BYTE*>(::VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, pages);
    for (int i = 0; i < 16; ++i)
        pages[4096 - 16 + i] = static_cast<BYTE>(i + 1);
    DWORD was = 0;
    ASSERT_TRUE(::VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &was));
    std::vector<std::string> real = UnreadableBytes(RealOs(), pages + 4096, pages + 4096 - 16, kScratch);
    ::VirtualFree(pages, 0, MEM_RELEASE);
    EXPECT_EQ(0u, real.front().find("a piece over the unreadable bytes, FinishWork -> failed")) << real.front();

    ScopedSim sim;
    LikeTheRealOne(sim);
    std::string bytes(32, '\0');
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<char>(i + 1);
    sim.AddResource("BINARY", 300, bytes);
    const BYTE* data = static_cast<const BYTE*>(sim.ResourceData("BINARY", 300));
    sim.MakeImageUnreadable("BINARY", 300, 16, 16);
    // FinishWork leaves no error of its own: only the result is compared.
    std::vector<std::string> fake = UnreadableBytes(sim, data + 16, data, kScratch);
    auto noError = [](std::vector<std::string> lines) {
        for (std::string& line : lines)
            if (line.find(", FinishWork -> failed") != std::string::npos)
                line = line.substr(0, line.find(", error"));
        return lines;
    };
    ExpectSame(noError(real), noError(fake));
}

TEST_F(SimFidelity, FilesAndDirectoriesAnswerAsOnWindows)
{
    std::vector<std::string> real = FilesAndDirectories(RealOs(), kScratch);
    ScopedSim sim;
    LikeTheRealOne(sim);
    ExpectSame(real, FilesAndDirectories(sim, kScratch));
}

TEST_F(SimFidelity, SystemFactsAnswerAsOnWindows)
{
    std::vector<std::string> real = SystemFacts(RealOs());
    ScopedSim sim;
    LikeTheRealOne(sim);
    ExpectSame(real, SystemFacts(sim));
}

TEST_F(SimFidelity, AChildProcessLivesAsOnWindows)
{
    ASSERT_NO_FATAL_FAILURE(StageChild());
    std::vector<std::string> real = AChildsLife(RealOs(), kScratch);

    ScopedSim sim;
    LikeTheRealOne(sim);
    sim.PutFile(std::string(kScratch) + "\\Child.EXE", "MZ");
    sim.SetProgram("child.exe", SimProgram().Runs(1000).ExitCode(7).Idles(SimIdle::Timeout));
    ExpectSame(real, AChildsLife(sim, kScratch));
}

TEST_F(SimFidelity, ResourcesAnswerAsOnWindows)
{
    std::vector<std::string> real = Resources(RealOs());
    ScopedSim sim;
    LikeTheRealOne(sim);
    sim.AddResource("BINARY", 197, "fidelity");
    ExpectSame(real, Resources(sim));
}

TEST_F(SimFidelity, TheWaitThatDispatchesMessagesAnswersAsOnWindows)
{
    ASSERT_NO_FATAL_FAILURE(StageChild());
    std::vector<std::string> real = AWaitDispatchingMessages(RealOs(), kScratch, GetCurrentProcessId());

    ScopedSim sim;
    LikeTheRealOne(sim);
    sim.PutFile(std::string(kScratch) + "\\Child.EXE", "MZ");
    sim.SetProgram("child.exe", SimProgram().Runs(300).ExitCode(7));
    DWORD live = sim.AddProcess("sim_tests.exe");
    EXPECT_EQ(real, AWaitDispatchingMessages(sim, kScratch, live));
}

TEST_F(SimFidelity, MessageBoxesAnswerAsOnWindows)
{
    std::vector<std::string> real;
    std::vector<std::string> seenOnWindows;
    {
        RealBoxUser user({IDNO, IDOK});
        real = MessageBoxesAnswered(RealOs());
        seenOnWindows = user.seen;
    }
    ScopedSim sim;
    std::vector<int> answers = {IDNO, IDOK};
    std::vector<std::string> seenInTheSim;
    sim.AnswerBoxesWith([&](const SimMessageBox& box) {
        seenInTheSim.push_back(box.caption.value_or("") + ": " + box.text);
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    EXPECT_EQ(real, MessageBoxesAnswered(sim));
    EXPECT_EQ(seenOnWindows, seenInTheSim) << "what the user read in each box";
}

TEST_F(SimFidelity, NamedObjectsAnswerAsOnWindows)
{
    HANDLE event = nullptr;
    std::vector<std::string> real = NamedObjects(RealOs(), [&](const char* name) { event = CreateEventA(nullptr, TRUE, FALSE, name); });
    ASSERT_NE(nullptr, event);
    CloseHandle(event);
    ScopedSim sim;
    LikeTheRealOne(sim);
    ExpectSame(real, NamedObjects(sim, [&](const char* name) { sim.AddForeignObject(name); }));
}

TEST_F(SimFidelity, ProcessCallsAnswerAsOnWindows)
{
    std::vector<std::string> real = Processes(RealOs(), kScratch, GetCurrentProcessId());
    ScopedSim sim;
    LikeTheRealOne(sim);
    DWORD self = sim.AddProcess("sim_tests.exe");
    ExpectSame(real, Processes(sim, kScratch, self));
}

// The child reports what it found (SimChild.cpp); the sim keeps it with the process.
TEST_F(SimFidelity, AStartedProgramReceivesAsOnWindows)
{
    ASSERT_NO_FATAL_FAILURE(StageChild());
    const std::string report = std::string(kScratch) + "\\report.txt";
    ASSERT_TRUE(SetEnvironmentVariableA("SIM_CHILD_REPORT", report.c_str()));
    std::vector<std::string> real = WhatAStartedProgramReceives(RealOs(), kScratch, [&](DWORD) {
        std::vector<std::string> lines;
        std::ifstream in(report);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        DeleteFileA(report.c_str());
        if (lines.size() == 4) {
            lines[0] = "file " + Upper(lines[0]);
            lines[1] = "command line " + lines[1];
            lines[2] = "directory " + Upper(lines[2]);
            lines[3] = "show " + lines[3];
        }
        return lines;
    });
    SetEnvironmentVariableA("SIM_CHILD_REPORT", nullptr);

    ScopedSim sim;
    LikeTheRealOne(sim);
    sim.PutFile(std::string(kScratch) + "\\Child.EXE", "MZ");
    ExpectSame(real, WhatAStartedProgramReceives(sim, kScratch, [&](DWORD pid) {
        const SimProcess& p = sim.Process(pid);
        return std::vector<std::string>{
            "file " + Upper(p.imagePath),
            "command line " + p.commandLine,
            "directory " + Upper(p.currentDirectory),
            "show " + (p.showWindow ? std::to_string(*p.showWindow) : std::string("none")),
        };
    }));
}

}  // namespace

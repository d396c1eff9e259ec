// SimOs: a simulated Windows behind the Os seam, for unit tests.
//
// A test installs one with SetOs(&sim) (or derives its fixture from SimTest, below) and then
// runs product or framework code against it. Everything the code asks of the seam is answered
// from the sim's own state: an in-memory file system with drives, the executable's resources, a
// scripted table of processes on a virtual clock, and scripted answers to message boxes. Every
// call is logged, any call can be made to fail, and nothing real happens: no file is touched,
// no process started, no time passes. Windows and dialogs are real: the framework makes them
// with the real USER32 (the test programs carry the application's dialog and icon), and the sim
// plays the user at them (see "The user" below).
//
// Where the sim models a behaviour it follows Windows (and the Wine 8 measurements in the
// team's notes); the comments below say where it simplifies. sim_tests holds its own tests
// and runs the same scenarios (files and directories, system facts, memory, resources, named
// mutexes, processes and what a started program receives) against the real system under Wine,
// requiring the same answers and error codes.
//
// In short:
//   class MyTest : public SimTest {};               // a fresh sim installed for each test
//   TEST_F(MyTest, Something) {
//       sim.SetVersion(VER_PLATFORM_WIN32_NT, 4, 0);
//       sim.PutDir("C:\\WINDOWS\\TEMP");
//       sim.AddResource("BINARY", 197, "bytes");
//       sim.SetProgram("setup.exe", SimProgram().Runs(3000));
//       sim.Fail("CreateDirectoryA").When("C:\\WINDOWS\\TEMP\\ZARPO");
//       sim.AnswerNextBox(IDYES);
//       sim.PostToDialogWhenIdle(WM_COMMAND, IDOK);   // the user presses OK once the dialog is up
//       ... run the code ...
//       EXPECT_EQ(expectedCalls, sim.Calls("SetCurrentDirectoryA")) << sim.LogText();
//       EXPECT_EQ(expectedTexts, sim.MessageBoxTexts());
//   }
// For a table of cases that each want a clean sim: { ScopedSim s; ... } inside the loop.
//
// ---------------------------------------------------------------------------------------------
// The call log
//
// Each Os call appends one entry when it starts, so nested calls (a box shown by a message that
// a wait dispatched) follow their caller. Log() gives the lines
// "Name(args)"; with kSimResults each line ends " -> result". The line formats:
//
//   GetVersionExA(size=148)                     GetWindowsDirectoryA(size=1000)
//   GetDiskFreeSpaceA(C:\)                      SetErrorMode(0x8001)
//   GetModuleHandleA(null)                      GetModuleFileNameA(0x00400000, size=260)
//   GetProcAddress(KERNEL32, Process32First)    (GetModuleHandleA("KERNEL32") gives KERNEL32's
//                                               handle; it exports the three Toolhelp calls)
//   FindResourceA(0x00400000, #197, Binary)     LoadResource(0x00400000, #197)
//   LockResource(#197)                          SizeofResource(0x00400000, #197)
//   ReadOwnFile(4096, 65536)                    (offset, size)
//   CreateFileA(setup.exe, GENERIC_WRITE, share=0x0, CREATE_ALWAYS, flags=0x80)
//   WriteFile(file setup.exe, 49)               SetFilePointer(file setup.exe, 0, FILE_BEGIN)
//   CloseHandle(file setup.exe)                 CloseHandle(process 1000)  (thread 1000,
//                                               snapshot 1; an unknown value in hex)
//   SetCurrentDirectoryA(D:)   GetCurrentDirectoryA(size=261)   CreateDirectoryA(ZARPO)
//   RemoveDirectoryA(ZARPO)   DeleteFileA(setup.exe)   SetEnvironmentVariableA(=C:, C:\WINDOWS)
//   MakePrivateDirectory(C:\WINDOWS\TEMP\ZARPO)
//   CreateProcessA(C:\WINDOWS\TEMP\ZARPO\SETUP.EXE, cmd=null, dir=C:\WINDOWS\TEMP\ZARPO)
//   WaitForInputIdle(process 1000, 1000)
//   GetExitCodeProcess(process 1000)            OpenProcess(0x400, 0, 1004)
//   CreateToolhelp32Snapshot(0x2, 0)            Process32First(snapshot 1, dwSize=296)
//   CreateMutexA(null, 0, Global\Name)          GetFileAttributesA(C:\WINDOWS\TEMP)
//   WaitDispatchingMessages(process 1000, 1000)   (no handle: "none")
//   MessageBoxA(dlg 0x200a4, "Can't change directory.", "Zarpo OGL Install", 0x30)
//   WinHelpA(dlg 0x200a4, "C:\Games\Zarpo OGL Install.HLP", 0x1, 0x20066)
//
// A window is named by its handle in hex, "dlg 0x200a4" for a dialog and "wnd 0x10088"
// for any other; null pointers and handles are "null". Window messages appear by name where the
// sim knows it (WM_COMMAND, WM_CLOSE, ...), else in hex.
//
// Some calls are "quiet" and left out of Log() unless asked for, since the framework makes
// them all the time: Allocate, Free, GetLastError and IsDBCSLeadByte. The messages a wait
// dispatched are log entries of a third kind, "-> dlg 0x200a4 WM_CLOSE(0x0, 0x0)", shown with
// kSimDeliveries, at the virtual time they were dispatched.
//
// ---------------------------------------------------------------------------------------------
// Faults
//
//   sim.Fail("SetCurrentDirectoryA").When("C:\\WINDOWS\\TEMP");   // FALSE for that path, always
//   sim.Fail("CreateFileA").When("setup.exe").Error(32);   // INVALID_HANDLE_VALUE, error 32
//   sim.Fail("WriteFile").Nth(3).ShortBy(10);              // 3rd write stores 10 bytes less
//   sim.Fail("CloseHandle").When("setup.exe");             // FALSE (the handle is gone anyway)
//   sim.Fail("GetVersionExA");                             // FALSE, error 31
//
// A faulted call does nothing but log itself, set the error and return the call's own failure
// value: FALSE or 0, null, INVALID_HANDLE_VALUE (CreateFileA, CreateToolhelp32Snapshot),
// INVALID_SET_FILE_POINTER, WAIT_FAILED. Exceptions, as on
// Windows: CloseHandle releases the handle even when it reports failure; a faulted
// MessageBoxA returns 0 without asking; a faulted Allocate returns null.
//
// A rule counts the matching calls made after it was made. When(key) compares, without regard
// to case, with the call's key argument:
//   a path or name as passed: CreateFileA CreateProcessA
//                             SetCurrentDirectoryA CreateDirectoryA RemoveDirectoryA DeleteFileA
//                             MakePrivateDirectory
//                             SetEnvironmentVariableA (the variable's name)
//                             GetDiskFreeSpaceA (the root) GetModuleHandleA GetFileAttributesA
//                             CreateMutexA (the object's name)
//                             GetProcAddress (the function's name)
//   the resource id in decimal: FindResourceA LoadResource LockResource SizeofResource
//   the process id in decimal: OpenProcess
//   the offset in decimal: ReadOwnFile
//   the object behind a handle: WriteFile SetFilePointer CloseHandle
//       WaitForInputIdle GetExitCodeProcess WaitDispatchingMessages -- a file as the name it was opened with, a
//       process or thread as its id in decimal, a snapshot as "snapshot"
//   the text: MessageBoxA               the size in decimal: Allocate
//   no key (When never matches): all other calls.
//
// ---------------------------------------------------------------------------------------------
// The virtual clock and the guards
//
// Now() starts at 0 ms. Only waits advance it: WaitForInputIdle
// (see the process section), WaitDispatchingMessages, the test's own Advance(), and
// SetCallCost() if a test gives a call a cost. The real message loops of the dialogs take real
// time and leave the virtual clock alone. Events scheduled with
// At()/After() run when the clock reaches them, before the waiting call returns.
//
// Two guards turn a hang into a failed test: a wait that would take the clock past
// SetClockLimit() (default one virtual hour) or would never end, and more than SetSpinLimit()
// (default 10000) logged calls in a row without the clock advancing (a polling loop that
// spins). A guard fails the test with ADD_FAILURE, naming the call and listing the last calls,
// then throws SimAbort to get out of the product's loop; gtest reports the uncaught exception
// too. After that every blocking call (the waits, the Toolhelp calls)
// throws SimAbort again at once, while other calls go on working so destructors can clean up.
//
// ---------------------------------------------------------------------------------------------
// Processes
//
// The table holds processes added by the test (AddProcess) and those CreateProcessA starts
// from an existing file, behaving as SetProgram registered for its base name. A process runs
// from its start to its end (kSimForever: until EndProcess); what it spawns is entered at its
// own start, to start at the given times. As on Windows and Wine:
// - CreateProcessA: a missing file fails with error 2 (3 if its directory is missing), a
//   directory with 5, a file registered NotAProgram with 193, a missing current directory with
//   267. Its handles have all access; the process is listed under its name on disk.
// - A wait on a process handle needs SYNCHRONIZE (else WAIT_FAILED, error 5); WaitForInputIdle needs
//   SYNCHRONIZE and PROCESS_QUERY_INFORMATION, answers WAIT_FAILED for a process that has
//   already ended, 0 at the moment a process ends during the wait, else as its SimIdle says.
//   GetExitCodeProcess needs query access and gives STILL_ACTIVE (259) while it runs.
// - OpenProcess fails with 87 for a process that is not running, 5 for NotOpenable().
// - A snapshot lists the processes running at the moment it is taken, in table order; entries
//   need dwSize >= 296 (else error 122); the end is error 18.
//
// ---------------------------------------------------------------------------------------------
// The user
//
// The dialogs are real windows in the test's own thread; the sim plays the user at them. OnIdle
// steps run one at a time whenever a real message loop of the thread (a dialog's modal loop) has
// nothing left to do: a thread timer, whose message comes only when the queue is empty, runs the
// next step; never inside a wait or a message box of the run. A loop that falls idle with no step
// left fails the test and its dialog is destroyed, so the test ends instead of hanging.
// LastDialog() is the dialog (a window of the dialog class) most recently made in the thread.
//
// MessageBoxA answers at once, from the script (see AnswerNextBox); it runs no message loop of
// its own. WaitDispatchingMessages wakes for the process handle that ends, or at its time-out,
// running scheduled events on the way; whenever real messages are queued for the thread (a test
// posts them with At()/After() and Post()), it dispatches them all then and there, as the real
// wait does.
//
// Named mutexes live in one namespace for the whole machine, as the program's copies see it:
// CreateMutexA of a name that exists (made earlier, or by another copy, AddForeignMutex) gives
// a handle and ERROR_ALREADY_EXISTS; one made by another user gives ERROR_ACCESS_DENIED and no
// handle. RejectBackslashNames() plays Windows 95/98 and NT 4, whose object names cannot hold
// a backslash (so no "Global\" prefix): such a name fails with ERROR_PATH_NOT_FOUND.
//
// ---------------------------------------------------------------------------------------------
// Contract violations (a null out-pointer, WriteFile without a count ...) are reported with
// ADD_FAILURE and the call fails; Windows would crash or misbehave. Values Windows takes as they come (a STARTUPINFOA's cb, say) are only recorded.
#pragma once

#include "platform/os.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// A wait or process lifetime without end.
constexpr uint64_t kSimForever = UINT64_MAX;
// A drive without a size limit.
constexpr uint64_t kSimUnlimited = UINT64_MAX;

// Thrown by the guards (see above) to leave a loop that would never end.
struct SimAbort {
    std::string message;
};

// What Log() shows.
enum SimLogWhat : unsigned {
    kSimCalls = 1,       // the Os calls, but for the quiet ones
    kSimQuiet = 2,       // Allocate, Free, GetLastError, IsDBCSLeadByte
    kSimDeliveries = 4,  // the messages the sim delivers to window procedures
    kSimResults = 8,     // append " -> result" to each line
};

struct SimLogEntry {
    unsigned kind;       // kSimCalls, kSimQuiet or kSimDeliveries
    std::string call;    // "CreateFileA"; for a delivery the message name
    std::string args;    // "setup.exe, GENERIC_WRITE, share=0x0, CREATE_ALWAYS, flags=0x80"
    std::string result;  // "file setup.exe", "-1", "FALSE error 32", ...
    uint64_t time;       // virtual time of the call
    std::string Line(bool withResult = false) const;
};

// One fault rule, made by SimOs::Fail(call). The setters return the rule for chaining.
class SimFault {
public:
    SimFault& When(const std::string& key);  // only calls whose key argument equals key
    SimFault& Nth(int n);                    // only the n-th matching call (1-based)
    SimFault& FromNth(int n);                // the n-th matching call and every later one
    SimFault& Error(DWORD error);            // GetLastError after the failure
    SimFault& ShortBy(DWORD bytes);          // WriteFile: succeed, storing this many bytes less
    int Hits() const { return m_hits; }      // how many calls it has failed

private:
    friend class SimOs;
    std::string m_call;
    std::optional<std::string> m_key;
    int m_first = 1;          // first matching call to fail
    int m_last = INT32_MAX;   // last matching call to fail
    DWORD m_error = ERROR_GEN_FAILURE;
    DWORD m_shortBy = 0;
    int m_seen = 0;           // matching calls so far
    int m_hits = 0;
};

// ---------------------------------------------------------------------------------------------
// Processes

enum class SimIdle {
    Idle,     // WaitForInputIdle answers 0 (at once, or once idleAfter has passed)
    Timeout,  // answers WAIT_TIMEOUT after its full time-out
    Failed,   // answers WAIT_FAILED at once (a console program, say)
};

struct SimSpawn;

// How a program behaves once started. Built with the chained setters:
//   SimProgram().Runs(5000).Named("_INS5176._MP").Spawns(4900, SimProgram().Runs(300)...)
struct SimProgram {
    std::optional<std::string> exeFile;  // szExeFile in snapshots; unset: the base name on disk
    uint64_t runsFor = 0;                // lifetime in ms from its start; kSimForever: until
                                         // the test ends it (EndProcess)
    DWORD exitCode = 0;
    bool openable = true;                // whether OpenProcess succeeds on it
    SimIdle idle = SimIdle::Idle;
    uint64_t idleAfter = 0;              // SimIdle::Idle: ms after its start before it is idle
    int blankNameSnapshots = 0;          // the first n snapshots listing it show szExeFile ""
    bool notAProgram = false;            // CreateProcessA refuses the file: error 193
    std::vector<SimSpawn> spawns;        // processes it starts, relative to its own start

    SimProgram& Named(const std::string& name) { exeFile = name; return *this; }
    SimProgram& Runs(uint64_t ms) { runsFor = ms; return *this; }
    SimProgram& RunsForever() { runsFor = kSimForever; return *this; }
    SimProgram& ExitCode(DWORD code) { exitCode = code; return *this; }
    SimProgram& NotOpenable() { openable = false; return *this; }
    SimProgram& Idles(SimIdle answer, uint64_t afterMs = 0) { idle = answer; idleAfter = afterMs; return *this; }
    SimProgram& BlankNameFor(int snapshots) { blankNameSnapshots = snapshots; return *this; }
    SimProgram& NotAProgram() { notAProgram = true; return *this; }
    SimProgram& Spawns(uint64_t afterMs, const SimProgram& child);
};

struct SimSpawn {
    uint64_t after;
    SimProgram program;
};

// A process of the table, as the sim keeps it.
struct SimProcess {
    DWORD pid;
    DWORD parentPid;
    std::string exeFile;             // as listed in snapshots
    // What a program started by CreateProcessA finds (empty for one added by the test):
    std::string imagePath;           // its own file (GetModuleFileNameA), the path as given
    std::string commandLine;         // GetCommandLineA: the command line, or the program's
                                     // path in quotes
    std::string currentDirectory;    // its current directory: CreateProcessA's, else the caller's
    std::optional<WORD> showWindow;  // the show command GetStartupInfoA hands it under
                                     // STARTF_USESHOWWINDOW; nullopt: none, the system's default
    uint64_t start;
    uint64_t end;                    // kSimForever while it runs without end
    DWORD exitCode;
    bool openable;
    SimIdle idle;
    uint64_t idleAfter;
    int blankNameSnapshots;
    std::vector<DWORD> openAccesses; // access masks of successful OpenProcess calls
    bool RunningAt(uint64_t t) const { return start <= t && t < end; }
};

// One CreateProcessA call: what it was asked to start, and how it answered.
struct SimLaunch {
    std::optional<std::string> application;       // nullopt: a null pointer
    std::optional<std::string> commandLine;
    std::optional<std::string> currentDirectory;
    BOOL result;
    DWORD error;                                  // GetLastError after a failure
    DWORD pid;                                    // of the new process, or 0
};

// ---------------------------------------------------------------------------------------------
// Files

struct SimFileOpen {   // one CreateFileA call
    std::string name;
    DWORD access;
    DWORD share;
    LPSECURITY_ATTRIBUTES security;
    DWORD disposition;
    DWORD flags;
    HANDLE templateFile;
    HANDLE result;
    DWORD error;       // GetLastError after the call (ERROR_ALREADY_EXISTS on a truncation)
};

// ---------------------------------------------------------------------------------------------
// The user

struct SimMessageBox {        // one MessageBoxA call
    HWND owner;
    std::string ownerName;
    std::string text;
    std::optional<std::string> caption;   // nullopt: a null caption
    UINT type;
    int answer;
    uint64_t time;
};

struct SimHelpCall {          // one WinHelpA call
    HWND wnd;
    std::optional<std::string> file;
    UINT command;
    ULONG_PTR data;
    BOOL result;
};

// ---------------------------------------------------------------------------------------------

class SimOs : public Os {
public:
    SimOs();
    ~SimOs() override;
    SimOs(const SimOs&) = delete;
    SimOs& operator=(const SimOs&) = delete;

    // --- the log -----------------------------------------------------------------------------
    std::vector<std::string> Log(unsigned what = kSimCalls) const;
    std::vector<std::string> Calls(const std::string& name, bool withResults = false) const;
    int Count(const std::string& name) const;
    // Log() joined with newlines, for failure messages: EXPECT_..(...) << sim.LogText();
    std::string LogText(unsigned what = kSimCalls | kSimResults) const;
    const std::vector<SimLogEntry>& Entries() const { return m_log; }
    void ClearLog() { m_log.clear(); }

    // --- faults ------------------------------------------------------------------------------
    SimFault& Fail(const std::string& call);
    void ClearFaults() { m_faults.clear(); }

    // --- clock, events and guards ------------------------------------------------------------
    uint64_t Now() const { return m_now; }
    void Advance(uint64_t ms);                              // runs the events on the way
    void At(uint64_t time, std::function<void()> event);    // at an absolute virtual time
    void After(uint64_t ms, std::function<void()> event) { At(m_now + ms, std::move(event)); }
    void SetClockLimit(uint64_t ms) { m_clockLimit = ms; }
    void SetSpinLimit(int calls) { m_spinLimit = calls; }
    void SetCallCost(const std::string& call, uint64_t ms) { m_callCost[call] = ms; }
    bool Aborted() const { return m_aborted; }

    // --- system facts ------------------------------------------------------------------------
    // Default: Windows NT 5.1 build 2600 "Service Pack 3", platform 2.
    void SetVersion(DWORD platformId, DWORD major, DWORD minor, DWORD build = 0,
                    const std::string& csd = "");
    // Default "C:\WINDOWS", which exists. Setting it creates nothing.
    void SetWindowsDirectory(const std::string& path) { m_windowsDir = path; }
    // GetDiskFreeSpaceA's answer for "X:\". Default 8 x 512 x 262144 free of 524288 clusters
    // (1 GiB free) on every existing drive. Only a root "X:\" (or null: the current drive) is
    // answered, as Windows 95 and NT 4 require; anything longer fails with ERROR_INVALID_NAME.
    void SetDiskFree(char drive, DWORD sectorsPerCluster, DWORD bytesPerSector,
                     DWORD freeClusters, DWORD totalClusters);
    UINT ErrorMode() const { return m_errorMode; }
    void SetErrorModeValue(UINT mode) { m_errorMode = mode; }   // the mode before the program sets one
    // The executable: the test program's own module (the real dialogs and icon are its resources;
    // at 0x00400000), path "C:\Games\Zarpo OGL Install.EXE".
    HMODULE Module() const { return m_module; }
    void SetModulePath(const std::string& path) { m_modulePath = path; }
    const std::string& ModulePath() const { return m_modulePath; }
    // Lead bytes of a double-byte code page (none by default: a single-byte code page).
    void SetLeadBytes(BYTE first, BYTE last);
    void ClearLeadBytes() { m_leadBytes.clear(); }
    void SetLastErrorValue(DWORD error) { m_lastError = error; }

    // --- memory ------------------------------------------------------------------------------
    // Allocate takes blocks from the C heap and fills them with 0xCD; Free fills a block of its
    // own with 0xDD before releasing it. A block another sim made is released all the same.
    size_t LiveBlocks() const { return m_blocks.size(); }     // allocated here, not yet freed
    size_t LiveBytes() const;
    int Allocations() const { return m_allocations; }         // successful Allocate calls
    // The next n allocations succeed, every later one fails (null). -1: never fail again.
    void FailAllocationsAfter(int n) { m_allocBudget = n; }

    // --- files and directories ---------------------------------------------------------------
    // Drive C: exists with C:\WINDOWS; C: is current with C:\ its current directory. Names
    // compare without regard to case and keep the case they were made with. Paths: "X:\a\b",
    // "X:a" (relative to X:'s current directory), "\a" (the current drive's root), "a",
    // "." and "..", either separator. UNC paths name nothing here but the shares added.
    void AddDrive(char letter, uint64_t capacity = kSimUnlimited);
    void RemoveDrive(char letter);
    void AddShare(const std::string& root);          // "\\server\share", empty, at most ten
    void SetCapacity(char letter, uint64_t bytes);   // bytes the drive's files may hold
    uint64_t UsedBytes(char letter) const;
    void PutDir(const std::string& path);            // with all missing parents
    void PutFile(const std::string& path, const std::string& bytes);   // with its parents
    bool Exists(const std::string& path) const;
    bool IsDir(const std::string& path) const;
    bool IsFile(const std::string& path) const;
    std::string ReadFile(const std::string& path) const;   // fails the test if no such file
    std::vector<std::string> List(const std::string& dir) const;   // names, sorted
    void SetReadOnly(const std::string& path, bool readOnly = true);
    // A junction or symbolic link: entered as a directory, but GetFileAttributesA reports
    // FILE_ATTRIBUTE_REPARSE_POINT (the sim does not model the target).
    void SetReparsePoint(const std::string& path, bool reparse = true);
    // MakePrivateDirectory makes a directory as CreateDirectoryA does, and marks it as one that
    // only this user, SYSTEM and the Administrators can use; on Windows 95/98/Me it fails with
    // ERROR_CALL_NOT_IMPLEMENTED, as ADVAPI32's access-control calls do there. A fault rule with
    // ERROR_PROC_NOT_FOUND stands for a system that lacks one of those calls.
    bool IsPrivateDir(const std::string& path) const;
    // CreateFileA opens an existing directory only with FILE_FLAG_BACKUP_SEMANTICS,
    // OPEN_EXISTING and no write access, and only on Windows NT (95/98/Me cannot open one):
    // else error 5. Such a handle takes part in sharing: RemoveDirectoryA and SwapForLink of the
    // directory fail while it is open without FILE_SHARE_DELETE.
    // Another process, with write access to the parent, renames the directory away and puts a
    // link in its place (seen as SetReparsePoint). As on Windows, refused (false, nothing
    // changes) while a handle that does not share deletion is open on it or HoldOpen holds it.
    bool SwapForLink(const std::string& path);
    // Another process holds the file open for reading and writing and shares nothing: opening
    // it fails with error 32 and DeleteFileA fails, until Release.
    void HoldOpen(const std::string& path);
    void Release(const std::string& path);
    char CurrentDrive() const { return m_currentDrive; }
    std::string CurrentDirectory() const;            // of the current drive: "C:\WINDOWS\TEMP"
    std::string CurrentDirectoryOf(char drive) const;
    void SetCurrentDirectory(const std::string& path);   // as entering it would, without a log line
    const std::vector<SimFileOpen>& FileOpens() const { return m_fileOpens; }

    // --- the environment ---------------------------------------------------------------------
    // Empty at start. Names compare without regard to case. The KERNEL32 directory calls follow
    // Windows: the process has one current directory, and SetCurrentDirectoryA of "X:" or "X:a"
    // for another drive starts from the variable "=X:" (or X:'s root), which the C runtime's
    // _chdir (the program's ChangeDirectory) records.
    std::optional<std::string> EnvironmentVariable(const std::string& name) const;
    void PutEnvironmentVariable(const std::string& name, const std::string& value);

    // --- handles -----------------------------------------------------------------------------
    int OpenHandleCount() const;                     // of every kind
    // CloseHandle calls on a handle that was not open (closed before, or never given out): on
    // Windows the value may name another object by then, which the call would close.
    int BadHandleCloses() const { return m_badHandleCloses; }
    int OpenFileHandles() const;
    int OpenProcessHandles() const;                  // process and thread handles
    std::vector<std::string> OpenHandleNames() const;   // "file setup.exe", "process 1000" ...

    // --- named mutexes -----------------------------------------------------------------------
    // A mutex another copy of the program holds; accessible false: made by another user, so
    // that opening it is refused.
    void AddForeignMutex(const std::string& name, bool accessible = true);
    // An object of another kind (an event, say) under the name: CreateMutexA of it fails with
    // ERROR_INVALID_HANDLE, as the kinds share one namespace.
    void AddForeignObject(const std::string& name);
    void RejectBackslashNames(bool reject = true) { m_rejectBackslashNames = reject; }
    // Open handles the program itself holds on the named mutex.
    int MutexHandles(const std::string& name) const;

    // --- resources ---------------------------------------------------------------------------
    // type: a name ("BINARY"; looked up without regard to case) or MAKEINTRESOURCE(n).
    void AddResource(LPCSTR type, WORD id, const std::string& bytes);
    void RemoveResource(LPCSTR type, WORD id);
    const void* ResourceData(LPCSTR type, WORD id) const;   // what LockResource gives

    // --- the program's own file (ReadOwnFile) and its image -----------------------------------
    // By default a sealed executable made from the "BINARY" resources as they are when it is
    // read: headers of 4096 bytes, then each non-empty resource in id order as a section of
    // its own, mapped where LockResource gives its data, with filler bytes between and after
    // them. A read past the end gives TRUE and fewer bytes; a faulted read (its key: the
    // offset in decimal) gives FALSE.
    const std::string& OwnFile() const;              // the bytes ReadOwnFile reads now
    // The seal's sums A and B (see install/Integrity.h), a word at a time: the sim's own, plain ones.
    static std::pair<uint32_t, uint32_t> Sums(const std::string& bytes);
    // Another file instead of the built one. The image is mapped from it, as Windows maps it:
    // what the built file laid out as a resource's bytes, LockResource now shows as this file
    // holds them there, and the part this file no longer reaches cannot be read in.
    void SetOwnFile(const std::string& bytes);
    void UseBuiltOwnFile();
    // A bad sector under the image: size bytes of resource id's data from offset on cannot be
    // read in. Work beside the run that reads them ends early (FinishWork answers FALSE), and a
    // WriteFile from them fails with ERROR_INVALID_USER_BUFFER, as under Wine, writing nothing.
    void MakeImageUnreadable(LPCSTR type, WORD id, size_t offset, size_t size);

    // --- processes ---------------------------------------------------------------------------
    // Behaviour of a program file, by its base name without regard to case ("setup.exe").
    // CreateProcessA of an existing file with no behaviour starts SimProgram(): a process
    // that ends as soon as it starts.
    void SetProgram(const std::string& fileName, const SimProgram& program);
    // A process that is already running (or starts at startAt); returns its id.
    DWORD AddProcess(const std::string& exeFile, const SimProgram& program = SimProgram().RunsForever(),
                     uint64_t startAt = 0);
    void EndProcess(DWORD pid, DWORD exitCode = 0);     // at the current virtual time
    const SimProcess& Process(DWORD pid) const;         // fails the test if unknown
    std::vector<DWORD> ProcessIds() const;              // in table (and snapshot) order
    DWORD PidOf(const std::string& exeFile) const;      // first with that name, or 0
    bool Running(DWORD pid) const;
    const std::vector<SimLaunch>& Launches() const { return m_launches; }
    int SnapshotsTaken() const { return m_snapshotsTaken; }
    int OpenSnapshotHandles() const;
    // Every PROCESSENTRY32 that Process32First/Next filled, in order, as filled.
    const std::vector<PROCESSENTRY32>& EntriesReturned() const { return m_entries; }

    // --- the user ----------------------------------------------------------------------------
    // The dialog of the window class most recently made in this thread (null: none yet).
    HWND LastDialog() const { return m_lastDialog; }
    // Posts a real message, unlogged: the user's key or click, or a message from elsewhere.
    void Post(HWND wnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // The next step to run when a real message loop of the thread falls idle.
    void OnIdle(std::function<void()> step);
    // An OnIdle step that posts the message to the dialog made last (at that moment).
    void PostToDialogWhenIdle(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Leaves the thread's dialogs alone from now on (the background sim of SimMain does, so that
    // a test with a sim of its own, or none, has the dialogs to itself).
    void StopPlayingTheUser();
    // An OnIdle step that presses a key (WM_KEYDOWN, then WM_KEYUP) where a keyboard sends it:
    // to the control that has the focus, or the dialog made last if nothing has.
    void PressKeyWhenIdle(UINT vk);

    // Message boxes. Each box takes the next scripted answer; the handler (if set) answers
    // when the queue is empty; with neither, an MB_OK box is answered IDOK and any other box
    // fails the test (and is answered IDCANCEL), so each question must be answered by script.
    void AnswerNextBox(int answer) { m_answers.push_back(answer); }
    void AnswerBoxesWith(std::function<int(const SimMessageBox&)> handler) { m_boxHandler = std::move(handler); }
    const std::vector<SimMessageBox>& MessageBoxes() const { return m_boxes; }
    std::vector<std::string> MessageBoxTexts() const;

    // The help engine: it starts (TRUE) unless told otherwise; every request is recorded.
    void SetWinHelpResult(BOOL result) { m_winHelpResult = result; }
    const std::vector<SimHelpCall>& HelpCalls() const { return m_helpCalls; }

    // --- Os ----------------------------------------------------------------------------------
    BOOL GetVersionExA(OSVERSIONINFOA* info) override;
    UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) override;
    BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                           LPDWORD freeClusters, LPDWORD totalClusters) override;
    DWORD GetLastError() override;
    UINT SetErrorMode(UINT mode) override;
    HMODULE GetModuleHandleA(LPCSTR name) override;
    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override;
    DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) override;
    BOOL IsDBCSLeadByte(BYTE c) override;
    HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name) override;
    void* Allocate(size_t bytes) override;
    void Free(void* block) override;
    HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) override;
    HGLOBAL LoadResource(HMODULE module, HRSRC resource) override;
    LPVOID LockResource(HGLOBAL loaded) override;
    DWORD SizeofResource(HMODULE module, HRSRC resource) override;
    BOOL ReadOwnFile(DWORD offset, void* buffer, DWORD size, DWORD* read) override;
    // Work beside the run runs as late as a second thread may run it: at FinishWork or at the
    // next StartWork, so that a caller who uses its result or its buffers too early sees it.
    // Logged with where its bytes lie: "StartWork(image at 4096, 65536)" (the file offset the
    // built file gave them) or "StartWork(memory, 16)".
    void StartWork(void (*work)(void*), void* data, const void* from, DWORD size) override;
    BOOL FinishWork() override;
    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                   LPOVERLAPPED overlapped) override;
    DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL SetCurrentDirectoryA(LPCSTR path) override;
    DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) override;
    BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) override;
    BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) override;
    BOOL RemoveDirectoryA(LPCSTR path) override;
    BOOL DeleteFileA(LPCSTR path) override;
    BOOL MakePrivateDirectory(LPCSTR path) override;
    DWORD GetFileAttributesA(LPCSTR path) override;
    BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                        LPSECURITY_ATTRIBUTES processAttributes,
                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                        DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                        LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION info) override;
    DWORD WaitForInputIdle(HANDLE process, DWORD ms) override;
    BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) override;
    HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) override;
    // The sim's own Toolhelp calls: what its GetProcAddress hands out for KERNEL32's names.
    // Product code reaches them through Os::CreateToolhelp32Snapshot & co., which look them
    // up; sim.Fail("GetProcAddress").When("Process32Next").Error(ERROR_PROC_NOT_FOUND) makes
    // one missing, as on Windows NT 4.0.
    HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
    BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
    BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
    int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override;
    BOOL WinHelpA(HWND wnd, LPCSTR helpFile, UINT command, ULONG_PTR data) override;
    DWORD WaitDispatchingMessages(HANDLE object, DWORD ms) override;

    // ==========================================================================================
    // Below: the sim's own workings, not for tests.
private:
    struct Node;
    struct Drive;
    struct Handle;
    struct Resource;
    struct Snapshot;
    struct Event;
    struct Resolved;

    // log, faults, guards (SimOs.cpp)
    size_t Begin(unsigned kind, const char* call, std::string args);
    void SetResult(size_t entry, std::string result);
    SimFault* Faulted(const char* call, const std::string& key);
    void Tick(const char* call);
    [[noreturn]] void Abort(const std::string& why);
    void CheckNotAborted(const char* call);
    void Violation(const std::string& what);
    void AdvanceTo(uint64_t time, const char* why);
    uint64_t NextEventTime() const;
    template <class T> T Fails(size_t entry, T value, DWORD error);

    // names for the log
    std::string HandleName(HANDLE h) const;
    std::string WindowName(HWND h) const;
    static std::string MessageName(UINT message);
    static std::string ResName(LPCSTR name);
    static std::string Hex(uintptr_t v);

    // files (SimFiles.cpp)
    std::optional<Resolved> Resolve(const std::string& path) const;
    std::shared_ptr<Node> Lookup(const std::string& path) const;
    std::shared_ptr<Node> LookupOrFail(const std::string& path, const char* helper) const;
    bool IsCurrentDirOfAnyDrive(const std::shared_ptr<Node>& dir) const;
    Drive* DriveOf(char letter);
    const Drive* DriveOf(char letter) const;
    void Unuse(char drive, uint64_t bytes);
    // the work behind KERNEL32's directory calls: 0 or the error
    std::shared_ptr<Node> ParentDir(const Resolved& r) const;
    DWORD MissingError(const std::string& path) const;
    DWORD ChangeDir(const std::string& path);
    DWORD MakeDir(const std::string& path);
    DWORD RemoveDir(const std::string& path);
    DWORD DeleteOne(const std::string& path);
    DWORD MakePrivateDir(const std::string& path);
    // CreateDirectoryA, RemoveDirectoryA and DeleteFileA: log, check, fault rule, then the change.
    BOOL PathCall(const char* call, LPCSTR path, DWORD (SimOs::*change)(const std::string&));

    // handles
    HANDLE NewHandle(std::unique_ptr<Handle> h);
    Handle* Find(HANDLE h, bool includeClosed = false) const;

    // processes (SimProcesses.cpp)
    DWORD StartProcess(const SimProgram& program, const std::string& exeFile, uint64_t start,
                       DWORD parent);
    SimProcess* ProcessPtr(DWORD pid);
    const SimProcess* ProcessPtr(DWORD pid) const;
    BOOL FillEntry(size_t entry, Snapshot& s, LPPROCESSENTRY32 out);

    // the user (SimUser.cpp)
    void StartPlayingTheUser();
    void RunIdleStep();
    static void CALLBACK IdleTimer(HWND, UINT, UINT_PTR, DWORD);
    static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
    void DispatchQueuedMessages();

    // state
    std::vector<SimLogEntry> m_log;
    std::deque<SimFault> m_faults;
    uint64_t m_now = 0;
    uint64_t m_clockLimit = 3600u * 1000u;
    int m_spinLimit = 10000;
    int m_spin = 0;
    bool m_aborted = false;
    std::map<std::string, uint64_t> m_callCost;
    std::multimap<uint64_t, std::function<void()>> m_events;

    DWORD m_lastError = 0;
    OSVERSIONINFOA m_version{};
    std::string m_windowsDir = "C:\\WINDOWS";
    struct DiskFree { DWORD spc, bps, free, total; };
    std::map<char, DiskFree> m_diskFree;
    UINT m_errorMode = 0;
    HMODULE m_module = ::GetModuleHandleA(nullptr);
    HMODULE m_kernel32 = reinterpret_cast<HMODULE>(0x7B000000);
    std::string m_modulePath = "C:\\Games\\Zarpo OGL Install.EXE";
    std::set<BYTE> m_leadBytes;

    std::map<void*, size_t> m_blocks;
    int m_allocations = 0;
    int m_allocBudget = -1;

    std::map<char, std::unique_ptr<Drive>> m_drives;
    char m_currentDrive = 'C';
    std::vector<SimFileOpen> m_fileOpens;
    std::map<const Node*, int> m_externalHolds;
    std::map<std::string, char> m_shares;           // upper-case root -> its drive's id
    std::map<std::string, std::string> m_environment;   // key: upper-case name
    bool m_lowerCaseDrive = false;   // SetCurrentDirectoryA was given "x:..." last

    std::map<uintptr_t, std::unique_ptr<Handle>> m_handles;
    uintptr_t m_nextHandle = 0x1000;
    int m_badHandleCloses = 0;

    std::vector<std::unique_ptr<Resource>> m_resources;
    std::optional<std::string> m_ownFile;
    mutable std::optional<std::string> m_builtOwnFile;   // made again after a resource change
    void (*m_work)(void*) = nullptr;   // the piece StartWork was given, not yet run
    void* m_workData = nullptr;
    const char* m_workFrom = nullptr;  // the bytes it reads
    size_t m_workSize = 0;
    bool m_workFailed = false;         // a piece since the last FinishWork met an unreadable byte
    // The image's bytes that cannot be read in: a file set shorter than the built one, and bad
    // sectors made by hand. Each [begin, end).
    std::vector<std::pair<const char*, const char*>> m_imageCut, m_imageBad;
    bool ImageUnreadable(const void* from, size_t size) const;

    struct MutexObject { bool foreign = false; bool accessible = true; bool otherKind = false; };
    std::map<std::string, MutexObject> m_mutexes;   // key: the name as given (case matters)
    bool m_rejectBackslashNames = false;

    std::map<std::string, SimProgram> m_programs;   // key: upper-case base name
    std::vector<SimProcess> m_processes;
    DWORD m_nextPid = 1000;
    std::vector<SimLaunch> m_launches;
    int m_snapshotsTaken = 0;
    int m_snapshotSerial = 0;
    std::vector<PROCESSENTRY32> m_entries;

    HWND m_lastDialog = nullptr;
    std::deque<std::function<void()>> m_idleSteps;
    UINT_PTR m_idleTimer = 0;
    HHOOK m_creationHook = nullptr;
    SimOs* m_previousUser = nullptr;   // the sim that played the user before this one
    int m_waitDepth = 0;               // inside WaitDispatchingMessages: no idle step runs
    std::deque<int> m_answers;
    std::function<int(const SimMessageBox&)> m_boxHandler;
    std::vector<SimMessageBox> m_boxes;
    BOOL m_winHelpResult = TRUE;
    std::vector<SimHelpCall> m_helpCalls;
};

// A SimOs that is installed while it lives: for a test that runs each case of a table against
// a fresh sim. The previous Os comes back when it goes out of scope, also when an ASSERT_...
// leaves the test early.
//   for (const Case& c : cases) { ScopedSim s; s.PutFile(...); ... }
class ScopedSim : public SimOs {
public:
    ScopedSim() : m_previous(SetOs(this)) {}
    ~ScopedSim() override { SetOs(m_previous); }

private:
    Os* m_previous;
};

// A key held down as far as GetKeyState sees it (the thread's keyboard state), until the object
// goes: the user holding Shift, Ctrl or Alt. 0 holds nothing.
class SimHeldKey {
public:
    explicit SimHeldKey(int vk) : m_vk(vk) { Set(0x80); }
    ~SimHeldKey() { Set(0); }
    SimHeldKey(const SimHeldKey&) = delete;
    SimHeldKey& operator=(const SimHeldKey&) = delete;

private:
    void Set(BYTE state)
    {
        if (!m_vk)
            return;
        BYTE keys[256];
        ::GetKeyboardState(keys);
        keys[m_vk] = state;
        ::SetKeyboardState(keys);
    }
    int m_vk;
};

// A fixture base: a fresh SimOs installed for each test and the previous Os put back after.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = SetOs(&sim); }
    void TearDown() override { SetOs(m_previous); }

    SimOs sim;

private:
    Os* m_previous = nullptr;
};

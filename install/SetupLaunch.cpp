// Starting the staged SETUP.EXE and waiting until setup is over: for the launcher itself, then
// either for the user's word (manual exit) or for the setup engine's processes to be gone.
#include "install/InstallRun.h"

#include "process/ProcessList.h"

#include <initializer_list>

BYTE g_bEngineGone = FALSE;

namespace {

// The launch records live for the whole program. Each is made anew from zero, then only the
// fields that differ from zero are set.
char g_szDefaultDesktop[1] = "";
STARTUPINFOA g_startupInfo;
SECURITY_ATTRIBUTES g_processAttributes;
SECURITY_ATTRIBUTES g_threadAttributes;
PROCESS_INFORMATION g_processInformation;

void PrepareLaunchRecords()
{
    g_startupInfo = {};
    g_startupInfo.cb = sizeof g_startupInfo;
    g_startupInfo.lpDesktop = g_szDefaultDesktop;
    g_startupInfo.dwFlags = STARTF_USESHOWWINDOW;
    g_startupInfo.wShowWindow = SW_SHOWDEFAULT;

    for (SECURITY_ATTRIBUTES* sa : { &g_processAttributes, &g_threadAttributes }) {
        *sa = {};
        sa->nLength = sizeof *sa;
    }
}

// A process listed before its name is filled in: the scan cannot tell whether it is the engine.
BOOL HasNamelessEntry(CProcessList& list)
{
    for (INT_PTR i = 0; i < list.m_processes.GetSize(); ++i) {
        if (list.m_processes[i].m_processEntry.szExeFile[0] == '\0')
            return TRUE;
    }
    return FALSE;
}

} // namespace

void RunSetupAndWait(const char* szPath, BYTE bManualExit)
{
    // The program started is the file the payload wrote, by that name: in a directory marked
    // case-sensitive (Windows 10 and later) "SETUP.EXE" would be another file.
    char szSetupPath[PATH_BUFFER_SIZE];
    std::strcpy(szSetupPath, szPath);
    std::strcat(szSetupPath, "\\");
    std::strcat(szSetupPath, g_payloadFiles[PAYLOAD_SETUP_INDEX]);
    // Setup is told its own path as it always was, quoted: the Windows directory may hold a space.
    char szCommandLine[PATH_BUFFER_SIZE + 2];
    std::strcpy(szCommandLine, "\"");
    std::strcat(szCommandLine, szPath);
    std::strcat(szCommandLine, "\\SETUP.EXE\"");

    PrepareLaunchRecords();
    if (!os().CreateProcessA(szSetupPath, szCommandLine, &g_processAttributes, &g_threadAttributes, FALSE,
                             0, nullptr, szPath, &g_startupInfo, &g_processInformation)) {
        // Without this the user would see the dialog close as if setup had run.
        AfxMessageBox("Can't start setup program.", MB_OK);
        return;
    }

    WaitWhileRunning(g_processInformation.hProcess);
    os().CloseHandle(g_processInformation.hProcess);
    os().CloseHandle(g_processInformation.hThread);

    // Without a list of the processes (NT 4, or one that cannot be read for long) the user says
    // when setup is over: sweeping under a running engine would pull its files away.
    if (bManualExit || !WaitForSetupEngine())
        AfxMessageBox("Windows NT4 user: Press OK after Setup finishes and exits (for cleanup).", MB_OK);
}

BOOL WaitWhileRunning(HANDLE hProcess)
{
    BOOL bSawRunning = FALSE;
    for (;;) {
        // Asked without a time-out: a process that never becomes idle must not hold the
        // window's messages up for a second at every poll. The poll's time is spent below.
        const DWORD idle = os().WaitForInputIdle(hProcess, 0);
        // An answer other than failure means the process was alive when the poll began, even
        // if it ended during the wait (a windowless program ends inside it, for instance).
        if (idle != WAIT_FAILED)
            bSawRunning = TRUE;
        DWORD exitCode = 0;
        if (!os().GetExitCodeProcess(hProcess, &exitCode))
            return FALSE;
        if (exitCode != STILL_ACTIVE)
            return bSawRunning;
        bSawRunning = TRUE;
        // Block on the handle, which wakes the moment the process ends, and answer the
        // window's messages meanwhile.
        const DWORD waited = os().WaitDispatchingMessages(hProcess, IDLE_WAIT_MS);
        if (waited == WAIT_OBJECT_0)
            return TRUE;
        if (waited != WAIT_TIMEOUT)
            return FALSE;
    }
}

BOOL WaitForNamedProcesses(CProcessList& list, LPCSTR pattern)
{
    BOOL bUnwaited = FALSE;
    CString strName;
    for (INT_PTR i = 0; i < list.m_processes.GetSize(); ++i) {
        const PROCESSENTRY32& entry = list.m_processes[i].m_processEntry;
        // File names have no case: the engine may be started as "_ins5176._mp". The patterns
        // are upper case, so the name is compared as an upper-case copy.
        strName = entry.szExeFile;
        strName.MakeUpper();
        if (strName.Find(pattern) == -1)
            continue;
        // SYNCHRONIZE makes the handle waitable, so the wait can block instead of polling.
        HANDLE hProcess = os().OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE,
                                           entry.th32ProcessID);
        if (hProcess) {
            if (!WaitWhileRunning(hProcess))
                bUnwaited = TRUE;
            os().CloseHandle(hProcess);
        } else {
            bUnwaited = TRUE;
        }
        g_bEngineGone = FALSE;
    }
    return bUnwaited;
}

BOOL WaitForSetupEngine()
{
    int nNamelessRescans = 0;
    int nFailedSnapshots = 0;
    while (!g_bEngineGone) {
        g_bEngineGone = TRUE;
        BOOL bPace = FALSE;
        {
            CProcessList list;
            if (!list.Snapshot()) {
                // No list says nothing about the engine (low memory, say): look again at the
                // scan pace, and give up on the list only when it stays unreadable that long.
                if (++nFailedSnapshots > static_cast<int>(SNAPSHOT_FAILURE_LIMIT_MS / ENGINE_RESCAN_PAUSE_MS))
                    return FALSE;
                g_bEngineGone = FALSE;
                bPace = TRUE;
            } else {
                nFailedSnapshots = 0;
                if (WaitForNamedProcesses(list, "_INS5176._MP"))
                    bPace = TRUE;
                if (WaitForNamedProcesses(list, "_ISDEL.EXE"))
                    bPace = TRUE;
                // A process caught while it is being created has no name yet; it may be the
                // engine, so look again (a bounded number of times) before calling setup over.
                if (g_bEngineGone && HasNamelessEntry(list) && nNamelessRescans < MAX_NAMELESS_RESCANS) {
                    ++nNamelessRescans;
                    g_bEngineGone = FALSE;
                    bPace = TRUE;
                }
            }
        }
        // Scans that found something they could not block on must not follow back to back.
        if (!g_bEngineGone && bPace)
            os().WaitDispatchingMessages(nullptr, ENGINE_RESCAN_PAUSE_MS);
    }
    return TRUE;
}

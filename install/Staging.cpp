// The staging directory <Windows directory>\TEMP\ZARPO: made and entered before the package is
// written, swept away after setup.
#include "install/InstallRun.h"

namespace {

HANDLE g_hStagingClaim = nullptr;

// Windows NT of at least this major version. A system that cannot be told counts as one, so
// that the stricter way is taken.
BOOL IsWindowsNtFrom(DWORD dwMajorVersion)
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!os().GetVersionExA(&version))
        return TRUE;
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= dwMajorVersion;
}

// One run at a time, machine-wide: a second copy would write over, or sweep away, the files
// under the first one's running setup. The mutex dies with its process, so a killed run never
// blocks a later one.
BOOL ClaimStagingDirectory()
{
    const LPCSTR names[] = { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME };
    // Windows 95/98/Me have one namespace and take no backslash in a name (what they answer to
    // one is not documented): the plain name is the claim there.
    for (int i = IsWindowsNtFrom(0) ? 0 : 1; i < 2; ++i) {
        const LPCSTR name = names[i];
        HANDLE hClaim = os().CreateMutexA(nullptr, FALSE, name);
        const DWORD error = os().GetLastError();
        if (hClaim) {
            if (error == ERROR_ALREADY_EXISTS) {
                os().CloseHandle(hClaim);
                return FALSE;
            }
            g_hStagingClaim = hClaim;
            return TRUE;
        }
        // Only a system that does not know the "Global\" form refuses it as a name (Windows NT
        // 4.0 has one namespace, without the prefix): the plain name is the same claim there.
        // Anything else, such as another user's mutex (access denied) or another kind of
        // object under the name (invalid handle), means taken: falling back would split the
        // claim per session.
        if (error != ERROR_PATH_NOT_FOUND && error != ERROR_BAD_PATHNAME)
            return FALSE;
    }
    return FALSE;
}

// A junction or symbolic link would take the payload, and the sweep, to another directory.
BOOL IsPlainDirectory(LPCSTR path)
{
    const DWORD attributes = os().GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A directory or a link to one.
BOOL IsDirectory(LPCSTR path)
{
    const DWORD attributes = os().GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows NT keeps access lists; Windows 95/98/Me let every program write everywhere.
BOOL SystemHasAccessControl()
{
    return IsWindowsNtFrom(0);
}

// Reparse points came with Windows 2000; Windows 95/98/Me cannot open a directory at all and
// NT 4 knows no FILE_FLAG_OPEN_REPARSE_POINT.
BOOL SystemHasLinks()
{
    return IsWindowsNtFrom(5);
}

// Whoever can write to TEMP can rename the staging directory, or a link standing in its place,
// at any moment: a check of the name and an entry by the name would each see another object.
// An open handle without FILE_SHARE_DELETE pins the name instead, since a rename or a removal
// needs delete access. Opened without following a final link, so a link is pinned as itself
// and then seen as one. Read access, as an open for attributes alone takes part in no sharing.
HANDLE g_hStagingHold = INVALID_HANDLE_VALUE;

BOOL HoldStagingDirectory(LPCSTR path)
{
    if (!SystemHasLinks())
        return TRUE;
    g_hStagingHold = os().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    return g_hStagingHold != INVALID_HANDLE_VALUE;
}

void ReleaseStagingHold()
{
    if (g_hStagingHold != INVALID_HANDLE_VALUE) {
        os().CloseHandle(g_hStagingHold);
        g_hStagingHold = INVALID_HANDLE_VALUE;
    }
}

BOOL RefuseEntry()
{
    AfxMessageBox("Can't change directory.", MB_OK);
    return FALSE;
}

// A staging directory that is there before the run: an earlier run's, which holds payload names
// only, or someone else's, who may own it, may let others write to it and may have put a DLL
// there that setup would load. It is pinned and checked as the staging directory is, cleared of
// the payload's names and removed. Anything else in it, or a directory this user may not remove,
// keeps it there: FALSE, and nothing more is touched.
BOOL RemoveLeftover(LPCSTR szPath)
{
    if (!HoldStagingDirectory(szPath) || !IsPlainDirectory(szPath)) {
        ReleaseStagingHold();
        return FALSE;
    }
    char szFile[PATH_BUFFER_SIZE];
    for (int i = 0; i < PAYLOAD_COUNT; ++i) {
        std::strcpy(szFile, szPath);
        std::strcat(szFile, "\\");
        std::strcat(szFile, g_payloadFiles[i]);
        RemoveFile(szFile);
    }
    ReleaseStagingHold();
    return RemoveEmptyDirectory(szPath) != -1;
}

} // namespace

BOOL EnterStagingDirectory(char* szPath)
{
    if (!ClaimStagingDirectory())
        return RefuseEntry();

    // TEMP may be missing; a TEMP made here is never entered, since every call below uses
    // the full path.
    std::strcat(szPath, "\\TEMP");
    if (ChangeDirectory(szPath) == -1 && MakeDirectory(szPath) == -1)
        return RefuseEntry();
    // TEMP may be a junction or a mounted volume: only an administrator can put one in its
    // place, and some move it to another drive so. ZARPO, which any user could plant, may not.
    if (!IsDirectory(szPath))
        return RefuseEntry();

    std::strcat(szPath, "\\ZARPO");
    if (SystemHasAccessControl()) {
        // Staged only into a directory made here and now, that nobody else can write to: setup
        // runs from it, often elevated, and loads DLLs from its own directory first. A name that
        // is taken again by the time it is made is another process's, never reused.
        if (os().GetFileAttributesA(szPath) != INVALID_FILE_ATTRIBUTES && !RemoveLeftover(szPath))
            return RefuseEntry();
        if (!os().MakePrivateDirectory(szPath))
            return RefuseEntry();
    } else if (ChangeDirectory(szPath) == -1 && MakeDirectory(szPath) == -1) {
        return RefuseEntry();
    }

    // From here to the sweep the name stays with the directory checked and entered below. A
    // directory that cannot be opened so (one held by someone who shares no reading) is refused.
    if (!HoldStagingDirectory(szPath))
        return RefuseEntry();

    // Enter it in every case, so the payload is written there by bare names.
    if (ChangeDirectory(szPath) == -1) {
        AfxMessageBox("Can't change directory.", MB_OK);
        ReleaseStagingHold();
        RemoveEmptyDirectory(szPath);
        return FALSE;
    }
    // A linked staging directory is left as it is: nothing is written or removed through it.
    // Entering a link makes its target current, and the link's name can still change; so the
    // name checked here is the one pinned above (on systems without links, the attributes
    // alone tell).
    if (!IsPlainDirectory(szPath))
        return RefuseEntry();
    return TRUE;
}

void ReleaseStagingDirectory()
{
    ReleaseStagingHold();
    if (g_hStagingClaim) {
        os().CloseHandle(g_hStagingClaim);
        g_hStagingClaim = nullptr;
    }
}

namespace {

// Still in use by someone: a scanner reading a file just written, a process that has just ended
// and whose working directory it was, a file whose last handle is closing. Such a removal may
// work a moment later. A directory also stays "not empty" while a file deleted in it is still
// open somewhere: worth waiting for only when none of ours stayed (bEmptied).
BOOL IsBusyError(DWORD error, BOOL bEmptied)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || (bEmptied && error == ERROR_DIR_NOT_EMPTY);
}

// Removes a payload file (a bare name, in the staging directory) or the staging directory. TRUE
// when it is gone, whether removed now or never there; while it is busy it is tried again after
// a pause, as long as the sweep's pauses (nPausesLeft, shared by all its removals) last.
BOOL RemoveWhenFree(const char* path, BOOL bDirectory, BOOL bEmptied, int& nPausesLeft)
{
    for (;;) {
        if ((bDirectory ? RemoveEmptyDirectory(path) : RemoveFile(path)) != -1)
            return TRUE;
        const DWORD error = os().GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return TRUE;
        if (!IsBusyError(error, bEmptied) || nPausesLeft == 0)
            return FALSE;
        --nPausesLeft;
        os().WaitDispatchingMessages(nullptr, SWEEP_RETRY_PAUSE_MS);
    }
}

} // namespace

void RemoveStagedFiles(const char* szPath)
{
    // The warning is for what really stays; a run that stopped early never wrote some names.
    BOOL bSomethingStays = FALSE;
    int nPausesLeft = static_cast<int>(SWEEP_BUSY_LIMIT_MS / SWEEP_RETRY_PAUSE_MS);

    // Every name is tried, whatever failed before it.
    for (int i = 0; i < PAYLOAD_COUNT; ++i) {
        if (!RemoveWhenFree(g_payloadFiles[i], FALSE, FALSE, nPausesLeft))
            bSomethingStays = TRUE;
    }

    // The current directory cannot be removed: step out to TEMP first. Nor can one this run
    // still holds.
    ReleaseStagingHold();
    if (ChangeDirectory("..") == -1)
        bSomethingStays = TRUE;
    if (!RemoveWhenFree(szPath, TRUE, !bSomethingStays, nPausesLeft))
        bSomethingStays = TRUE;

    if (bSomethingStays)
        AfxMessageBox("Couldn't remove all install files from the Windows 'Temp' directory.", MB_OK);
}

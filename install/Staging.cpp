// The staging directory <Windows directory>\TEMP\ZARPO: made and entered before the package is
// written, swept away after setup.
#include "install/InstallRun.h"

namespace {

HANDLE g_hStagingClaim = nullptr;

// One run at a time, machine-wide: a second copy would write over, or sweep away, the files
// under the first one's running setup. The mutex dies with its process, so a killed run never
// blocks a later one.
BOOL ClaimStagingDirectory()
{
    const LPCSTR names[] = { STAGING_CLAIM_GLOBAL_NAME, STAGING_CLAIM_NAME };
    for (LPCSTR name : names) {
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
        // Made by a copy that runs as another user.
        if (error == ERROR_ACCESS_DENIED)
            return FALSE;
        // Otherwise the name form was refused: Windows 95/98 and NT 4 have one namespace and
        // no "Global\" prefix, so the plain name is the same claim there.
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

// Reparse points came with Windows 2000; Windows 95/98/Me cannot open a directory at all and
// NT 4 knows no FILE_FLAG_OPEN_REPARSE_POINT. A system that cannot be told counts as having them.
BOOL SystemHasLinks()
{
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!os().GetVersionExA(&version))
        return TRUE;
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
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
    if (!IsPlainDirectory(szPath))
        return RefuseEntry();

    std::strcat(szPath, "\\ZARPO");
    if (ChangeDirectory(szPath) == -1 && MakeDirectory(szPath) == -1)
        return RefuseEntry();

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

void RemoveStagedFiles(const char* szPath)
{
    BOOL bRemoveFailed = FALSE;

    // Every name is tried, whatever failed before it.
    for (int i = 0; i < PAYLOAD_COUNT; ++i) {
        if (RemoveFile(g_payloadFiles[i]) == -1)
            bRemoveFailed = TRUE;
    }

    // The current directory cannot be removed: step out to TEMP first. Nor can one this run
    // still holds.
    ReleaseStagingHold();
    if (ChangeDirectory("..") == -1)
        bRemoveFailed = TRUE;
    if (RemoveEmptyDirectory(szPath) == -1)
        bRemoveFailed = TRUE;

    if (bRemoveFailed)
        AfxMessageBox("Couldn't remove all install files from the Windows 'Temp' directory.", MB_OK);
}

// The package's fifteen files, written from the executable's "Binary" resources into the
// current directory (the staging directory), while the whole file is checked (Integrity.h).
//
// Each file is written from the loaded image, and the same bytes are checked there meanwhile; a
// page of the image that a failing medium cannot give fails the check (and the write), instead
// of ending the process. The files are written in table order, which the build keeps in file
// order too, so that one pass from the start to the end of the file checks it all.
#include "install/InstallRun.h"
#include "install/Integrity.h"

const char* const g_payloadFiles[PAYLOAD_COUNT] = {
    "_inst32i.ex_", "_isdel.exe", "_setup.dll", "_sys1.cab", "_user1.cab",
    "data.tag",     "data1.cab",  "lang.dat",   "layout.bin", "os.dat",
    "setup.bmp",    "setup.exe",  "setup.ini",  "setup.ins",  "setup.lid",
};

const char DAMAGED_MESSAGE[] = "The install files are damaged. Please get a new copy of this program.";

namespace {

BOOL ReportDamaged()
{
    AfxMessageBox(DAMAGED_MESSAGE, MB_OK);
    return FALSE;
}

BOOL ExtractPayloadFile(int i, CIntegrityCheck& check)
{
    HINSTANCE hResources = AfxGetResourceHandle();
    if (!hResources) {
        AfxMessageBox("Can't get resources.", MB_OK);
        return FALSE;
    }
    HRSRC hFound = os().FindResourceA(hResources, MAKEINTRESOURCEA(PAYLOAD_FIRST_ID + i), "Binary");
    if (!hFound) {
        AfxMessageBox("Can't find a resource.", MB_OK);
        return FALSE;
    }
    HGLOBAL hLoaded = os().LoadResource(hResources, hFound);
    if (!hLoaded) {
        AfxMessageBox("Can't load resources.", MB_OK);
        return FALSE;
    }
    const void* pData = os().LockResource(hLoaded);
    if (!pData) {
        AfxMessageBox("Can't lock resources.", MB_OK);
        return FALSE;
    }
    const DWORD nLength = os().SizeofResource(hResources, hFound);

    // The bytes before this file's are checked on the way; an empty file needs none.
    DWORD nOffset = 0;
    if (nLength && (!check.Locate(hResources, pData, nLength, nOffset) || !check.SkipTo(nOffset) ||
                    !check.CheckImage(pData, nLength)))
        return ReportDamaged();

    // Whatever holds the name is removed first, and the file is then made only as a new one:
    // a hard or symbolic link planted under the name loses it, and the file behind it is never
    // opened. A name that cannot be removed, or that comes back in between, fails the open.
    RemoveFile(g_payloadFiles[i]);

    CFile file;
    CFileException error;
    try {
        if (!file.Open(g_payloadFiles[i], CFile::modeCreate | CFile::modeNoOverwrite | CFile::modeWrite,
                       &error))
            AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
        file.Seek(0, CFile::begin);
        file.Write(pData, nLength);
        file.Close();
    } catch (CFileException* e) {
        e->Delete();
        // A write from a page of the image that cannot be read in fails too: the file, not the
        // disk. Leaving the scope closes a partly written file, so the sweep can remove it.
        if (!check.Readable())
            return ReportDamaged();
        AfxMessageBox("Can't create install files.", MB_OK);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL ExtractPayload()
{
    CIntegrityCheck check;
    if (!check.Begin())
        return ReportDamaged();
    for (int i = 0; i < PAYLOAD_COUNT; ++i) {
        if (!ExtractPayloadFile(i, check))
            return FALSE;
    }
    // SETUP.EXE starts only from a file that proved whole to its last byte.
    return check.Finish() ? TRUE : ReportDamaged();
}

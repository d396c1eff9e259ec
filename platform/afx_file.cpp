// CFile: a Win32 file handle whose failures become CFileException.
#include "afx.h"

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE)
{
}

CFile::~CFile()
{
    // Destroying an open file closes it; a failure here has nobody left to report to.
    if (m_hFile != INVALID_HANDLE_VALUE) {
        os().CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError)
{
    m_strFileName = lpszFileName;

    DWORD access = 0;
    switch (nOpenFlags & 3) {
    case modeRead:      access = GENERIC_READ; break;
    case modeWrite:     access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:            access = GENERIC_READ; break;
    }

    DWORD share = 0;
    switch (nOpenFlags & 0x70) {
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead:  share = FILE_SHARE_WRITE; break;
    case shareDenyNone:  share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default:             share = 0; break;   // compatibility and exclusive: shared with nobody
    }

    SECURITY_ATTRIBUTES sa = { sizeof sa, nullptr, (nOpenFlags & modeNoInherit) ? FALSE : TRUE };

    DWORD disposition = OPEN_EXISTING;
    if (nOpenFlags & modeCreate) {
        if (nOpenFlags & modeNoOverwrite)
            disposition = CREATE_NEW;
        else
            disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    }

    HANDLE h = os().CreateFileA(lpszFileName, access, share, &sa, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (pError) {
            const LONG error = static_cast<LONG>(os().GetLastError());
            pError->m_lOsError = error;
            pError->m_cause = CFileException::OsErrorToException(error);
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    m_hFile = h;
    return TRUE;
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom)
{
    LONG high = static_cast<LONG>(lOff >> 32);
    const DWORD low = os().SetFilePointer(m_hFile, static_cast<LONG>(lOff & 0xFFFFFFFF), &high,
                                          static_cast<DWORD>(nFrom));
    if (low == INVALID_SET_FILE_POINTER) {
        const LONG error = static_cast<LONG>(os().GetLastError());
        if (error != NO_ERROR)
            AfxThrowFileException(CFileException::OsErrorToException(error), error, m_strFileName);
    }
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

namespace {

// The most one WriteFile call is given. Under Wine one call with a whole large payload file
// (256 MiB) took two to four times as long as the same bytes in pieces of this size, which
// matched CopyFileA (bench/large_package.py).
constexpr UINT kWriteChunk = 64 * 1024;

void WriteChunk(HANDLE file, const CString& name, const BYTE* data, UINT nCount)
{
    DWORD written = 0;
    if (!os().WriteFile(file, data, nCount, &written, nullptr)) {
        const LONG error = static_cast<LONG>(os().GetLastError());
        AfxThrowFileException(CFileException::OsErrorToException(error), error, name);
    }
    if (written < nCount)
        AfxThrowFileException(CFileException::diskFull, -1, name);
}

} // namespace

// One call from the caller's side: the pieces are this function's own business, and a short
// piece ends the write as a full disk.
void CFile::Write(const void* lpBuf, UINT nCount)
{
    const BYTE* next = static_cast<const BYTE*>(lpBuf);
    for (UINT left = nCount; left > 0;) {
        const UINT chunk = left < kWriteChunk ? left : kWriteChunk;
        WriteChunk(m_hFile, m_strFileName, next, chunk);
        next += chunk;
        left -= chunk;
    }
}

void CFile::Close()
{
    BOOL ok = TRUE;
    if (m_hFile != INVALID_HANDLE_VALUE)
        ok = os().CloseHandle(m_hFile);
    // The handle is gone either way: the destructor must not close it a second time.
    m_hFile = INVALID_HANDLE_VALUE;
    if (!ok) {
        const LONG error = static_cast<LONG>(os().GetLastError());
        AfxThrowFileException(CFileException::OsErrorToException(error), error, m_strFileName);
    }
}

// The C++ exception paths the framework relies on, in a program linked as the installer is
// (its own start-up, the C++ runtime built for the 486: zarpo_link_like_product), run under
// Wine by test_exceptions.sh. One path per run, named on the command line:
//   caught    a CFileException pointer thrown three calls deep and caught by its type, the
//             destructors of the frames in between run innermost first
//   base      a CMemoryException caught as a CException pointer and recognised by dynamic_cast
//   rethrow   an exception caught, rethrown with "throw;" and caught again outside
//   handler   a CFileException leaving a dialog's command handler: the dialog procedure catches
//             it, the application object is given it, and the dialog goes on to its next command
//   uncaught  an exception nothing catches: the terminate handler ends the process (status 3)
// Exit status: 0 when the path behaved, 3 from the terminate handler, else the failed check's
// number.
#include <string.h>

#include "afx.h"

namespace {

const UINT IDD_PROBE = 100;

// The order in which things happened: one letter each.
char g_events[32];
void Note(char c)
{
    size_t n = strlen(g_events);
    if (n + 1 < sizeof g_events)
        g_events[n] = c;
}

struct Noted {
    char letter;
    ~Noted() { Note(letter); }
};

void Deepest()
{
    Noted c{'c'};
    AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, "data1.cab");
    Note('x');
}

void Middle()
{
    Noted b{'b'};
    Deepest();
    Note('x');
}

void Outer()
{
    Noted a{'a'};
    Middle();
    Note('x');
}

bool IsTheDiskFullError(const CFileException* e)
{
    return e->m_cause == CFileException::diskFull && e->m_lOsError == ERROR_DISK_FULL &&
           strcmp(e->m_strFileName, "data1.cab") == 0;
}

int Caught()
{
    try {
        Outer();
    } catch (CFileException* e) {
        const bool details = IsTheDiskFullError(e);
        e->Delete();
        if (strcmp(g_events, "cba") != 0)
            return 11;
        return details ? 0 : 12;
    }
    return 10;
}

int Base()
{
    try {
        AfxThrowMemoryException();
    } catch (CFileException* e) {
        e->Delete();
        return 21;
    } catch (CException* e) {
        const bool memory = dynamic_cast<CMemoryException*>(e) != nullptr;
        e->Delete();
        return memory ? 0 : 22;
    }
    return 20;
}

int Rethrow()
{
    int inner = 0;
    try {
        try {
            Outer();
        } catch (CException*) {
            ++inner;
            throw;
        }
    } catch (CFileException* e) {
        const bool details = IsTheDiskFullError(e);
        e->Delete();
        if (inner != 1 || strcmp(g_events, "cba") != 0)
            return 31;
        return details ? 0 : 32;
    }
    return 30;
}

// OK throws; Cancel, posted behind it, ends the dialog.
class ThrowingDialog : public CDialog {
public:
    ThrowingDialog() : CDialog(IDD_PROBE) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        os().PostMessageA(m_hWnd, WM_COMMAND, IDOK, 0);
        os().PostMessageA(m_hWnd, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
    void OnOK() override
    {
        Note('k');
        Outer();
    }
    void OnCancel() override
    {
        Note('n');
        CDialog::OnCancel();
    }
};

class ProbeApp : public CWinApp {
public:
    BOOL InitInstance() override;
    // In place of the message box: what the dialog procedure hands over, noted.
    LRESULT ProcessWndProcException(CException* e, const MSG*) override
    {
        CFileException* file = dynamic_cast<CFileException*>(e);
        Note(file && IsTheDiskFullError(file) ? 'p' : '?');
        return 0;
    }
    int result = 1;
};

ProbeApp theProbe;

int Handler()
{
    ThrowingDialog dlg;
    const INT_PTR ended = dlg.DoModal();
    if (ended != IDCANCEL)
        return 41;
    // OK, the unwinding of its three frames, the report, then Cancel.
    return strcmp(g_events, "kcbapn") == 0 ? 0 : 42;
}

BOOL ProbeApp::InitInstance()
{
    const char* path = m_lpCmdLine;
    if (strcmp(path, "caught") == 0)
        result = Caught();
    else if (strcmp(path, "base") == 0)
        result = Base();
    else if (strcmp(path, "rethrow") == 0)
        result = Rethrow();
    else if (strcmp(path, "handler") == 0)
        result = Handler();
    else if (strcmp(path, "uncaught") == 0) {
        Outer();
        result = 50;
    } else
        result = 2;
    return FALSE;
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
    SetOs(&RealOs());
    AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
    return theProbe.result;
}

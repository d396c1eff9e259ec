// The install run's driver: the body of the dialog's OK command.
#include "install/InstallRun.h"

#include "app/InstallDlg.h"

BYTE g_bInstallStarted = FALSE;
BYTE g_bInstallRunning = FALSE;

namespace {

// For as long as the run goes on, however it is left: the dialog takes no input (it still
// answers the messages the waits dispatch), a close is ignored, and the claim on the staging
// directory is held. Leaving the run gives all three back, so a dialog that stays up after a
// failure the framework reported can still be closed.
class CRunInProgress {
public:
    explicit CRunInProgress(CWnd& dialog) : m_dialog(dialog)
    {
        g_bInstallRunning = TRUE;
        m_dialog.EnableWindow(FALSE);
    }
    ~CRunInProgress()
    {
        ReleaseStagingDirectory();
        m_dialog.EnableWindow(TRUE);
        g_bInstallRunning = FALSE;
    }

private:
    CWnd& m_dialog;
};

} // namespace

void CInstallDlg::OnOK()
{
    // An OK command that arrives while (or after) the run is going does nothing at all.
    if (g_bInstallStarted)
        return;
    g_bInstallStarted = TRUE;

    {
        CRunInProgress run(*this);
        BYTE bManualExit = FALSE;
        char szPath[PATH_BUFFER_SIZE] = "";

        // Nothing is on disk before the staging directory is entered, so a failure up to there
        // closes at once; from the first payload file on, the sweep always follows.
        if (CheckEnvironment(szPath, bManualExit) && EnterStagingDirectory(szPath)) {
            if (ExtractPayload())
                RunSetupAndWait(szPath, bManualExit);
            RemoveStagedFiles(szPath);
        }
    }

    CDialog::OnOK();
}

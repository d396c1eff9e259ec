// The install run's driver: the run-once guard, the four ways a run ends, the order of the
// steps and the messages, all seen through the confirmation dialog run modally.
#include "InstallFixture.h"

#include <functional>

namespace installtest {
namespace {

// The payload files in the staging directory, in table order.
std::vector<std::string> StagedPayload(const SimOs& s)
{
    std::vector<std::string> staged;
    for (const std::string& name : PayloadNames())
        if (s.Exists(StagedPath(name)))
            staged.push_back(name);
    return staged;
}

class Driver : public InstallTest {
protected:
    // Nothing of a run to be seen: no message, no directory entered or made, no setup started.
    void ExpectNoStepRan()
    {
        EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
        EXPECT_EQ("C:\\", sim.CurrentDirectory()) << "expected no drive or directory entered";
        EXPECT_FALSE(sim.Exists(kTempDir)) << "expected no directory made";
        EXPECT_TRUE(sim.Launches().empty()) << "expected nothing started";
    }
};

// A dialog whose modal state can be looked at and set up directly.
class ProbeDialog : public CInstallDlg {
public:
    using CDialog::m_bContinueModal;
    using CDialog::m_nModalResult;
};

// --- the run-once guard ------------------------------------------------------------------------

TEST_F(Driver, OkArrivingDuringARunStartsNothingAndLeavesNoTrace)
{
    // A message box's own loop dispatches an OK command that queued up during the run. The
    // run stops at its first check, which a second run would repeat with its own message.
    sim.SetVersion(VER_PLATFORM_WIN32s, 3, 10);
    bool dispatched = false;
    sim.AnswerBoxesWith([&](const SimMessageBox&) {
        if (!dispatched) {
            dispatched = true;
            MSG msg = { m_dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0, 0, { 0, 0 } };
            ::DispatchMessageA(&msg);
        }
        return IDOK;
    });

    EXPECT_EQ(IDOK, RunDialogAndPressYes()) << "expected the first run to close the dialog with IDOK";
    ASSERT_TRUE(dispatched) << "expected the run to show a message box";
    EXPECT_EQ(std::vector<std::string>{ kRefused }, sim.MessageBoxTexts())
        << "expected only the first run's message";
    EXPECT_TRUE(sim.Launches().empty()) << "expected nothing started";
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected nothing left open: " << Join(sim.OpenHandleNames());
}

TEST_F(Driver, OkWithTheGuardSetNeitherRunsNorClosesTheDialog)
{
    g_bInstallStarted = TRUE;
    CInstallDlg dlg;
    theApp.m_pMainWnd = &dlg;
    sim.PostToDialogWhenIdle(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    bool upAfterOk = false;
    sim.OnIdle([&] { upAfterOk = ::IsWindow(sim.LastDialog()) != FALSE; });
    sim.PostToDialogWhenIdle(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));

    EXPECT_EQ(IDCANCEL, dlg.DoModal()) << "expected only the later Cancel to end the dialog";
    EXPECT_TRUE(upAfterOk) << "expected the dialog still up after the ignored OK command";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
    ExpectNoStepRan();
}

TEST_F(Driver, OkWithTheGuardSetDoesNothingAndKeepsTheModalState)
{
    ProbeDialog dlg;
    theApp.m_pMainWnd = &dlg;
    g_bInstallStarted = TRUE;
    dlg.m_bContinueModal = TRUE;
    dlg.m_nModalResult = -1;
    sim.ClearLog();

    dlg.OnOK();

    ExpectNoStepRan();
    EXPECT_TRUE(dlg.m_bContinueModal) << "expected the dialog to stay modal";
    EXPECT_EQ(-1, dlg.m_nModalResult) << "expected no modal result to be set";
    EXPECT_TRUE(g_bInstallStarted) << "expected the guard to stay set";
}

TEST_F(Driver, TheGuardIsSetBeforeTheFirstStep)
{
    // A version query that fails lets a box show while the first step is under way.
    sim.Fail("GetVersionExA");
    BYTE guardDuringStep = 0;
    sim.AnswerBoxesWith([&](const SimMessageBox&) {
        guardDuringStep = g_bInstallStarted;
        return IDNO;
    });
    EXPECT_EQ(IDOK, RunDialogAndPressYes()) << "expected a No answer to close with IDOK";
    EXPECT_TRUE(guardDuringStep) << "expected g_bInstallStarted set while CheckEnvironment runs";
    EXPECT_TRUE(g_bInstallStarted) << "expected the guard to stay set after the run";
}

// --- the endings --------------------------------------------------------------------------------

struct Ending {
    const char* name;
    std::function<void(SimOs&)> arrange;
    std::vector<std::string> messages;   // in order
    bool sweep;                          // RemoveStagedFiles ran
    bool tempAfter;                      // C:\WINDOWS\TEMP is a directory afterwards
    bool stagingAfter;                   // the staging directory exists afterwards
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

void Ends(SimOs& sim) { sim.SetProgram("setup.exe", SimProgram().Runs(0)); }
void Windows98(SimOs& sim) { sim.SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10); }

const Ending kEndings[] = {
    { "Win32sRefused", [](SimOs& s) { s.SetVersion(VER_PLATFORM_WIN32s, 3, 10); },
      { kRefused }, false, false, false },
    { "Nt351Refused", [](SimOs& s) { s.SetVersion(VER_PLATFORM_WIN32_NT, 3, 51); },
      { kRefused }, false, false, false },
    { "VersionUnknownAnsweredNo", [](SimOs& s) { s.Fail("GetVersionExA"); s.AnswerNextBox(IDNO); },
      { kVersionQuestion }, false, false, false },
    { "NoWindowsDirectory", [](SimOs& s) { s.Fail("GetWindowsDirectoryA"); },
      { kNoWindowsDir }, false, false, false },
    { "UncWindowsDirectory", [](SimOs& s) { s.SetWindowsDirectory("\\\\server\\share\\windows"); },
      { kUnc }, false, false, false },
    { "DriveChangeFails", [](SimOs& s) { s.Fail("SetCurrentDirectoryA").When("C:"); },
      { kNoDrive }, false, false, false },
    { "TooLittleSpace", [](SimOs& s) { s.SetDiskFree('C', 1, 1, 2999999, 3000000); },
      { kNoSpace }, false, false, false },
    { "TempCannotBeMade", [](SimOs& s) { s.Fail("CreateDirectoryA").When(kTempDir); },
      { kNoChdir }, false, false, false },
    { "TempIsAFile", [](SimOs& s) { s.PutFile(kTempDir, "not a directory"); },
      { kNoChdir }, false, false, false },
    { "StagingCannotBeMade", [](SimOs& s) { s.Fail("MakePrivateDirectory").When(kStagingDir); },
      { kNoChdir }, false, true, false },
    { "StagingCannotBeMadeWindows98", [](SimOs& s) { Windows98(s); s.Fail("CreateDirectoryA").When(kStagingDir); },
      { kNoChdir }, false, true, false },
    // A staging directory that was there before the run and holds more than payload names.
    { "ForeignLeftover", [](SimOs& s) { s.PutFile(StagedPath("version.dll"), "planted"); },
      { kNoChdir }, false, true, true },
    // Only payload names: an earlier run's, removed and made afresh.
    { "EarlierRunsLeftover", [](SimOs& s) { Ends(s); s.PutFile(StagedPath("setup.ini"), "old"); },
      {}, true, true, false },
    { "StagingCannotBeEntered", [](SimOs& s) { s.Fail("SetCurrentDirectoryA").When(kStagingDir); },
      { kNoChdir }, false, true, false },
    // The names after the missing one were never written: nothing stays, so no warning.
    { "ResourceMissing", [](SimOs& s) { s.RemoveResource("BINARY", 205); },
      { kNoFind }, true, true, false },
    // The leftover cannot go while a file in it is in use.
    { "LeftoverFileHeldOpen",
      [](SimOs& s) { s.PutFile(StagedPath("setup.ini"), "old"); s.HoldOpen(StagedPath("setup.ini")); },
      { kNoChdir }, false, true, true },
    { "PayloadFileHeldOpenWindows98",
      [](SimOs& s) { Windows98(s); s.PutFile(StagedPath("setup.ini"), "old"); s.HoldOpen(StagedPath("setup.ini")); },
      { kNoCreate, kSweepWarning }, true, true, true },
    { "DiskFullDuringExtraction", [](SimOs& s) { s.SetCapacity('C', 1024 * 1024); },
      { kNoCreate }, true, true, false },
    { "FullRunAutomatic", Ends, {}, true, true, false },
    { "FullRunWindows98", [](SimOs& s) { Ends(s); s.SetVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10); },
      {}, true, true, false },
    { "FullRunNt4ManualExit", [](SimOs& s) { Ends(s); s.SetVersion(VER_PLATFORM_WIN32_NT, 4, 0); },
      { kManualExit }, true, true, false },
    { "FullRunVersionUnknownAnsweredYes",
      [](SimOs& s) { Ends(s); s.Fail("GetVersionExA"); s.AnswerNextBox(IDYES); },
      { kVersionQuestion, kManualExit }, true, true, false },
};

class DriverEnding : public InstallTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(DriverEnding, ShowsItsMessagesInOrderSweepsOrNotAndClosesWithIdok)
{
    const Ending& c = GetParam();
    c.arrange(sim);
    // What was staged when each box came up that the script does not answer.
    std::vector<std::pair<std::string, size_t>> stagedAtBox;
    sim.AnswerBoxesWith([&](const SimMessageBox& box) {
        stagedAtBox.emplace_back(box.text, StagedPayload(sim).size());
        return IDOK;
    });

    EXPECT_EQ(IDOK, RunDialogAndPressYes()) << "expected the run to close the dialog with IDOK";
    EXPECT_EQ(c.messages, sim.MessageBoxTexts())
        << "expected the messages:\n" << Join(c.messages) << "got:\n" << Join(sim.MessageBoxTexts());
    ExpectBoxConvention(m_dialog);

    // The sweep leaves only what it could not remove: here a file another program holds.
    const std::vector<std::string> left = StagedPayload(sim);
    if (c.sweep) {
        EXPECT_EQ(c.stagingAfter ? std::vector<std::string>{ "setup.ini" } : std::vector<std::string>{}, left)
            << "expected the sweep to remove every payload file it could";
    } else {
        EXPECT_EQ(0, WriteOpens()) << "expected nothing written before a failure this early";
    }
    EXPECT_EQ(c.tempAfter, sim.IsDir(kTempDir)) << "expected TEMP " << (c.tempAfter ? "to be" : "not to be") << " a directory";
    EXPECT_EQ(c.stagingAfter, sim.Exists(kStagingDir))
        << "expected the staging directory " << (c.stagingAfter ? "to stay" : "not to be there");
    EXPECT_EQ(0, sim.OpenHandleCount()) << "expected every handle closed at the end of the run";

    // A step's message comes while its files are still staged; the sweep's warning once the
    // sweep is over.
    for (const auto& box : stagedAtBox) {
        if (box.first == kSweepWarning) {
            EXPECT_EQ(left.size(), box.second) << "expected the warning after the whole sweep";
        } else if (c.sweep && box.first != kVersionQuestion) {
            EXPECT_GT(box.second, left.size()) << "expected \"" << box.first << "\" before the sweep";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, DriverEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// --- the full run in detail ----------------------------------------------------------------------

TEST_F(Driver, FullRunStagesLaunchesFromTheStagingDirectoryAndSweepsIt)
{
    sim.SetProgram("setup.exe", SimProgram().Runs(500));
    std::vector<std::string> stagedWhileSetupRan;
    bool setupRunning = false;
    sim.At(250, [&] {
        stagedWhileSetupRan = StagedPayload(sim);
        setupRunning = sim.PidOf("setup.exe") != 0 && sim.Running(sim.PidOf("setup.exe"));
    });

    EXPECT_EQ(IDOK, RunDialogAndPressYes()) << "expected the full run to close the dialog with IDOK";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());

    ASSERT_TRUE(setupRunning) << "expected SETUP.EXE started and running\n" << sim.LogText();
    const SimProcess& setup = sim.Process(sim.PidOf("setup.exe"));
    EXPECT_EQ(StagedPath("setup.exe"), setup.imagePath) << "expected the setup.exe written started by its full path";
    EXPECT_EQ("\"" + StagedPath("SETUP.EXE") + "\"", setup.commandLine) << "expected setup told its own path, quoted";
    EXPECT_EQ(kStagingDir, setup.currentDirectory) << "expected setup started in the staging directory";
    EXPECT_EQ(PayloadNames(), stagedWhileSetupRan) << "expected all fifteen files staged while setup ran";

    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected ZARPO gone";
    ASSERT_TRUE(sim.IsDir(kTempDir)) << "expected TEMP kept although this run made it";
    EXPECT_TRUE(sim.List(kTempDir).empty()) << "expected TEMP left empty";
    EXPECT_EQ(kTempDir, sim.CurrentDirectory()) << "expected TEMP current after the sweep";
}

TEST_F(Driver, ManualExitSweepsOnlyAfterTheUserDismissedThePrompt)
{
    sim.SetProgram("setup.exe", SimProgram().Runs(0));
    sim.SetVersion(VER_PLATFORM_WIN32_NT, 4, 0);
    bool filesThereAtPrompt = false;
    sim.AnswerBoxesWith([&](const SimMessageBox&) {
        filesThereAtPrompt = sim.List(kStagingDir).size() == static_cast<size_t>(PAYLOAD_COUNT);
        return IDOK;
    });

    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_EQ(std::vector<std::string>{ kManualExit }, sim.MessageBoxTexts()) << "expected the NT4 prompt only";
    EXPECT_TRUE(filesThereAtPrompt) << "expected all fifteen files still staged while the prompt is up";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory removed";
}

// A process list that stays unreadable: the run cannot tell when the engine is done, so it asks,
// and sweeps only after the answer.
TEST_F(Driver, UnreadableProcessListSweepsOnlyAfterTheUserDismissedThePrompt)
{
    sim.SetProgram("setup.exe", SimProgram().Runs(0));
    sim.Fail("CreateToolhelp32Snapshot").Error(ERROR_NOT_ENOUGH_MEMORY);
    bool filesThereAtPrompt = false;
    sim.AnswerBoxesWith([&](const SimMessageBox&) {
        filesThereAtPrompt = sim.List(kStagingDir).size() == static_cast<size_t>(PAYLOAD_COUNT);
        return IDOK;
    });

    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_EQ(std::vector<std::string>{ kManualExit }, sim.MessageBoxTexts()) << "expected the prompt only";
    EXPECT_TRUE(filesThereAtPrompt) << "expected all fifteen files still staged while the prompt is up";
    EXPECT_FALSE(sim.Exists(kStagingDir)) << "expected the staging directory swept after the prompt";
}

TEST_F(Driver, OnWindows98ExistingStagingDirectoryIsReusedAndItsOtherFilesSurvive)
{
    Windows98(sim);
    sim.SetProgram("setup.exe", SimProgram().Runs(0));
    sim.PutFile(StagedPath("notes.txt"), "left by the user");
    sim.PutFile(StagedPath("setup.ini"), std::string(5000, 'Z'));   // an earlier run's copy

    EXPECT_EQ(IDOK, RunDialogAndPressYes());
    EXPECT_EQ(std::vector<std::string>{ kSweepWarning }, sim.MessageBoxTexts())
        << "expected the warning for the directory that could not be removed";
    ASSERT_TRUE(sim.IsFile(StagedPath("notes.txt"))) << "expected the foreign file to survive";
    EXPECT_EQ("left by the user", sim.ReadFile(StagedPath("notes.txt"))) << "expected the foreign file untouched";
    EXPECT_EQ(std::vector<std::string>{ "notes.txt" }, sim.List(kStagingDir))
        << "expected only the foreign file left in the staging directory";
}

}  // namespace
}  // namespace installtest

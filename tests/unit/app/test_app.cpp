// The application shell: the title and help file taken from the module path, the start-up that
// shows the confirmation dialog as the main window and ends without a message loop, and the
// dialog's keys, icon, painting and help. The dialog is the real one, made by the real USER32.
#include "sim/SimOs.h"

#include "app/InstallApp.h"
#include "app/InstallDlg.h"
#include "install/InstallRun.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kRefused = "Zarpo OGL requires Windows 95/NT4.0 or later.";

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text.empty() ? "  (none)\n" : text;
}

// A thread message posted now, which any message loop would take off the queue.
class PostedBefore {
public:
    PostedBefore() { ::PostMessageA(nullptr, kMarker, 0, 0); }
    bool StillQueued() const
    {
        MSG msg;
        return ::PeekMessageA(&msg, nullptr, kMarker, kMarker, PM_REMOVE) != FALSE;
    }

private:
    static constexpr UINT kMarker = WM_APP + 11;
};

// The application object as it is when the process starts: no title, no main window. The
// dialog and the icon are the real ones, linked into this program.
class Shell : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        g_bInstallStarted = 0;
        g_bEngineGone = 0;
        theApp.m_pMainWnd = nullptr;
        theApp.m_pszAppName = nullptr;
        theApp.m_dwPromptContext = 0;
        AfxSetResourceHandle(nullptr);
    }

    void TearDown() override
    {
        theApp.m_pMainWnd = nullptr;
        SimTest::TearDown();
    }

    int RunProgram(HINSTANCE instance = nullptr)
    {
        char commandLine[] = "";
        return AfxWinMain(instance ? instance : sim.Module(), nullptr, commandLine, SW_SHOWNORMAL);
    }

    // An OnIdle step that runs while the dialog is up; the dialog's handle is in m_dialog.
    void WhileUp(std::function<void()> step)
    {
        sim.OnIdle([this, step] {
            m_dialog = sim.LastDialog();
            ASSERT_TRUE(::IsWindow(m_dialog)) << "expected the dialog to be up";
            step();
        });
    }

    void ThenCancel() { sim.PostToDialogWhenIdle(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)); }

    // The icon the program's resources give for IDR_MAINFRAME (a shared icon: one handle).
    HICON ApplicationIcon() const { return ::LoadIconA(sim.Module(), MAKEINTRESOURCEA(IDR_MAINFRAME)); }

    // Nothing was asked, shown, made or written.
    void ExpectNoTrace()
    {
        EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
        EXPECT_TRUE(sim.FileOpens().empty()) << "expected no file opened";
        EXPECT_EQ(0, sim.Count("CreateDirectoryA")) << "expected no directory made";
        EXPECT_EQ(0, sim.Count("DeleteFileA")) << "expected nothing removed";
        EXPECT_EQ(0, sim.Count("GetWindowsDirectoryA")) << "expected no install step";
        EXPECT_EQ(std::vector<std::string>{ "WINDOWS" }, sim.List("C:\\")) << "expected the disk unchanged";
    }

    HWND m_dialog = nullptr;
};

// A module of the system without the program's resources: the dialog's template is missing.
HINSTANCE ModuleWithoutResources()
{
    return ::GetModuleHandleA("KERNEL32");
}

// The quit message the end of the main window leaves, taken off the queue; false if none.
bool TakeQuitMessage()
{
    MSG msg;
    return ::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

// --- title and help file -----------------------------------------------------------------------

struct TitleCase {
    const char* path;
    const char* title;
    const char* helpFile;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.path; }

const TitleCase kTitles[] = {
    { "C:\\Games\\Zarpo OGL Install.EXE", "Zarpo OGL Install", "C:\\Games\\Zarpo OGL Install.HLP" },
    { "C:\\x\\Other.Name.v2.exe", "Other.Name.v2", "C:\\x\\Other.Name.v2.HLP" },
    { "C:/Games/Forward.exe", "Forward", "C:/Games/Forward.HLP" },
    { "C:\\Games/Mixed\\Sep/Last.exe", "Last", "C:\\Games/Mixed\\Sep/Last.HLP" },
    { "C:Relative.exe", "Relative", "C:Relative.HLP" },
    { "C:\\Games\\NoDot", "NoDot", "C:\\Games\\NoDot.HLP" },
    { "C:\\Dir.d\\NoDot", "NoDot", "C:\\Dir.d\\NoDot.HLP" },
    { "C:\\Dir.d\\Sub.x\\Name.exe", "Name", "C:\\Dir.d\\Sub.x\\Name.HLP" },
    { "C:/Dir.d/NoDot", "NoDot", "C:/Dir.d/NoDot.HLP" },
    { "C:\\Games\\Trailing.", "Trailing", "C:\\Games\\Trailing.HLP" },
};

class ShellTitle : public Shell, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(ShellTitle, IsTheModuleBaseNameLessItsExtension)
{
    const TitleCase& c = GetParam();
    sim.SetModulePath(c.path);
    theApp.SetCurrentHandles(sim.Module());

    ASSERT_NE(nullptr, theApp.m_pszAppName) << "expected a title";
    EXPECT_STREQ(c.title, theApp.m_pszAppName) << "expected the title of " << c.path;
    ASSERT_NE(nullptr, theApp.m_pszHelpFilePath) << "expected a help-file path";
    EXPECT_STREQ(c.helpFile, theApp.m_pszHelpFilePath) << "expected the help file beside " << c.path;
    EXPECT_EQ(sim.Module(), AfxGetResourceHandle()) << "expected the executable to give the resources";

    AfxMessageBox("x");
    ASSERT_EQ(1u, sim.MessageBoxes().size());
    EXPECT_EQ(std::optional<std::string>(c.title), sim.MessageBoxes()[0].caption) << "expected the title as caption";
}

INSTANTIATE_TEST_SUITE_P(Titles, ShellTitle, ::testing::ValuesIn(kTitles));

// --- start-up and end ----------------------------------------------------------------------------

TEST_F(Shell, StartUpShowsTheDialogAsMainWindowAndEndsWithoutAMessageLoop)
{
    sim.SetErrorMode(SEM_NOGPFAULTERRORBOX);
    sim.ClearLog();
    CWnd* mainWhileUp = nullptr;
    HWND mainHandleWhileUp = nullptr;
    bool visibleWhileUp = false;
    HWND ownerWhileUp = nullptr;
    char caption[64] = "";
    char text[128] = "";
    WhileUp([&] {
        mainWhileUp = theApp.m_pMainWnd;
        mainHandleWhileUp = mainWhileUp ? mainWhileUp->m_hWnd : nullptr;
        visibleWhileUp = ::IsWindowVisible(m_dialog) != FALSE;
        ownerWhileUp = ::GetWindow(m_dialog, GW_OWNER);
        ::GetWindowTextA(m_dialog, caption, sizeof caption);
        ::GetDlgItemTextA(m_dialog, IDC_STATIC, text, sizeof text);
    });
    ThenCancel();

    EXPECT_EQ(0, RunProgram()) << "expected exit status 0";

    EXPECT_EQ(static_cast<UINT>(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), sim.ErrorMode())
        << "expected 0x8001 added to the error mode already set";
    EXPECT_STREQ("Zarpo OGL Install", caption) << "expected dialog 102 of the executable";
    EXPECT_STREQ("This will install Zarpo OGL Trial Version.  Do you wish to continue?", text);
    EXPECT_EQ(nullptr, ownerWhileUp) << "expected a dialog without a parent";
    EXPECT_NE(nullptr, mainWhileUp) << "expected the dialog to be the main window while up";
    EXPECT_EQ(m_dialog, mainHandleWhileUp) << "expected the main window to be the dialog";
    EXPECT_TRUE(visibleWhileUp) << "expected the dialog shown";
    EXPECT_EQ(nullptr, theApp.m_pMainWnd) << "expected the main-window reference cleared";
    EXPECT_FALSE(::IsWindow(m_dialog)) << "expected the dialog destroyed";
    EXPECT_TRUE(TakeQuitMessage()) << "expected the quit message left unread: no message loop ran";
    ExpectNoTrace();
}

TEST_F(Shell, InitInstanceReturnsFalseAfterTheDialog)
{
    theApp.SetCurrentHandles(sim.Module());
    ThenCancel();
    EXPECT_FALSE(theApp.InitInstance()) << "expected InitInstance to return FALSE";
    EXPECT_EQ(nullptr, theApp.m_pMainWnd) << "expected no main window afterwards";
    TakeQuitMessage();
}

TEST_F(Shell, TheApplicationIconIsTheDialogsBigAndSmallIcon)
{
    HICON big = nullptr;
    HICON small = nullptr;
    WhileUp([&] {
        big = reinterpret_cast<HICON>(::SendMessageA(m_dialog, WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(::SendMessageA(m_dialog, WM_GETICON, ICON_SMALL, 0));
    });
    ThenCancel();
    EXPECT_EQ(0, RunProgram());
    ASSERT_NE(nullptr, ApplicationIcon());
    EXPECT_EQ(ApplicationIcon(), big) << "expected icon 128 as the big icon";
    EXPECT_EQ(ApplicationIcon(), small) << "expected icon 128 as the small icon";
}

TEST_F(Shell, DialogIsCentredInTheWorkAreaWithTheFocusOnYes)
{
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    RECT whileUp{};
    int focusId = 0;
    WhileUp([&] {
        ::GetWindowRect(m_dialog, &whileUp);
        focusId = ::GetDlgCtrlID(::GetFocus());
    });
    ThenCancel();

    EXPECT_EQ(0, RunProgram());
    const int width = whileUp.right - whileUp.left;
    const int height = whileUp.bottom - whileUp.top;
    EXPECT_EQ((work.left + work.right) / 2 - width / 2, whileUp.left)
        << "expected the dialog's left edge at the work area's centre less half its width";
    EXPECT_EQ((work.top + work.bottom) / 2 - height / 2, whileUp.top)
        << "expected the dialog's top edge at the work area's centre less half its height";
    EXPECT_EQ(IDOK, focusId) << "expected the focus on \"&Yes\"";
}

struct Dismissal {
    const char* name;
    UINT message;   // 0: the key in wParam, pressed
    WPARAM wParam;
};

void PrintTo(const Dismissal& c, std::ostream* os) { *os << c.name; }

const Dismissal kDismissals[] = {
    { "NoButton", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED) },
    { "Escape", 0, VK_ESCAPE },
    { "N", 0, 'N' },
    { "CloseBox", WM_SYSCOMMAND, SC_CLOSE },
    { "Close", WM_CLOSE, 0 },
};

class ShellDismissed : public Shell, public ::testing::WithParamInterface<Dismissal> {};

TEST_P(ShellDismissed, EndsTheProgramWithNothingDone)
{
    const Dismissal& c = GetParam();
    if (c.message)
        sim.PostToDialogWhenIdle(c.message, c.wParam);
    else
        sim.PressKeyWhenIdle(static_cast<UINT>(c.wParam));
    EXPECT_EQ(0, RunProgram()) << "expected the program to end with status 0";
    EXPECT_FALSE(::IsWindow(sim.LastDialog())) << "expected the dialog gone";
    EXPECT_EQ(nullptr, theApp.m_pMainWnd) << "expected no main window left";
    ExpectNoTrace();
    TakeQuitMessage();
}

INSTANTIATE_TEST_SUITE_P(Dismissals, ShellDismissed, ::testing::ValuesIn(kDismissals),
                         [](const ::testing::TestParamInfo<Dismissal>& i) { return std::string(i.param.name); });

// Enter and Y press "&Yes": the install run starts (here it stops at once, on a system it
// refuses), with the dialog disabled while it runs, and the run closes the dialog.
TEST_F(Shell, EnterOrYPressesYesAndTheRunEndsTheProgram)
{
    for (UINT key : { static_cast<UINT>(VK_RETURN), static_cast<UINT>('Y') }) {
        ScopedSim s;
        g_bInstallStarted = 0;
        s.SetVersion(VER_PLATFORM_WIN32s, 3, 10);
        bool enabledDuringTheRun = true;
        HWND dialog = nullptr;
        s.AnswerBoxesWith([&](const SimMessageBox&) {
            dialog = s.LastDialog();
            enabledDuringTheRun = ::IsWindowEnabled(dialog) != FALSE;
            return IDOK;
        });
        s.PressKeyWhenIdle(key);
        char commandLine[] = "";
        EXPECT_EQ(0, AfxWinMain(s.Module(), nullptr, commandLine, SW_SHOWNORMAL)) << "key 0x" << std::hex << key;
        EXPECT_EQ(std::vector<std::string>{ kRefused }, s.MessageBoxTexts()) << "expected the install run to start";
        ASSERT_EQ(1u, s.MessageBoxes().size());
        EXPECT_EQ(dialog, s.MessageBoxes()[0].owner) << "expected the box owned by the dialog";
        EXPECT_FALSE(enabledDuringTheRun) << "expected the dialog disabled while the run goes on";
        EXPECT_EQ(std::optional<std::string>("Zarpo OGL Install"), s.MessageBoxes()[0].caption)
            << "expected the delivered name as caption";
        EXPECT_FALSE(::IsWindow(dialog)) << "expected the dialog closed by the run";
        TakeQuitMessage();
    }
}

TEST_F(Shell, MissingDialogTemplateEndsTheProgramWithNothingShown)
{
    ASSERT_EQ(nullptr, ::FindResourceA(ModuleWithoutResources(), MAKEINTRESOURCEA(IDD_INSTALL_DIALOG), RT_DIALOG));
    const PostedBefore before;
    EXPECT_EQ(0, RunProgram(ModuleWithoutResources())) << "expected the program to end with status 0";
    EXPECT_EQ(nullptr, sim.LastDialog()) << "expected no dialog made";
    EXPECT_TRUE(before.StillQueued()) << "expected no message loop";
    EXPECT_EQ(nullptr, theApp.m_pMainWnd) << "expected no reference to the dialog left after InitInstance";
    ExpectNoTrace();
}

TEST_F(Shell, MissingDialogTemplateMakesDoModalReturnMinusOne)
{
    theApp.SetCurrentHandles(sim.Module());
    AfxSetResourceHandle(ModuleWithoutResources());
    {
        CInstallDlg dlg;
        theApp.m_pMainWnd = &dlg;
        EXPECT_EQ(-1, dlg.DoModal()) << "expected -1 for a dialog that cannot be created";
    }
    EXPECT_EQ(nullptr, theApp.m_pMainWnd) << "expected the reference to the destroyed dialog object cleared";
    EXPECT_FALSE(theApp.InitInstance()) << "expected InitInstance to return FALSE";
    EXPECT_EQ(nullptr, theApp.m_pMainWnd) << "expected no main window after InitInstance";
    EXPECT_EQ(nullptr, sim.LastDialog()) << "expected no dialog made";
}

// --- painting and the drag icon ------------------------------------------------------------------

struct IconCase {
    int clientWidth, clientHeight;
    int cxIcon, cyIcon;
    int x, y;
};

void PrintTo(const IconCase& c, std::ostream* os)
{
    *os << "client " << c.clientWidth << "x" << c.clientHeight << ", icon " << c.cxIcon << "x" << c.cyIcon;
}

const IconCase kIcons[] = {
    { 36, 36, 32, 32, 2, 2 },
    { 0, 0, 32, 32, -15, -15 },      // -31 / 2 truncated toward zero
    { 2, 12, 32, 32, -14, -9 },      // -29 / 2 and -19 / 2
    { 37, 20, 32, 32, 3, -5 },
    { 213, 86, 32, 32, 91, 27 },
    { 36, 40, 31, 17, 3, 12 },       // odd icon sizes
    { 1, 1, 1, 1, 0, 0 },
};

class ShellPaint : public Shell, public ::testing::WithParamInterface<IconCase> {};

TEST_P(ShellPaint, TheMinimisedDialogsIconSitsAtTheCentre)
{
    const IconCase& c = GetParam();
    const RECT client{ 0, 0, c.clientWidth, c.clientHeight };
    const POINT pt = CInstallDlg::IconPosition(client, c.cxIcon, c.cyIcon);
    EXPECT_EQ(c.x, pt.x) << "expected x = (width - cxIcon + 1) / 2, truncated toward zero";
    EXPECT_EQ(c.y, pt.y) << "expected y = (height - cyIcon + 1) / 2, truncated toward zero";
}

INSTANTIATE_TEST_SUITE_P(Icons, ShellPaint, ::testing::ValuesIn(kIcons));

// The dialog paints itself only while minimised; otherwise the dialog manager paints it.
TEST_F(Shell, OnlyTheMinimisedDialogPaintsItself)
{
    INT_PTR shown = -1;
    INT_PTR minimised = -1;
    bool iconic = false;
    WhileUp([&] {
        ::InvalidateRect(m_dialog, nullptr, TRUE);
        shown = AfxDlgProc(m_dialog, WM_PAINT, 0, 0);
        ::ShowWindow(m_dialog, SW_MINIMIZE);
        iconic = ::IsIconic(m_dialog) != FALSE;
        ::InvalidateRect(m_dialog, nullptr, TRUE);
        minimised = AfxDlgProc(m_dialog, WM_PAINT, 0, 0);
        ::ShowWindow(m_dialog, SW_RESTORE);
    });
    ThenCancel();
    EXPECT_EQ(0, RunProgram());
    EXPECT_EQ(FALSE, shown) << "expected the dialog procedure to leave WM_PAINT to the default";
    ASSERT_TRUE(iconic) << "expected the dialog minimised";
    EXPECT_EQ(TRUE, minimised) << "expected the minimised dialog to paint its icon itself";
}

TEST_F(Shell, DragIconIsTheApplicationIcon)
{
    LRESULT dragIcon = 0;
    WhileUp([&] { dragIcon = ::SendMessageA(m_dialog, WM_QUERYDRAGICON, 0, 0); });
    ThenCancel();
    EXPECT_EQ(0, RunProgram());
    EXPECT_EQ(reinterpret_cast<LRESULT>(ApplicationIcon()), dragIcon) << "expected icon 128";
}

// --- help ----------------------------------------------------------------------------------------

struct HelpKey {
    const char* name;
    int modifier;   // 0: none
    bool helps;
};

void PrintTo(const HelpKey& c, std::ostream* os) { *os << c.name; }

const HelpKey kHelpKeys[] = {
    { "F1", 0, true },
    { "ShiftF1", VK_SHIFT, false },
    { "CtrlF1", VK_CONTROL, false },
    { "AltF1", VK_MENU, false },
};

class ShellHelp : public Shell, public ::testing::WithParamInterface<HelpKey> {};

TEST_P(ShellHelp, F1AsksTheHelpEngineForTheDialogsContext)
{
    const HelpKey& c = GetParam();
    sim.SetModulePath("C:\\Program Files\\Zarpo\\Zarpo OGL Install.EXE");
    SimHeldKey held(c.modifier);
    WhileUp([] {});
    sim.PressKeyWhenIdle(VK_F1);
    ThenCancel();

    EXPECT_EQ(0, RunProgram());
    if (!c.helps) {
        EXPECT_TRUE(sim.HelpCalls().empty()) << "expected no help with a modifier held";
        return;
    }
    ASSERT_EQ(1u, sim.HelpCalls().size()) << "expected one WinHelpA call";
    const SimHelpCall& help = sim.HelpCalls()[0];
    EXPECT_EQ(m_dialog, help.wnd) << "expected the dialog as the help window's owner";
    EXPECT_EQ(std::optional<std::string>("C:\\Program Files\\Zarpo\\Zarpo OGL Install.HLP"), help.file)
        << "expected the executable's path with .HLP for its extension";
    EXPECT_EQ(static_cast<UINT>(HELP_CONTEXT), help.command) << "expected HELP_CONTEXT";
    EXPECT_EQ(0x20066u, help.data) << "expected the context HID_BASE_RESOURCE + 102";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "expected no message; got:\n" << Join(sim.MessageBoxTexts());
}

INSTANTIATE_TEST_SUITE_P(Keys, ShellHelp, ::testing::ValuesIn(kHelpKeys),
                         [](const ::testing::TestParamInfo<HelpKey>& i) { return std::string(i.param.name); });

TEST_F(Shell, HelpThatCannotStartIsReportedAndTheDialogKeepsWorking)
{
    sim.SetWinHelpResult(FALSE);
    bool upAfterFirst = false;
    WhileUp([] {});
    sim.PressKeyWhenIdle(VK_F1);
    WhileUp([&] { upAfterFirst = true; });
    sim.PressKeyWhenIdle(VK_F1);
    ThenCancel();

    EXPECT_EQ(0, RunProgram());
    EXPECT_TRUE(upAfterFirst) << "expected the dialog still up after the failed help";
    EXPECT_EQ(2u, sim.HelpCalls().size()) << "expected the second F1 to ask again";
    EXPECT_EQ((std::vector<std::string>{ "Failed to launch help.", "Failed to launch help." }), sim.MessageBoxTexts())
        << "expected the framework's message for each failure";
    for (const SimMessageBox& box : sim.MessageBoxes()) {
        EXPECT_EQ(m_dialog, box.owner) << "expected the box owned by the dialog";
        EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), box.type) << "expected MB_OK with the exclamation icon";
        EXPECT_EQ(std::optional<std::string>("Zarpo OGL Install"), box.caption) << "expected the title as caption";
    }
    EXPECT_EQ(0, sim.Count("GetWindowsDirectoryA")) << "expected no install run";
}

}  // namespace

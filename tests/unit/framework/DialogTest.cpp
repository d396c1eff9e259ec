// CDialog run modally against the real USER32, on the application's own template (dialog 102,
// linked into this program): creation, the keys and commands that end it, centring and focus,
// message-map routing to overrides and on to the application, F1 help, a disabled parent, and
// exceptions that leave a handler. The user's input is posted as Wine's own tests post it.
#include "framework/FrameworkTest.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr UINT kTemplate = 102;     // "Zarpo OGL Install": "&Yes" (IDOK) and "&No" (IDCANCEL)
constexpr UINT kEnd42 = 0x7201;     // a command of the dialog's own map: ends it with 42
constexpr UINT kUnhandled = 0x7301; // nobody's command

class TestDialog : public CDialog {
public:
    explicit TestDialog(UINT id = kTemplate) : CDialog(id) {}

    BOOL OnInitDialog() override
    {
        events.push_back("init");
        ::GetWindowRect(m_hWnd, &rectAtInit);
        return CDialog::OnInitDialog();
    }
    void OnOK() override
    {
        events.push_back("OnOK");
        if (okAction)
            okAction();
        else
            CDialog::OnOK();
    }
    void OnCancel() override
    {
        events.push_back("OnCancel");
        CDialog::OnCancel();
    }
    void OnEnd42() { EndDialog(42); }

    std::vector<std::string> events;
    std::function<void()> okAction;
    RECT rectAtInit{};

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
    ON_COMMAND(kEnd42, OnEnd42)
END_MESSAGE_MAP()

using DialogTest = FrameworkTest;

TEST_F(DialogTest, AMissingTemplateGivesMinusOneAndShowsNothing)
{
    TestDialog dlg(103);
    EXPECT_EQ(-1, dlg.DoModal());
    EXPECT_TRUE(dlg.events.empty()) << "OnInitDialog never ran";
    EXPECT_EQ(nullptr, sim.LastDialog()) << "no window was made";
    EXPECT_EQ(nullptr, dlg.m_hWnd);
    EXPECT_TRUE(sim.MessageBoxes().empty());
}

TEST_F(DialogTest, DoModalReturnsTheCodeTheUsersChoiceGaveEndDialog)
{
    struct Case { const char* what; std::function<void(SimOs&)> act; INT_PTR result; const char* handler; } cases[] = {
        {"the IDOK command", [](SimOs& s) { s.PostToDialogWhenIdle(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)); }, IDOK, "OnOK"},
        {"the IDCANCEL command", [](SimOs& s) { s.PostToDialogWhenIdle(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)); }, IDCANCEL, "OnCancel"},
        {"Enter", [](SimOs& s) { s.PressKeyWhenIdle(VK_RETURN); }, IDOK, "OnOK"},
        {"Esc", [](SimOs& s) { s.PressKeyWhenIdle(VK_ESCAPE); }, IDCANCEL, "OnCancel"},
        {"Y, the mnemonic of &Yes", [](SimOs& s) { s.PressKeyWhenIdle('Y'); }, IDOK, "OnOK"},
        {"N, the mnemonic of &No", [](SimOs& s) { s.PressKeyWhenIdle('N'); }, IDCANCEL, "OnCancel"},
        {"WM_CLOSE", [](SimOs& s) { s.PostToDialogWhenIdle(WM_CLOSE); }, IDCANCEL, "OnCancel"},
        {"the close box", [](SimOs& s) { s.PostToDialogWhenIdle(WM_SYSCOMMAND, SC_CLOSE); }, IDCANCEL, "OnCancel"},
        {"a command of the dialog's own map", [](SimOs& s) { s.PostToDialogWhenIdle(WM_COMMAND, kEnd42); }, 42, nullptr},
    };
    for (const Case& c : cases) {
        TestDialog dlg;
        c.act(sim);
        EXPECT_EQ(c.result, dlg.DoModal()) << c.what;
        std::vector<std::string> expected = {"init"};
        if (c.handler)
            expected.push_back(c.handler);
        EXPECT_EQ(expected, dlg.events) << c.what;
        EXPECT_FALSE(::IsWindow(sim.LastDialog())) << c.what << ": the window is destroyed";
        EXPECT_EQ(nullptr, dlg.m_hWnd) << c.what << ": the object lets go of it";
    }
}

TEST_F(DialogTest, WhileUpItIsCentredInTheWorkAreaWithTheFocusOnYes)
{
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    TestDialog dlg;
    RECT shown{};
    HWND focus = nullptr;
    int focusId = 0;
    char focusText[16] = "";
    bool visible = false;
    char caption[64] = "";
    sim.OnIdle([&] {
        ::GetWindowRect(sim.LastDialog(), &shown);
        focus = ::GetFocus();
        focusId = ::GetDlgCtrlID(focus);
        ::GetWindowTextA(focus, focusText, sizeof focusText);
        visible = ::IsWindowVisible(sim.LastDialog()) != FALSE;
        ::GetWindowTextA(sim.LastDialog(), caption, sizeof caption);
    });
    sim.PostToDialogWhenIdle(WM_COMMAND, IDCANCEL);
    EXPECT_EQ(IDCANCEL, dlg.DoModal());

    EXPECT_TRUE(visible);
    EXPECT_STREQ("Zarpo OGL Install", caption);
    const int width = shown.right - shown.left;
    const int height = shown.bottom - shown.top;
    EXPECT_EQ(dlg.rectAtInit.right - dlg.rectAtInit.left, width) << "the size stays";
    EXPECT_EQ(dlg.rectAtInit.bottom - dlg.rectAtInit.top, height);
    EXPECT_EQ((work.left + work.right) / 2 - width / 2, shown.left)
        << "centred in the work area " << work.left << "," << work.top << "," << work.right << "," << work.bottom;
    EXPECT_EQ((work.top + work.bottom) / 2 - height / 2, shown.top);
    EXPECT_NE(shown.left, dlg.rectAtInit.left) << "OnInitDialog ran before the centring, at the template's place";
    ASSERT_NE(nullptr, focus) << "a control has the focus";
    EXPECT_EQ(IDOK, focusId) << "the focus is on \"" << focusText << "\"";
    EXPECT_STREQ("&Yes", focusText);
}

// The work area as the system reports it, set for the test and put back after.
class WorkArea {
public:
    explicit WorkArea(const RECT& area)
    {
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &m_saved, 0);
        m_set = ::SystemParametersInfoA(SPI_SETWORKAREA, 0, const_cast<RECT*>(&area), 0) != FALSE;
    }
    ~WorkArea() { ::SystemParametersInfoA(SPI_SETWORKAREA, 0, &m_saved, 0); }
    bool Set() const { return m_set; }

private:
    RECT m_saved{};
    bool m_set = false;
};

TEST_F(DialogTest, TheDialogIsCentredInAnyWorkAreaButNeverBeyondItsTopLeft)
{
    struct Case { RECT work; bool fits; } cases[] = {
        {{100, 50, 900, 650}, true}, {{0, 30, 800, 600}, true}, {{1, 1, 1023, 767}, true},
        {{300, 200, 400, 260}, false},   // smaller than the dialog: its caption stays reachable
    };
    for (const Case& c : cases) {
        WorkArea area(c.work);
        ASSERT_TRUE(area.Set()) << "the system takes a work area";
        TestDialog dlg;
        RECT shown{};
        sim.OnIdle([&] { ::GetWindowRect(sim.LastDialog(), &shown); });
        sim.PostToDialogWhenIdle(WM_COMMAND, IDCANCEL);
        EXPECT_EQ(IDCANCEL, dlg.DoModal());
        const int width = shown.right - shown.left;
        const int height = shown.bottom - shown.top;
        const std::string where = "work area " + std::to_string(c.work.left) + "," + std::to_string(c.work.top) +
                                  "," + std::to_string(c.work.right) + "," + std::to_string(c.work.bottom);
        EXPECT_EQ(c.fits ? (c.work.left + c.work.right) / 2 - width / 2 : c.work.left, shown.left) << where;
        EXPECT_EQ(c.fits ? (c.work.top + c.work.bottom) / 2 - height / 2 : c.work.top, shown.top) << where;
    }
}

TEST_F(DialogTest, CommandsTheDialogDoesNotHandleGoOnToTheApplication)
{
    TestDialog dlg;
    sim.PostToDialogWhenIdle(WM_COMMAND, kAppCommand);
    sim.PostToDialogWhenIdle(WM_COMMAND, kUnhandled);
    sim.PostToDialogWhenIdle(WM_COMMAND, IDCANCEL);
    EXPECT_EQ(IDCANCEL, dlg.DoModal());
    EXPECT_EQ(1, app->appCommands);
    EXPECT_EQ((std::vector<std::string>{"init", "OnCancel"}), dlg.events)
        << "an unknown command reaches no handler and does not end the dialog";
}

TEST_F(DialogTest, F1AloneIsTheHelpCommandWhichStartsWinHelpWithTheDialogsContext)
{
    struct Case { int modifier; bool help; } cases[] = {
        {0, true}, {VK_SHIFT, false}, {VK_CONTROL, false}, {VK_MENU, false},
    };
    for (const Case& c : cases) {
        ScopedSim s;
        {
            SimHeldKey held(c.modifier);
            TestDialog dlg;
            app->m_pMainWnd = &dlg;
            HWND up = nullptr;
            s.OnIdle([&] { up = s.LastDialog(); });
            s.PressKeyWhenIdle(VK_F1);
            s.PostToDialogWhenIdle(WM_COMMAND, IDCANCEL);
            EXPECT_EQ(IDCANCEL, dlg.DoModal()) << "the dialog stays up after F1";
            ASSERT_EQ(c.help ? 1u : 0u, s.HelpCalls().size()) << "modifier " << c.modifier;
            if (c.help) {
                const SimHelpCall& help = s.HelpCalls()[0];
                EXPECT_EQ(up, help.wnd);
                EXPECT_EQ("C:\\Games\\Zarpo OGL Install.HLP", help.file.value_or("(null)"));
                EXPECT_EQ(static_cast<UINT>(HELP_CONTEXT), help.command);
                EXPECT_EQ(0x20066u, help.data) << "HID_BASE_RESOURCE + template 102";
            }
            EXPECT_TRUE(s.MessageBoxes().empty());
        }
    }
    EXPECT_EQ(nullptr, app->m_pMainWnd);
}

TEST_F(DialogTest, HelpThatCannotStartSaysSo)
{
    sim.SetWinHelpResult(FALSE);
    TestDialog dlg;
    app->m_pMainWnd = &dlg;
    HWND up = nullptr;
    sim.OnIdle([&] { up = sim.LastDialog(); });
    sim.PressKeyWhenIdle(VK_F1);
    sim.PostToDialogWhenIdle(WM_COMMAND, IDCANCEL);
    EXPECT_EQ(IDCANCEL, dlg.DoModal());
    ASSERT_EQ(1u, sim.MessageBoxes().size());
    EXPECT_EQ("Failed to launch help.", sim.MessageBoxes()[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION), sim.MessageBoxes()[0].type);
    EXPECT_EQ(up, sim.MessageBoxes()[0].owner);
}

// The quit message a destroyed main window leaves, taken off the queue; false if none.
bool TakeQuitMessage()
{
    MSG msg;
    return ::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

TEST_F(DialogTest, DestroyingTheMainWindowClearsTheApplicationsReferenceAndQuits)
{
    TakeQuitMessage();
    {
        TestDialog dlg;
        app->m_pMainWnd = &dlg;
        sim.PostToDialogWhenIdle(WM_COMMAND, IDOK);
        EXPECT_EQ(IDOK, dlg.DoModal());
        EXPECT_EQ(nullptr, app->m_pMainWnd) << "cleared when its window was destroyed";
        EXPECT_TRUE(TakeQuitMessage()) << "the application's end was posted";
    }
    CWnd other;
    app->m_pMainWnd = &other;
    TestDialog dlg;
    sim.PostToDialogWhenIdle(WM_COMMAND, IDOK);
    dlg.DoModal();
    EXPECT_EQ(&other, app->m_pMainWnd) << "another dialog's end leaves the main window alone";
    EXPECT_FALSE(TakeQuitMessage()) << "and does not end the application";
    app->m_pMainWnd = nullptr;
}

// An exception that leaves a command handler is reported, deleted and counted as handled;
// the dialog stays up.
TEST_F(DialogTest, ExceptionsLeavingAHandlerAreReportedAndTheDialogGoesOn)
{
    struct CountedFileException : CFileException {
        CountedFileException(int* d) : CFileException(diskFull, ERROR_DISK_FULL, "data1.cab"), deleted(d) {}
        ~CountedFileException() override { ++*deleted; }
        int* deleted;
    };
    int fileDeleted = 0;
    CFileException sample(CFileException::diskFull, ERROR_DISK_FULL, "data1.cab");
    char fileText[512];
    ASSERT_TRUE(sample.GetErrorMessage(fileText, sizeof fileText));
    struct Case { const char* what; std::function<void()> raise; bool shown; std::string text; UINT type; } cases[] = {
        {"memory", [] { AfxThrowMemoryException(); }, true, "Out of memory.", MB_ICONEXCLAMATION | MB_SYSTEMMODAL},
        {"file", [&] { throw static_cast<CFileException*>(new CountedFileException(&fileDeleted)); }, true,
         fileText, MB_ICONSTOP},
        {"user", [] { throw new CUserException; }, false, "", 0},
    };
    for (const Case& c : cases) {
        ScopedSim s;
        {
            TestDialog dlg;
            app->m_pMainWnd = &dlg;
            dlg.okAction = c.raise;
            s.PostToDialogWhenIdle(WM_COMMAND, IDOK);
            s.PostToDialogWhenIdle(WM_COMMAND, IDCANCEL);
            EXPECT_EQ(IDCANCEL, dlg.DoModal()) << c.what << ": the dialog stayed up until Cancel";
            ASSERT_EQ(c.shown ? 1u : 0u, s.MessageBoxes().size()) << c.what;
            if (c.shown) {
                EXPECT_EQ(c.text, s.MessageBoxes()[0].text) << c.what;
                EXPECT_EQ(c.type, s.MessageBoxes()[0].type) << c.what;
                EXPECT_EQ(s.LastDialog(), s.MessageBoxes()[0].owner) << c.what;
            }
            EXPECT_EQ((std::vector<std::string>{"init", "OnOK", "OnCancel"}), dlg.events) << c.what;
        }
        EXPECT_EQ(0u, s.LiveBlocks()) << c.what << ": nothing allocated through the framework is left";
    }
    EXPECT_EQ(1, fileDeleted) << "the file exception was deleted once";
    app->m_pMainWnd = nullptr;
    TakeQuitMessage();
}

TEST_F(DialogTest, AParentIsDisabledWhileTheDialogRunsAndEnabledAfter)
{
    PlainWindow owner;
    CWnd parent;
    parent.m_hWnd = owner.m_hWnd;
    CDialog dlg(kTemplate, &parent);
    bool enabledDuring = true;
    HWND ownerOfDialog = nullptr;
    sim.OnIdle([&] {
        enabledDuring = ::IsWindowEnabled(parent.m_hWnd) != FALSE;
        ownerOfDialog = ::GetWindow(sim.LastDialog(), GW_OWNER);
        sim.Post(sim.LastDialog(), WM_COMMAND, IDOK);
    });
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(::IsWindowEnabled(parent.m_hWnd));
    EXPECT_EQ(parent.m_hWnd, ownerOfDialog);
    parent.m_hWnd = nullptr;
}

}  // namespace

namespace {

struct CountedUserException : CUserException {
    static int destroyed;
    ~CountedUserException() override { ++destroyed; }
};
int CountedUserException::destroyed = 0;

// A dialog whose data exchange refuses the first save, as a failed validation does.
class ValidatingDialog : public CDialog {
public:
    ValidatingDialog() : CDialog(kTemplate) {}
    void DoDataExchange(CDataExchange* pDX) override
    {
        exchanges.push_back(pDX->m_bSaveAndValidate ? "save" : "load");
        EXPECT_EQ(this, pDX->m_pDlgWnd);
        if (pDX->m_bSaveAndValidate && refusals-- > 0)
            throw static_cast<CUserException*>(new CountedUserException);
    }
    std::vector<std::string> exchanges;
    int refusals = 1;
};

TEST_F(DialogTest, OkEndsTheDialogOnlyWhenItsDataIsAccepted)
{
    CountedUserException::destroyed = 0;
    ValidatingDialog dlg;
    bool upAfterFirstOk = false;
    sim.PostToDialogWhenIdle(WM_COMMAND, IDOK);
    sim.OnIdle([&] {
        upAfterFirstOk = ::IsWindow(sim.LastDialog()) != FALSE;
        sim.Post(sim.LastDialog(), WM_COMMAND, IDOK);
    });
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_TRUE(upAfterFirstOk) << "a refused exchange leaves the dialog up";
    EXPECT_EQ((std::vector<std::string>{"load", "save", "save"}), dlg.exchanges)
        << "OnInitDialog loads, each OK saves";
    EXPECT_TRUE(sim.MessageBoxes().empty()) << "the refusal was the exchange's own to report";
    EXPECT_EQ(1, CountedUserException::destroyed) << "the refusal's exception was deleted, once";
}

}  // namespace

// The application title and AfxMessageBox: the caption, owner, icon and answer of every
// message box the program shows, and the framework's start-up. Owners are real windows.
#include "framework/FrameworkTest.h"

namespace {

using AppTest = FrameworkTest;

TEST_F(AppTest, TheTitleIsTheModulesBaseNameWithoutItsExtension)
{
    struct Case { const char* path; const char* title; } cases[] = {
        {"C:\\Games\\Zarpo OGL Install.EXE", "Zarpo OGL Install"},
        {"C:\\x\\Other.Name.v2.exe", "Other.Name.v2"},
        {"C:/x/y/prog.exe", "prog"},
        {"C:prog.exe", "prog"},
        {"\\\\server\\share\\setup.exe", "setup"},
        {"C:\\Games\\Zarpo", "Zarpo"},
        {"C:\\dir.v1\\prog", "prog"},
        {"prog.exe", "prog"},
        {"C:\\x\\.hidden", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.title, static_cast<LPCSTR>(AfxTitleFromModulePath(c.path))) << c.path;
}

TEST_F(AppTest, TheTitleWalksDoubleByteCharactersWhole)
{
    sim.SetLeadBytes(0x81, 0x9F);
    // 0x95 0x5C is one character whose trail byte reads as a backslash.
    EXPECT_STREQ("\x95\x5C" "name", static_cast<LPCSTR>(AfxTitleFromModulePath("C:\\\x95\x5C" "name.exe")));
}

TEST_F(AppTest, StartUpDerivesTitleAndHelpFileFromTheModulePath)
{
    struct Case { const char* path; const char* title; const char* help; } cases[] = {
        {"C:\\Games\\Zarpo OGL Install.EXE", "Zarpo OGL Install", "C:\\Games\\Zarpo OGL Install.HLP"},
        {"C:\\x\\Other.Name.v2.exe", "Other.Name.v2", "C:\\x\\Other.Name.v2.HLP"},
        {"C:\\dir.v1\\prog", "prog", "C:\\dir.v1\\prog.HLP"},
    };
    for (const Case& c : cases) {
        sim.SetModulePath(c.path);
        TestApp a;
        a.SetCurrentHandles(sim.Module());
        EXPECT_STREQ(c.title, a.m_pszAppName) << c.path;
        EXPECT_STREQ(c.title, a.m_pszExeName) << c.path;
        EXPECT_STREQ(c.help, a.m_pszHelpFilePath) << c.path;
        EXPECT_EQ(sim.Module(), AfxGetResourceHandle());
    }
    TestApp named("Given Name");
    named.SetCurrentHandles(sim.Module());
    EXPECT_STREQ("Given Name", named.m_pszAppName) << "a name given to the application is kept";
}

TEST_F(AppTest, MessageBoxesGetTheExclamationIconOnlyForTheirButtonSets)
{
    struct Case { UINT type; UINT shown; } cases[] = {
        {MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {MB_OKCANCEL, MB_OKCANCEL | MB_ICONEXCLAMATION},
        {MB_YESNOCANCEL, MB_YESNOCANCEL | MB_ICONEXCLAMATION},
        {MB_YESNO, MB_YESNO | MB_ICONEXCLAMATION},
        {MB_ABORTRETRYIGNORE, MB_ABORTRETRYIGNORE},
        {MB_RETRYCANCEL, MB_RETRYCANCEL},
        {MB_OK | MB_ICONSTOP, MB_OK | MB_ICONSTOP},
        {MB_YESNO | MB_ICONQUESTION, MB_YESNO | MB_ICONQUESTION},
        {MB_OK | MB_ICONINFORMATION, MB_OK | MB_ICONINFORMATION},
        {MB_OK | MB_SYSTEMMODAL, MB_OK | MB_SYSTEMMODAL | MB_ICONEXCLAMATION},
        {MB_YESNO | MB_DEFBUTTON2, MB_YESNO | MB_DEFBUTTON2 | MB_ICONEXCLAMATION},
    };
    // Each box is answered with its first button.
    sim.AnswerBoxesWith([](const SimMessageBox& box) {
        switch (box.type & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE: return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO: return IDYES;
        case MB_RETRYCANCEL: return IDRETRY;
        default: return IDOK;
        }
    });
    for (const Case& c : cases) {
        AfxMessageBox("Can't change directory.", c.type, 0);
        ASSERT_FALSE(sim.MessageBoxes().empty());
        EXPECT_EQ(c.shown, sim.MessageBoxes().back().type) << "type 0x" << std::hex << c.type;
    }
}

TEST_F(AppTest, MessageBoxesAreOwnedByTheMainWindowOrItsLastActivePopup)
{
    PlainWindow mainWindow;
    CWnd main;
    CWnd unshown;
    main.m_hWnd = mainWindow.m_hWnd;
    struct Case { const char* what; CWnd* mainWindow; bool withPopup; bool ownedByPopup; bool ownedByMain; } cases[] = {
        {"no main window", nullptr, false, false, false},
        {"a main window", &main, false, false, true},
        {"a main window with an active popup", &main, true, true, false},
        {"a main window without a system window", &unshown, false, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PlainWindow> popup;
        ::SetActiveWindow(mainWindow.m_hWnd);
        if (c.withPopup) {
            popup.reset(new PlainWindow(mainWindow.m_hWnd));
            ::SetActiveWindow(popup->m_hWnd);
            ASSERT_EQ(popup->m_hWnd, ::GetLastActivePopup(mainWindow.m_hWnd)) << c.what << ": the popup is active";
        }
        app->m_pMainWnd = c.mainWindow;
        AfxMessageBox("Not enough disk space error.");
        const HWND expected = c.ownedByPopup ? popup->m_hWnd : c.ownedByMain ? mainWindow.m_hWnd : nullptr;
        EXPECT_EQ(expected, sim.MessageBoxes().back().owner) << c.what;
        EXPECT_EQ("Zarpo OGL Install", sim.MessageBoxes().back().caption.value_or("(null)")) << c.what;
    }
    app->m_pMainWnd = nullptr;
    main.m_hWnd = nullptr;
}

TEST_F(AppTest, AMessageBoxReturnsTheAnswer)
{
    for (int answer : {IDYES, IDNO}) {
        sim.AnswerNextBox(answer);
        EXPECT_EQ(answer, AfxMessageBox("Couldn't get OS version.  Procede using manual exit?", MB_YESNO, 0));
    }
    EXPECT_EQ(IDOK, AfxMessageBox("Zarpo OGL requires Windows 95/NT4.0 or later."));
    std::vector<std::string> expected = {"Couldn't get OS version.  Procede using manual exit?",
                                         "Couldn't get OS version.  Procede using manual exit?",
                                         "Zarpo OGL requires Windows 95/NT4.0 or later."};
    EXPECT_EQ(expected, sim.MessageBoxTexts());
}

TEST_F(AppTest, HelpIdZeroLeavesThePromptContextUnchanged)
{
    struct Case { UINT helpId; DWORD during; } cases[] = {{0, 0x1234}, {7, 0x30007}};
    for (const Case& c : cases) {
        app->m_dwPromptContext = 0x1234;
        DWORD seen = 0;
        sim.AnswerBoxesWith([&](const SimMessageBox&) {
            seen = app->m_dwPromptContext;
            return IDOK;
        });
        AfxMessageBox("Can't get resources.", MB_OK, c.helpId);
        EXPECT_EQ(c.during, seen) << "help id " << c.helpId << ", while the box is up";
        EXPECT_EQ(0x1234u, app->m_dwPromptContext) << "help id " << c.helpId << ", afterwards";
    }
}

}  // namespace

namespace {

// An application whose start-up steps can be watched.
class StartApp : public TestApp {
public:
    BOOL InitApplication() override
    {
        steps.push_back("InitApplication");
        return TRUE;
    }
    BOOL InitInstance() override
    {
        steps.push_back(std::string("InitInstance, title ") + (m_pszAppName ? m_pszAppName : "(null)"));
        if (makeMainWindow)
            m_pMainWnd = &main;
        return FALSE;
    }
    int ExitInstance() override
    {
        steps.push_back("ExitInstance");
        return 7;
    }
    std::vector<std::string> steps;
    bool makeMainWindow = false;
    CWnd main;
};

TEST_F(AppTest, StartUpRunsInitInstanceOnceAndEndsWithoutAMessageLoop)
{
    for (bool withMainWindow : {false, true}) {
        ScopedSim s;
        s.SetModulePath("C:\\Games\\Zarpo OGL Install.EXE");
        s.SetErrorModeValue(SEM_NOGPFAULTERRORBOX);
        PlainWindow mainWindow;
        StartApp start;
        start.makeMainWindow = withMainWindow;
        start.main.m_hWnd = mainWindow.m_hWnd;
        // A message loop would take this thread message off the queue.
        const UINT kLeftForALoop = WM_APP + 7;
        ASSERT_TRUE(::PostMessageA(nullptr, kLeftForALoop, 0, 0));
        EXPECT_EQ(7, AfxWinMain(s.Module(), nullptr, const_cast<LPSTR>(""), SW_SHOWNORMAL));
        EXPECT_EQ((std::vector<std::string>{"InitApplication", "InitInstance, title Zarpo OGL Install", "ExitInstance"}),
                  start.steps);
        EXPECT_EQ(static_cast<UINT>(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), s.ErrorMode())
            << "the two error-mode flags are added to what was there";
        EXPECT_EQ(withMainWindow, !::IsWindow(mainWindow.m_hWnd)) << "a main window still set is destroyed";
        MSG left;
        EXPECT_TRUE(::PeekMessageA(&left, nullptr, kLeftForALoop, kLeftForALoop, PM_REMOVE))
            << "no message loop after InitInstance returned FALSE";
        EXPECT_EQ(s.Module(), AfxGetInstanceHandle());
        if (withMainWindow)
            mainWindow.m_hWnd = nullptr;
        start.main.m_hWnd = nullptr;
        start.m_pMainWnd = nullptr;
    }
}

}  // namespace

// The simulated Windows: the user of the run. Message boxes and the help engine answer from the
// test's script; the wait that dispatches messages runs on the virtual clock and dispatches the
// thread's real messages; and the sim plays the user at the real dialogs the framework makes.
#include "sim/SimOsInternal.h"

#include <cstring>

using namespace simdetail;

namespace {

std::string ButtonName(int id)
{
    switch (id) {
    case IDOK: return "IDOK";
    case IDCANCEL: return "IDCANCEL";
    case IDABORT: return "IDABORT";
    case IDRETRY: return "IDRETRY";
    case IDIGNORE: return "IDIGNORE";
    case IDYES: return "IDYES";
    case IDNO: return "IDNO";
    default: return std::to_string(id);
    }
}

// The answers a box of this type can give.
std::vector<int> Buttons(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    }
}

// A wait's time-out as the log shows it.
std::string Ms(DWORD ms) { return ms == INFINITE ? "INFINITE" : std::to_string(ms); }

// The sim that plays the user in this (the only) thread: the one made last that still lives.
SimOs* g_user = nullptr;

bool IsDialogWindow(HWND wnd)
{
    char name[16] = "";
    return wnd && ::GetClassNameA(wnd, name, sizeof name) && std::strcmp(name, "#32770") == 0;
}

// Keeps the count of waits in progress right, also when a guard throws out of one.
struct WaitScope {
    explicit WaitScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~WaitScope() { --m_depth; }
    int& m_depth;
};

}  // namespace

// --- playing the user --------------------------------------------------------------------------

void SimOs::StartPlayingTheUser()
{
    // A quit message an earlier test's main window left would end this test's loops at once.
    MSG quit;
    ::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    m_previousUser = g_user;
    g_user = this;
    // A thread timer's message comes only when nothing else is queued: the loop is idle.
    m_idleTimer = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, IdleTimer);
    m_creationHook = ::SetWindowsHookExA(WH_CBT, CreationHook, nullptr, ::GetCurrentThreadId());
    if (!m_idleTimer || !m_creationHook)
        ADD_FAILURE() << "simulated Windows: cannot watch this thread's dialogs (SetTimer "
                      << m_idleTimer << ", SetWindowsHookExA " << m_creationHook << ")";
}

void SimOs::StopPlayingTheUser()
{
    if (m_idleTimer)
        ::KillTimer(nullptr, m_idleTimer);
    if (m_creationHook)
        ::UnhookWindowsHookEx(m_creationHook);
    m_idleTimer = 0;
    m_creationHook = nullptr;
    if (g_user == this)
        g_user = m_previousUser;
}

LRESULT CALLBACK SimOs::CreationHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && g_user) {
        HWND wnd = reinterpret_cast<HWND>(wParam);
        const CBT_CREATEWNDA* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
        if (!(create->lpcs->style & WS_CHILD) && IsDialogWindow(wnd))
            g_user->m_lastDialog = wnd;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK SimOs::IdleTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    // The run's waits dispatch this timer too; the user acts only when the dialog's own loop
    // has nothing to do.
    if (g_user && id == g_user->m_idleTimer && g_user->m_waitDepth == 0)
        g_user->RunIdleStep();
}

void SimOs::RunIdleStep()
{
    if (!m_idleSteps.empty()) {
        std::function<void()> step = std::move(m_idleSteps.front());
        m_idleSteps.pop_front();
        step();
        return;
    }
    // Nothing left to do for a loop that waits for the user: end it rather than hang.
    if (m_lastDialog && ::IsWindow(m_lastDialog)) {
        ADD_FAILURE() << "simulated Windows: the dialog waits for the user and the test has no "
                         "step left for it (OnIdle, PostToDialogWhenIdle); destroying it";
        ::DestroyWindow(m_lastDialog);
    } else {
        ADD_FAILURE() << "simulated Windows: a message loop waits with no dialog up and no step "
                         "left; posting WM_QUIT";
        ::PostQuitMessage(0);
    }
}

void SimOs::Post(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!::PostMessageA(wnd, message, wParam, lParam))
        ADD_FAILURE() << "simulated Windows: could not post " << MessageName(message) << " to "
                      << WindowName(wnd) << ", error " << ::GetLastError();
}

void SimOs::OnIdle(std::function<void()> step) { m_idleSteps.push_back(std::move(step)); }

void SimOs::PostToDialogWhenIdle(UINT message, WPARAM wParam, LPARAM lParam)
{
    OnIdle([this, message, wParam, lParam] {
        if (!m_lastDialog || !::IsWindow(m_lastDialog)) {
            ADD_FAILURE() << "simulated Windows: no dialog is up to take " << MessageName(message);
            return;
        }
        Post(m_lastDialog, message, wParam, lParam);
    });
}

void SimOs::PressKeyWhenIdle(UINT vk)
{
    OnIdle([this, vk] {
        HWND target = ::GetFocus();
        if (!target)
            target = m_lastDialog;
        if (!target || !::IsWindow(target)) {
            ADD_FAILURE() << "simulated Windows: no window is up to take the key 0x" << std::hex << vk;
            return;
        }
        const UINT scan = ::MapVirtualKeyA(vk, 0);
        Post(target, WM_KEYDOWN, vk, 1 | (scan << 16));
        Post(target, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    });
}

std::string SimOs::WindowName(HWND h) const
{
    if (!h)
        return "null";
    return (IsDialogWindow(h) ? "dlg " : "wnd ") + Hex(reinterpret_cast<uintptr_t>(h));
}

// --- the wait that dispatches messages -----------------------------------------------------------

void SimOs::DispatchQueuedMessages()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The sim's own idle timer is not a message of the test's.
        if (!(msg.message == WM_TIMER && !msg.hwnd))
            Begin(kSimDeliveries, MessageName(msg.message).c_str(),
                  WindowName(msg.hwnd) + " " + MessageName(msg.message) + "(" + Hex(msg.wParam) + ", " +
                      Hex(static_cast<uintptr_t>(msg.lParam)) + ")");
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

DWORD SimOs::WaitDispatchingMessages(HANDLE object, DWORD ms)
{
    size_t e = Begin(kSimCalls, "WaitDispatchingMessages",
                     (object ? HandleName(object) : std::string("none")) + ", " + Ms(ms));
    Handle* h = object ? Find(object) : nullptr;
    std::string key = !h ? std::string() : h->kind == Handle::File ? h->openedAs
                                        : h->kind == Handle::Snap ? "snapshot" : Dec(h->pid);
    if (SimFault* f = Faulted("WaitDispatchingMessages", key))
        return Fails<DWORD>(e, WAIT_FAILED, f->m_error);
    if (object && (!h || (h->kind != Handle::Process && h->kind != Handle::Thread)))
        return Fails<DWORD>(e, WAIT_FAILED, ERROR_INVALID_HANDLE);
    if (h && !(h->access & SYNCHRONIZE))
        return Fails<DWORD>(e, WAIT_FAILED, ERROR_ACCESS_DENIED);
    const DWORD pid = h ? h->pid : 0;
    const uint64_t deadline = ms == INFINITE ? kSimForever : m_now + ms;
    const std::string what = "WaitDispatchingMessages(" + m_log[e].args + ")";
    WaitScope scope(m_waitDepth);
    for (;;) {
        DispatchQueuedMessages();
        const SimProcess* p = h ? ProcessPtr(pid) : nullptr;
        if (p && p->end <= m_now) {
            SetResult(e, "WAIT_OBJECT_0");
            return WAIT_OBJECT_0;
        }
        if (m_now >= deadline) {
            SetResult(e, "WAIT_TIMEOUT");
            return WAIT_TIMEOUT;
        }
        uint64_t stop = std::min({p ? p->end : kSimForever, NextEventTime(), deadline});
        if (stop == kSimForever)
            Abort(what + " waits forever: nothing ends and no event is scheduled");
        AdvanceTo(stop, what.c_str());
    }
}

// --- message boxes and help ----------------------------------------------------------------------

std::vector<std::string> SimOs::MessageBoxTexts() const
{
    std::vector<std::string> texts;
    for (const SimMessageBox& b : m_boxes)
        texts.push_back(b.text);
    return texts;
}

int SimOs::MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    size_t e = Begin(kSimCalls, "MessageBoxA",
                     WindowName(owner) + ", " + Quote(text) + ", " + Quote(caption) + ", " + Hex(type));
    if (SimFault* f = Faulted("MessageBoxA", text ? text : ""))
        return Fails<int>(e, 0, f->m_error);
    if (owner && !::IsWindow(owner))
        return Fails<int>(e, 0, ERROR_INVALID_WINDOW_HANDLE);
    SimMessageBox box{owner, WindowName(owner), text ? text : "", std::nullopt, type, 0, m_now};
    if (caption)
        box.caption = caption;
    std::vector<int> buttons = Buttons(type);
    int answer;
    bool scripted = true;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    } else if (m_boxHandler) {
        answer = m_boxHandler(box);
    } else if ((type & MB_TYPEMASK) == MB_OK) {
        answer = IDOK;
    } else {
        scripted = false;
        ADD_FAILURE() << "simulated Windows: nothing scripted to answer the message box \""
                      << box.text << "\" (type " << Hex(type)
                      << "); tell the sim with AnswerNextBox or AnswerBoxesWith";
        answer = IDCANCEL;
    }
    bool valid = false;
    for (int b : buttons)
        valid = valid || b == answer;
    if (scripted && !valid)
        ADD_FAILURE() << "simulated Windows: the scripted answer " << ButtonName(answer)
                      << " is not a button of the message box \"" << box.text << "\" (type "
                      << Hex(type) << ")";
    box.answer = answer;
    m_boxes.push_back(box);
    SetResult(e, ButtonName(answer));
    return answer;
}

BOOL SimOs::WinHelpA(HWND wnd, LPCSTR helpFile, UINT command, ULONG_PTR data)
{
    size_t e = Begin(kSimCalls, "WinHelpA",
                     WindowName(wnd) + ", " + Quote(helpFile) + ", " + Hex(command) + ", " + Hex(data));
    SimHelpCall call{wnd, std::nullopt, command, data, FALSE};
    if (helpFile)
        call.file = helpFile;
    if (SimFault* f = Faulted("WinHelpA", "")) {
        m_helpCalls.push_back(call);
        return Fails<BOOL>(e, FALSE, f->m_error);
    }
    call.result = m_winHelpResult;
    m_helpCalls.push_back(call);
    SetResult(e, Bool(m_winHelpResult));
    return m_winHelpResult;
}

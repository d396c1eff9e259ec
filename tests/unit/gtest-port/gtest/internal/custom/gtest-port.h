// GoogleTest's port switch for the win32 thread model, which has no std::mutex: the one
// construct that needs it (the internal Notification, which only gates GoogleTest's own helper
// threads) is given here on a Win32 manual-reset event. Found through the gtest target's include
// path ahead of GoogleTest's own empty header of this name.
#ifndef ZARPO_GTEST_CUSTOM_PORT_H
#define ZARPO_GTEST_CUSTOM_PORT_H

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { ::CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { ::SetEvent(event_); }
    void WaitForNotification() { ::WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif

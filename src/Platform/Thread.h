#pragma once
// CThread: runs a body function on its own named thread, with a stop flag that the body polls
// and a per-thread lock ("TermMutex") that owners take while asking the thread to stop.
//
// Stopping a thread (the owners' protocol):
//     thread->RequestStop();     // takes "TermMutex", sets the stop flag, releases the lock
//     thread->WaitForExit();     // waits without time limit for the body to return
//     delete thread;
// CThread::Stop does the first two steps in one call.
//
// The main-thread mark: a per-thread value that the start-up stores as 1 on the main thread and
// that every thread started through CThread stores as 0 before its body runs.

#include <atomic>
#include <cstdint>
#include <thread>

#include "Platform/Mutex.h"

class CThread;

// A thread body: called with its thread object; the result becomes the thread's exit code.
using ThreadFunction = int (*)(CThread* thread);

enum ThreadPriority : int
{
    ThreadPriority_BelowNormal = 0,
    ThreadPriority_Normal = 1,
    ThreadPriority_TimeCritical = 2,
    // Any other value leaves the priority the thread inherits from its creator.
};

class CThread
{
public:
    // Thread names are cut to this many bytes (the system's limit, without the terminator).
    static constexpr size_t kMaxNameLength = 15;

    CThread();
    // Asks a thread that is still running to stop and waits for it, so an object is never
    // destroyed under its own running body.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts `body(this)` on a new thread named `name` (may be null; cut to 15 bytes) with the
    // given ThreadPriority, which the system may refuse. False when the thread cannot be created
    // (the error code is kept in GetLastError) or when this object's thread is still running.
    bool Start(ThreadFunction body, void* userData, const char* name, int priority);
    // Waits without time limit for the thread to end. Does nothing when no thread was started,
    // when it was already waited for, or when called from the thread itself.
    void WaitForExit();

    // Takes "TermMutex", sets the stop flag and releases the lock.
    void RequestStop();
    // RequestStop, then WaitForExit.
    void Stop();

    bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    void* GetUserData() const { return m_userData; }
    // The system error code of the last failed Start (0 when none failed).
    int32_t GetLastError() const { return m_lastError; }
    // The body's result, valid once the thread has ended.
    int GetExitCode() const { return m_exitCode.load(std::memory_order_acquire); }
    // The per-thread lock named "TermMutex"; null when it could not be made.
    CMutex* GetTermMutex() const { return m_termMutex; }
    // The pthread handle while a thread is attached (for diagnostics and tests).
    std::thread::native_handle_type GetNativeHandle() { return m_thread.native_handle(); }

private:
    static void Entry(CThread* self);
    void ApplyNameAndPriority();

    std::thread m_thread;
    int32_t m_lastError = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    void* m_userData = nullptr;
    ThreadFunction m_body = nullptr;
    CMutex* m_termMutex = nullptr;
    std::atomic<int> m_exitCode{0};
    int m_priority = -1;
    char m_name[kMaxNameLength + 1] = {};
};

// Sleeps the calling thread for `milliseconds` (nothing for 0 or less).
void Thread_SleepMs(int milliseconds);

// Stores the main-thread mark of the calling thread: 1 on the main thread at start-up,
// 0 on every thread started through CThread.
void Thread_SetTlsValue(intptr_t value);
// The main-thread mark of the calling thread (0 until something stores one).
intptr_t Thread_GetTlsValue();
// True on the thread that the start-up marked as the main thread.
bool Thread_IsMainThread();

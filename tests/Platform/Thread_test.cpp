#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Platform/Thread.h"
#include "Support/Support_Clock.h"

namespace {

// Shared between a test and the body it starts.
struct BodyState
{
    std::atomic<bool> ready{false};
    std::atomic<int> polls{0};
    char ownName[32] = {};
};

// Reads its own name, says it is ready, then polls the stop flag as the engine's bodies do.
int PollUntilStopped(CThread* thread)
{
    auto* state = static_cast<BodyState*>(thread->GetUserData());
    pthread_getname_np(pthread_self(), state->ownName, sizeof state->ownName);
    state->ready.store(true);
    while (!thread->IsStopRequested()) {
        state->polls.fetch_add(1);
        Thread_SleepMs(1);
    }
    return 42;
}

void WaitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

// Restores the calling thread's main-thread mark when a test ends.
class MainThreadMarkScope
{
public:
    MainThreadMarkScope() : m_saved(Thread_GetTlsValue()) {}
    ~MainThreadMarkScope() { Thread_SetTlsValue(m_saved); }

private:
    intptr_t m_saved;
};

} // namespace

TEST(CThread, ThreadNamedAndStoppedThroughTermMutex)
{
    BodyState state;
    auto* thread = new CThread();
    ASSERT_NE(thread->GetTermMutex(), nullptr);
    ASSERT_TRUE(thread->Start(PollUntilStopped, &state, "ZVThreadNameLongerThanFifteen", ThreadPriority_Normal));
    EXPECT_TRUE(thread->IsRunning());
    WaitUntil(state.ready);

    // The name is cut to the system's 15 bytes and is visible inside and outside the thread.
    EXPECT_STREQ(state.ownName, "ZVThreadNameLon");
    char outside[32] = {};
    ASSERT_EQ(pthread_getname_np(thread->GetNativeHandle(), outside, sizeof outside), 0);
    EXPECT_STREQ(outside, "ZVThreadNameLon");

    // The stop flag is set under "TermMutex": while someone holds the lock, the request waits.
    thread->GetTermMutex()->Lock();
    std::thread requester([thread] { thread->RequestStop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(thread->IsStopRequested());
    EXPECT_TRUE(thread->IsRunning());
    thread->GetTermMutex()->Unlock();
    requester.join();
    EXPECT_TRUE(thread->IsStopRequested());

    thread->WaitForExit();
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->GetExitCode(), 42);
    EXPECT_GT(state.polls.load(), 0);
    delete thread;
}

TEST(CThread, ThreadNameCutNeverSplitsAUtf8Character)
{
    // 14 ASCII bytes and a 3-byte character: the whole character falls beyond the limit.
    BodyState state;
    CThread thread;
    ASSERT_TRUE(thread.Start(PollUntilStopped, &state, "abcdefghijklmn\xE2\x82\xAC", ThreadPriority_Normal));
    WaitUntil(state.ready);
    thread.Stop();
    EXPECT_STREQ(state.ownName, "abcdefghijklmn");
}

TEST(CThread, ThreadMainThreadMark)
{
    MainThreadMarkScope restore;
    Thread_SetTlsValue(1);
    EXPECT_TRUE(Thread_IsMainThread());
    EXPECT_EQ(Thread_GetTlsValue(), 1);

    // A CThread body always starts with the mark cleared.
    struct Seen
    {
        std::atomic<intptr_t> mark{-1};
        std::atomic<bool> main{true};
    } seen;
    CThread thread;
    ASSERT_TRUE(thread.Start(
        [](CThread* self) {
            auto* s = static_cast<Seen*>(self->GetUserData());
            s->mark.store(Thread_GetTlsValue());
            s->main.store(Thread_IsMainThread());
            return 0;
        },
        &seen, "Marked", ThreadPriority_Normal));
    thread.WaitForExit();
    EXPECT_EQ(seen.mark.load(), 0);
    EXPECT_FALSE(seen.main.load());

    // Threads made outside CThread are not the main thread either, and the main thread's
    // mark is its own.
    bool otherIsMain = true;
    std::thread other([&otherIsMain] { otherIsMain = Thread_IsMainThread(); });
    other.join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_TRUE(Thread_IsMainThread());
}

TEST(CThread, ThreadEveryPriorityRequestStartsTheBody)
{
    // Raising the priority needs privileges the process may not have; the request may be
    // refused, but the thread still runs.
    for (int priority :
         {int{ThreadPriority_BelowNormal}, int{ThreadPriority_Normal}, int{ThreadPriority_TimeCritical}, 7, -1}) {
        SCOPED_TRACE(priority);
        CThread thread;
        ASSERT_TRUE(thread.Start([](CThread*) { return 7; }, nullptr, "Prio", priority));
        thread.WaitForExit();
        EXPECT_EQ(thread.GetExitCode(), 7);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.GetLastError(), 0);
    }
}

TEST(CThread, ThreadStartWaitAndRestartRules)
{
    CThread thread;
    thread.WaitForExit(); // nothing started: returns at once
    EXPECT_FALSE(thread.IsRunning());

    BodyState first;
    ASSERT_TRUE(thread.Start(PollUntilStopped, &first, "First", ThreadPriority_Normal));
    WaitUntil(first.ready);
    // A second start while the body runs is refused and leaves the running thread alone.
    BodyState ignored;
    EXPECT_FALSE(thread.Start(PollUntilStopped, &ignored, "Second", ThreadPriority_Normal));
    EXPECT_EQ(thread.GetLastError(), EBUSY);
    EXPECT_EQ(thread.GetUserData(), &first);
    thread.Stop();
    thread.WaitForExit(); // waiting twice is harmless

    // Once finished, the object can run a new body, which starts without the old stop request.
    BodyState second;
    ASSERT_TRUE(thread.Start(PollUntilStopped, &second, "Second", ThreadPriority_Normal));
    WaitUntil(second.ready);
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_EQ(thread.GetExitCode(), 42);
}

TEST(CThread, ThreadDestroyedWhileRunningStopsItsBody)
{
    BodyState state;
    auto* thread = new CThread();
    ASSERT_TRUE(thread->Start(PollUntilStopped, &state, "Orphan", ThreadPriority_Normal));
    WaitUntil(state.ready);
    delete thread; // asks the body to stop and waits, instead of ending the process
    SUCCEED();
}

TEST(ThreadSleep, SleepMsWaitsAtLeastTheRequestAndIgnoresNonPositive)
{
    int64_t start = Clock_GetMicroseconds();
    Thread_SleepMs(5);
    const int64_t slept = Clock_GetMicroseconds() - start;
    EXPECT_GE(slept, 5000);
    EXPECT_LT(slept, 2000000); // generous: shared machines are noisy

    start = Clock_GetMicroseconds();
    Thread_SleepMs(0);
    Thread_SleepMs(-1000);
    EXPECT_LT(Clock_GetMicroseconds() - start, 500000);
}

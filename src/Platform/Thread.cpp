#include "Platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// The main-thread mark of each thread.
thread_local intptr_t t_mainThreadMark = 0;

// Nice steps for the priorities the engine asks for (Linux keeps a nice value per thread).
constexpr int kBelowNormalNiceStep = 5;
constexpr int kTimeCriticalNiceStep = -10;
constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;

// Copies `name` into `out` (kMaxNameLength + 1 bytes), cut to the system's limit without
// splitting a UTF-8 sequence.
void CopyThreadName(char* out, const char* name)
{
    out[0] = '\0';
    if (name == nullptr)
        return;
    size_t length = std::strlen(name);
    if (length > CThread::kMaxNameLength) {
        length = CThread::kMaxNameLength;
        // Step back over continuation bytes so the cut falls on a character boundary.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(out, name, length);
    out[length] = '\0';
}

// Moves the calling thread's nice value by `step`; the system may refuse (no privilege).
bool ShiftNice(int step)
{
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0)
        return false;
    int wanted = current + step;
    wanted = wanted < kNiceMin ? kNiceMin : (wanted > kNiceMax ? kNiceMax : wanted);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), wanted) == 0;
}

} // namespace

CThread::CThread() : m_termMutex(new (std::nothrow) CMutex("TermMutex")) {}

CThread::~CThread()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            RequestStop();
            m_thread.join();
        }
    }
    delete m_termMutex;
}

bool CThread::Start(ThreadFunction body, void* userData, const char* name, int priority)
{
    if (m_thread.joinable()) {
        if (IsRunning()) {
            m_lastError = EBUSY;
            return false;
        }
        m_thread.join(); // the previous body has finished; collect its thread first
    }

    m_userData = userData;
    m_body = body;
    m_priority = priority;
    CopyThreadName(m_name, name);
    m_exitCode.store(0, std::memory_order_relaxed);
    m_stop.store(false, std::memory_order_relaxed);
    m_running.store(true, std::memory_order_release);

    try {
        m_thread = std::thread(&CThread::Entry, this);
    } catch (const std::system_error& error) {
        m_lastError = error.code().value();
        m_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void CThread::Entry(CThread* self)
{
    t_mainThreadMark = 0;
    self->ApplyNameAndPriority();
    const int result = self->m_body != nullptr ? self->m_body(self) : 0;
    self->m_exitCode.store(result, std::memory_order_release);
    self->m_running.store(false, std::memory_order_release);
}

// Runs on the new thread before its body, so the body always sees its own name.
void CThread::ApplyNameAndPriority()
{
    if (m_name[0] != '\0')
        pthread_setname_np(pthread_self(), m_name);

    switch (m_priority) {
    case ThreadPriority_BelowNormal: ShiftNice(kBelowNormalNiceStep); break;
    case ThreadPriority_Normal: break; // the inherited priority is the normal one
    case ThreadPriority_TimeCritical: {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            ShiftNice(kTimeCriticalNiceStep); // refused without privilege: ask for less
        break;
    }
    default: break;
    }
}

void CThread::WaitForExit()
{
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    m_thread.join();
}

void CThread::RequestStop()
{
    if (m_termMutex != nullptr) {
        CMutexLock lock(*m_termMutex);
        m_stop.store(true, std::memory_order_release);
    } else {
        m_stop.store(true, std::memory_order_release);
    }
}

void CThread::Stop()
{
    RequestStop();
    WaitForExit();
}

void Thread_SleepMs(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec request{};
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // Resume after a signal with what is left of the wait.
    timespec remaining{};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR)
        request = remaining;
}

void Thread_SetTlsValue(intptr_t value) { t_mainThreadMark = value; }

intptr_t Thread_GetTlsValue() { return t_mainThreadMark; }

bool Thread_IsMainThread() { return t_mainThreadMark != 0; }

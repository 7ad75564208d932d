#pragma once
// CMutex: the engine's one lock type, re-entrant for the thread that holds it.
// Locks are named for diagnostics ("MemoryManagerMutex", "HttpMutex", ...); the name is not kept.

#include <mutex>
#include <new>

class CMutex
{
public:
    explicit CMutex(const char* name = nullptr) { (void)name; }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Kept for code that initialises a lock object made without a name; the lock is ready
    // from construction, so there is nothing left to do.
    void Init(const char* name) { (void)name; }

    bool Lock()
    {
        m_mutex.lock();
        return true;
    }
    void Unlock() { m_mutex.unlock(); }

    // BasicLockable, so std::lock_guard / std::unique_lock work on it.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

    // In a forked child, a lock its parent's thread held: only the forking thread lives on, and a
    // re-entrant lock will not let another thread id release it, so it starts afresh instead.
    void ResetInForkedChild() { new (&m_mutex) std::recursive_mutex(); }

private:
    std::recursive_mutex m_mutex;
};

// Scoped lock over a CMutex: released on every path out of the scope, exceptions included.
class CMutexLock
{
public:
    explicit CMutexLock(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexLock() { m_mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_mutex;
};

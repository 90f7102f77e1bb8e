// The configuration store's reader-writer lock.  Settings are read all the
// time by many threads; std::shared_mutex (a reader-preferring rwlock on
// this platform) would let a steady stream of readers keep a reload waiting
// for ever.  This lock lets no new reader in while a writer waits.
//
// It meets the standard's SharedMutex requirements, so std::shared_lock and
// std::unique_lock work with it.  A thread must not take the shared lock
// twice: with a writer waiting in between, the second take would wait for
// the writer, which waits for the first.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <system_error>

class CWriterFirstSharedMutex {
public:
    CWriterFirstSharedMutex()
    {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        const int nError = pthread_rwlock_init(&m_Lock, &attr);
        pthread_rwlockattr_destroy(&attr);
        if (nError != 0)
            throw std::system_error(nError, std::system_category(), "pthread_rwlock_init");
    }
    ~CWriterFirstSharedMutex() { pthread_rwlock_destroy(&m_Lock); }
    CWriterFirstSharedMutex(const CWriterFirstSharedMutex&) = delete;
    CWriterFirstSharedMutex& operator=(const CWriterFirstSharedMutex&) = delete;

    void lock() { Check(pthread_rwlock_wrlock(&m_Lock), "pthread_rwlock_wrlock"); }
    bool try_lock() { return pthread_rwlock_trywrlock(&m_Lock) == 0; }
    void unlock() { pthread_rwlock_unlock(&m_Lock); }

    void lock_shared()
    {
        int nError;
        // EAGAIN: the count of readers is at its limit for a moment.
        while ((nError = pthread_rwlock_rdlock(&m_Lock)) == EAGAIN)
            sched_yield();
        Check(nError, "pthread_rwlock_rdlock");
    }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&m_Lock) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&m_Lock); }

private:
    static void Check(int nError, const char* pszWhat)
    {
        if (nError != 0)
            throw std::system_error(nError, std::system_category(), pszWhat);
    }

    pthread_rwlock_t m_Lock;
};

// The encryption module's mutex and its scoped lock.
//
// CCryptoMutex wraps one operating-system mutex with default (non-recursive)
// attributes.  Its constructor is constexpr (the static initialiser is
// equivalent to initialising with default attributes), so a mutex that is
// part of a global object is ready before any constructor of the program
// runs.  A failure to lock or unlock leaves the module's state unprotected:
// it ends the process.
#pragma once

#include <pthread.h>

class CCryptoMutex {
public:
    constexpr CCryptoMutex() noexcept : m_mutex(PTHREAD_MUTEX_INITIALIZER) {}
    ~CCryptoMutex();
    CCryptoMutex(const CCryptoMutex&) = delete;
    CCryptoMutex& operator=(const CCryptoMutex&) = delete;

    void Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
};

// Holds a CCryptoMutex for the lifetime of the object.
class CCryptoLock {
public:
    explicit CCryptoLock(CCryptoMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CCryptoLock() { m_mutex.Unlock(); }
    CCryptoLock(const CCryptoLock&) = delete;
    CCryptoLock& operator=(const CCryptoLock&) = delete;

private:
    CCryptoMutex& m_mutex;
};

/*
 * Passes locking to pthreads and ends the process with a message on stderr when a lock or unlock
 * returns an error.
 */
#include "qvcipher/cryptomutex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void MutexFailure(const char* what, int rc)
{
    // The pthread calls return their error code instead of setting errno, so rc goes to strerror
    // directly.
    std::fprintf(stderr, "encryption module: %s failed: %s\n", what, std::strerror(rc));
    std::abort();
}

} // namespace

CCryptoMutex::~CCryptoMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void CCryptoMutex::Lock()
{
    if (int rc = pthread_mutex_lock(&m_mutex))
        MutexFailure("pthread_mutex_lock", rc);
}

void CCryptoMutex::Unlock()
{
    if (int rc = pthread_mutex_unlock(&m_mutex))
        MutexFailure("pthread_mutex_unlock", rc);
}

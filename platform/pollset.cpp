// Poll set with a wake-up pipe.
#include "platform/pollset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

CPollSet::CPollSet()
{
    Reserve(16);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_fdRead = fds[0];
        m_fdWrite = fds[1];
    }
    m_Entries[0].fd = m_fdRead;
    m_Entries[0].events = POLLIN | POLLERR | POLLHUP;
    m_Entries[0].revents = 0;
    m_nCount = 1;
}

CPollSet::~CPollSet()
{
    if (m_fdRead >= 0)
        close(m_fdRead);
    if (m_fdWrite >= 0)
        close(m_fdWrite);
}

void CPollSet::Reserve(int32_t nCapacity)
{
    if (nCapacity <= m_nCapacity)
        return;
    m_Entries.resize(static_cast<size_t>(nCapacity), pollfd{-1, 0, 0});
    m_Results.resize(static_cast<size_t>(nCapacity), PollResult{-1, 0});
    m_nCapacity = nCapacity;
}

void CPollSet::Wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mux);
        if (m_bWakePending)
            return;
        m_bWakePending = true;
    }
    const char c = 'x';
    ssize_t n;
    do {
        n = write(m_fdWrite, &c, 1);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
}

int CPollSet::Wait(unsigned nTimeoutMs, bool& bTimedOut)
{
    int nTimeout = nTimeoutMs > static_cast<unsigned>(INT_MAX) ? -1 : static_cast<int>(nTimeoutMs);
    int n = poll(m_Entries.data(), static_cast<nfds_t>(m_nCount), nTimeout);
    if (n <= 0) {
        bTimedOut = true;
        return n;
    }
    if (m_Entries[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        {
            std::lock_guard<std::mutex> lock(m_mux);
            m_bWakePending = false;
        }
        char c;
        ssize_t r;
        do {
            r = read(m_fdRead, &c, 1);
        } while (r < 0 && errno == EINTR);
    }
    for (int32_t i = 1; i < m_nCount; ++i) {
        short ev = m_Entries[i].revents;
        int mask = 0;
        if (ev & POLLIN)
            mask |= 9;
        if (ev & POLLOUT)
            mask |= 2;
        if (ev & ~(POLLIN | POLLOUT))
            mask |= 4;
        m_Results[i - 1].fd = m_Entries[i].fd;
        m_Results[i - 1].mask = mask;
    }
    return n;
}

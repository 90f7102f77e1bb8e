#include "api/buffersender.h"

#include <cstring>

BufferSender::BufferSender(const void* pInput, int nInputSize, void* pOutput, int nOutputCapacity)
    : m_pInput(static_cast<const unsigned char*>(pInput)),
      m_pOutput(static_cast<unsigned char*>(pOutput)),
      m_nInputSize(nInputSize < 0 ? 0 : nInputSize),
      m_nOutputCapacity(nOutputCapacity < 0 ? 0 : nOutputCapacity)
{
}

long BufferSender::Send(const void* pData, unsigned nLen)
{
    const unsigned nRoom = static_cast<unsigned>(m_nOutputCapacity - m_nWritePos);
    const unsigned n = nLen < nRoom ? nLen : nRoom;
    if (n == 0)
        return 0;
    memcpy(m_pOutput + m_nWritePos, pData, n);
    m_nWritePos += static_cast<int>(n);
    return static_cast<long>(n);
}

long BufferSender::Receive(void* pBuf, unsigned nSize)
{
    const unsigned nLeft = static_cast<unsigned>(m_nInputSize - m_nReadPos);
    const unsigned n = nSize < nLeft ? nSize : nLeft;
    if (n != 0) {
        memcpy(pBuf, m_pInput + m_nReadPos, n);
        m_nReadPos += static_cast<int>(n);
    }
    // The answer is always the length asked for; what lies beyond the input
    // block reads as zeros instead of whatever the buffer held before.
    if (n < nSize)
        memset(static_cast<unsigned char*>(pBuf) + n, 0, nSize - n);
    return static_cast<long>(nSize);
}

void BufferSender::Close(bool /*bHard*/)
{
}

bool BufferSender::IsConnected()
{
    return false;
}

uint64_t BufferSender::GetPeerAddress()
{
    return 0;
}

bool BufferSender::LastSendMoved()
{
    return true;
}

bool BufferSender::LastReceiveMoved()
{
    return true;
}

int BufferSender::GetLastErrno()
{
    return 0;
}

bool BufferSender::IsAccepted()
{
    return false;
}

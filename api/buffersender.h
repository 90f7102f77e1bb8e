// A VirtualSender over two memory blocks: receives read from the input
// block, sends write into the output block.  Used for datagrams and for
// building a reply in memory.
#pragma once

#include <cstdint>

#include "api/sendreceivebuffer.h"

class BufferSender : public VirtualSender {
public:
    // The blocks are not owned.  Receive always answers the length asked
    // for, so the input block must be zero-filled up to nInputSize.
    BufferSender(const void* pInput, int nInputSize, void* pOutput, int nOutputCapacity);

    long Send(const void* pData, unsigned nLen) override;
    long Receive(void* pBuf, unsigned nSize) override;
    void Close(bool bHard) override;
    bool IsConnected() override;
    uint64_t GetPeerAddress() override;
    bool LastSendMoved() override;
    bool LastReceiveMoved() override;
    int GetLastErrno() override;
    bool IsAccepted() override;

    // Bytes written into the output block so far.
    int GetWritePosition() const { return m_nWritePos; }
    // Bytes taken from the input block so far.
    int GetReadPosition() const { return m_nReadPos; }

protected:
    const unsigned char* m_pInput;
    unsigned char* m_pOutput;
    int m_nReadPos = 0;
    int m_nWritePos = 0;
    int m_nInputSize;
    int m_nOutputCapacity;
};

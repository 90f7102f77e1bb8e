// A stored-data reader that wraps another and injects one fault at a chosen
// call of Read: a short read, an error, an early end of data or one changed
// byte.  It can also cut every read into pieces of at most a given size.
// Seek, GetSize and GetPosition go to the wrapped reader unchanged.
// Header-only; the wrapped reader must outlive this one.
#pragma once

#include <algorithm>
#include <cstdint>

#include "extendfs/binaryfile.h"
#include "ombrixapi/apierror.h"

class CFaultyReader : public QvDataReader {
public:
    enum class Fault {
        None,
        // The call delivers fewer bytes than asked: half of them, rounded
        // down (so 0 when one byte is asked), read from the wrapped reader.
        ShortRead,
        // The call returns -1 with kInjectedErrorNumber (type 0x307) in the
        // error, and reads nothing.
        Error,
        // The call returns 0 (end of data) and reads nothing.
        EndOfData,
        // The call reads normally, then the byte at nByte of what it
        // delivered is inverted (XOR 0xFF); nothing changes when it
        // delivered fewer bytes.
        ChangedByte,
    };

    static constexpr int64_t kInjectedErrorNumber = 5;  // EIO

    // nCall counts the calls of Read from 1; nByte is the index of the byte
    // a ChangedByte fault inverts within that call's bytes.
    explicit CFaultyReader(QvDataReader& inner, Fault fault = Fault::None, int nCall = 1, int32_t nByte = 0)
        : m_Inner(inner), m_Fault(fault), m_nFaultCall(nCall), m_nByte(nByte)
    {
    }

    // Every read asks the wrapped reader for at most nPiece bytes (0: no limit).
    void SetPieceSize(int32_t nPiece) { m_nPiece = nPiece; }

    // Calls of Read so far.
    int GetCalls() const { return m_nCalls; }
    // The faulty call came and found the wrapped reader at the end of its
    // data, where an early end changes nothing.
    bool FaultFoundTheEnd() const { return m_bFaultAtEnd; }

    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override
    {
        ++m_nCalls;
        int32_t nAsk = nLength;
        if (m_nPiece > 0)
            nAsk = std::min(nAsk, m_nPiece);
        const bool bFault = m_nCalls == m_nFaultCall;
        if (bFault) {
            m_bFaultAtEnd = m_Inner.GetPosition() >= m_Inner.GetSize();
            switch (m_Fault) {
            case Fault::Error:
                error.SetError(kInjectedErrorNumber, "injected read error", 0x307);
                return -1;
            case Fault::EndOfData:
                return 0;
            case Fault::ShortRead:
                nAsk = nLength / 2;
                if (nAsk == 0)
                    return 0;
                break;
            default:
                break;
            }
        }
        const int32_t nRead = m_Inner.Read(pBuffer, nAsk, error);
        if (bFault && m_Fault == Fault::ChangedByte && nRead > m_nByte)
            static_cast<unsigned char*>(pBuffer)[m_nByte] ^= 0xFF;
        return nRead;
    }

    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override
    {
        return m_Inner.Seek(nOffset, nWhence, error);
    }
    int64_t GetSize() override { return m_Inner.GetSize(); }
    int64_t GetPosition() override { return m_Inner.GetPosition(); }

private:
    QvDataReader& m_Inner;
    Fault m_Fault;
    int m_nFaultCall;
    int32_t m_nByte;
    int32_t m_nPiece = 0;
    int m_nCalls = 0;
    bool m_bFaultAtEnd = false;
};

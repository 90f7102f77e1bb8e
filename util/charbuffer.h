// Growable byte buffer for text or data that is assembled step by step
// (mail bodies, channel blocks, report files).  Grows in steps of 1,024 bytes
// and reports a failed growth through the caller's error record instead of
// throwing.  Can also serve as a simple byte queue (Append at the back,
// Extract from the front).
#pragma once

#include <cstdint>

class CApiError;

class CCharBuffer {
public:
    CCharBuffer() = default;
    // The block belongs to the buffer: copying would free it twice.
    CCharBuffer(const CCharBuffer&) = delete;
    CCharBuffer& operator=(const CCharBuffer&) = delete;
    virtual ~CCharBuffer();

    // Appends length bytes behind the used data.  On a failed growth the
    // buffer is unchanged, the record (when given) receives
    // "QVERR_NOT_ENOUGH_MEMORY" with the needed size, and the result is false.
    bool Append(const void* pBytes, unsigned nLength, CApiError* pError);

    // Makes room for nLength bytes as a work area: the wanted length
    // (m_nRequestedSize) becomes nLength, and when the capacity is smaller the
    // block is reallocated to nLength rounded up to a multiple of 1,024 bytes,
    // keeping its contents.  Never shrinks; the used length is untouched.  On
    // a failed growth the block, capacity and wanted length stay as they
    // were, the record (when given) receives "QVERR_NOT_ENOUGH_MEMORY" with
    // nLength, and the result is false.
    bool Reserve(uint64_t nLength, CApiError* pError);

    // Takes length bytes from the front: copies them to the destination and
    // moves the rest to the front.  When fewer bytes are held, nothing is
    // taken, the record receives "QVERR_NOT_ENOUGH_DATA" (length, bytes held)
    // and the result is false.
    bool Extract(void* pDestination, unsigned nLength, CApiError* pError);

    // Owners read the data and the used length directly, and set the used
    // length to 0 to reuse the block.
    char* m_pData = nullptr;          // malloc/realloc block, or none
    uint64_t m_nRequestedSize = 0;    // used length + length of the last Append
    uint64_t m_nCapacity = 0;         // bytes allocated
    bool m_bFlag = false;
    uint32_t m_nUsedLength = 0;       // bytes of data held

    // Growth step of the block.
    static constexpr uint64_t GROWTH_STEP = 1024;
};

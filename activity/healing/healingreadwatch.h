// A reader that passes reads and seeks through to another and remembers
// whether a read failed or delivered nothing before the reader's end: then
// the stored bytes may well be there and a later read may get them (the
// healing's retry rule, healingread.h).  One thread at a time.
#pragma once

#include <cstdint>

#include "extendfs/binaryfile.h"

namespace healing {

class CReadWatch : public QvDataReader {
public:
    explicit CReadWatch(QvDataReader& inner) : m_Inner(inner) {}

    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override
    {
        const int32_t n = m_Inner.Read(pBuffer, nLength, error);
        if (n < 0 || (n == 0 && nLength > 0 && m_Inner.GetPosition() < m_Inner.GetSize()))
            m_bPassing = true;
        return n;
    }
    bool Seek(int64_t nOffset, int nWhence, CApiError& error) override
    {
        return m_Inner.Seek(nOffset, nWhence, error);
    }
    int64_t GetSize() override { return m_Inner.GetSize(); }
    int64_t GetPosition() override { return m_Inner.GetPosition(); }

    bool SawPassingFailure() const { return m_bPassing; }

private:
    QvDataReader& m_Inner;
    bool m_bPassing = false;
};

}  // namespace healing

#include "qvdelta/checksum.h"

#include "api/adler32.h"

CAdler32Checksum::CAdler32Checksum() : m_nValue(ADLER32_START) {}

uint32_t CAdler32Checksum::Reset()
{
    m_nValue = ADLER32_START;
    return m_nValue;
}

uint32_t CAdler32Checksum::Update(const void* pData, size_t nLength)
{
    m_nValue = Adler32Update(m_nValue, pData, nLength);
    return m_nValue;
}

uint32_t BlockAdler32(const void* pData, size_t nLength)
{
    return Adler32Update(ADLER32_START, pData, nLength);
}

ChecksumFactory g_Adler32ChecksumFactory = []() -> std::shared_ptr<CChecksumCalculator> {
    return std::make_shared<CAdler32Checksum>();
};

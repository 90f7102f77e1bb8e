// Running checksums of stored blocks.  The blocks of delta files carry an
// Adler-32 of their stored bytes; the delta readers, the delta restorers and
// the healing, replication and standby-VM code check them through a
// calculator made by g_Adler32ChecksumFactory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// An abstract running checksum: Reset, then Update over the data in pieces,
// then GetChecksum.  One thread at a time.
class CChecksumCalculator {
public:
    virtual ~CChecksumCalculator() = default;
    // Sets the running value to the checksum of no data and returns it.
    virtual uint32_t Reset() = 0;
    // Folds nLength bytes at pData into the running value and returns it;
    // pData may be null when nLength is 0.
    virtual uint32_t Update(const void* pData, size_t nLength) = 0;
    virtual uint32_t GetChecksum() const = 0;
};

// Adler-32 with the published results (the checksum of no data is 1).
class CAdler32Checksum : public CChecksumCalculator {
public:
    CAdler32Checksum();
    uint32_t Reset() override;
    uint32_t Update(const void* pData, size_t nLength) override;
    uint32_t GetChecksum() const override { return m_nValue; }

private:
    uint32_t m_nValue;
};

// The Adler-32 of nLength bytes at pData in one call.
uint32_t BlockAdler32(const void* pData, size_t nLength);

// Makes a new calculator, already reset.  Bound before main() to a function
// that makes a CAdler32Checksum; written at most during program start (by
// tests, say), read only afterwards.
using ChecksumFactory = std::function<std::shared_ptr<CChecksumCalculator>()>;
extern ChecksumFactory g_Adler32ChecksumFactory;

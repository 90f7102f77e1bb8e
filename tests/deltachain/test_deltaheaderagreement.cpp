// The server's delta header against the generator's own writer and reader,
// which were written apart from it: for headers of every kind the two write
// the same bytes and read each other's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/deltachain/deltaheaderbytes.h"
#include "extendfs/deltaheader.h"
#include "ombrixapi/apierror.h"

namespace deltaheaderagreementtest {

// A small deterministic generator of field values.
class CFieldSource {
public:
    uint64_t Next()
    {
        // The unsigned product wraps modulo 2^64, which is well defined. The low bits of such a
        // generator repeat after short periods, so the shift drops 17 of them and leaves values
        // below 2^47.
        m_nState = m_nState * 6364136223846793005ULL + 1442695040888963407ULL;
        return m_nState >> 17;
    }
    // Gives 0 to nLimit - 1. The limit must be above zero, because it is the divisor.
    int64_t Below(int64_t nLimit) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(nLimit)); }

private:
    // A fixed start makes every run test the same headers, so a failure can be repeated.
    uint64_t m_nState = 12345;
};

// Fields the kind holds: every form of the previous id the kind knows.
deltachain::SDeltaHeaderFields Fields(CFieldSource& source, int nKind, int nForm)
{
    deltachain::SDeltaHeaderFields f;
    // Kind 2 gets values of up to 40 bits, which need more than four bytes. The other kinds stay
    // below 2^31 here.
    const int64_t nWide = nKind == 2 ? (int64_t{1} << 40) : 0x80000000LL;
    f.dataOffset = source.Below(nWide);
    f.entries = source.Below(nWide);
    f.blocks = source.Below(nKind == 2 ? nWide : 0x100000000LL);
    // Kind 0 has no previous backup time, so it stays 0.
    f.previousBackupTime = nKind == 0 ? 0 : source.Below(nKind == 1 ? 0x100000000LL : 0x80000000LL);
    switch (nForm) {
    case 0:
        // Below gives 0 to 19998, so the id runs from -9999 to 9999.
        f.previousId = source.Below(19999) - 9999;
        break;
    case 1:
        f.previousId = f.previousBackupTime;
        break;
    default:
        f.previousId = -f.previousBackupTime;
        break;
    }
    // With a time of 0 both other forms would give the id 0 each time, so kind 0 takes a small id
    // in every round.
    if (nKind == 0 && nForm != 0)
        f.previousId = source.Below(19999) - 9999;
    return f;
}

TEST(DeltaHeaderAgreement, BothWritersWriteTheSameBytesAndReadEachOther)
{
    CFieldSource source;
    for (int nKind : {0, 1, 2}) {
        for (int n = 0; n < 300; ++n) {
            // n % 3 goes through the three id forms in turn, 100 headers of each per kind.
            const deltachain::SDeltaHeaderFields f = Fields(source, nKind, n % 3);
            SCOPED_TRACE(testing::Message() << "kind " << nKind << " offset " << f.dataOffset << " id "
                                            << f.previousId << " time " << f.previousBackupTime);
            extendfs::CDeltaHeader h;
            extendfs::InitDeltaHeader(h);
            h.dataOffset = f.dataOffset;
            h.firstTableCount = f.entries;
            h.secondTableCount = f.blocks;
            h.previousId = f.previousId;
            h.previousBackupTime = f.previousBackupTime;
            h.hasPreviousBackupTime = nKind != 0;

            const Bytes theirs = deltachain::DeltaHeaderBytes(f, nKind);
            Bytes ours(extendfs::DeltaHeaderSize(nKind), 0);
            ASSERT_GT(h.Encode(ours.data(), static_cast<unsigned>(ours.size()), nKind), 0);
            // Compared as hex so that a failure prints the differing bytes. It ends the test at
            // once, so past this point both readers work on equal input.
            ASSERT_EQ(ToHex(ours), ToHex(theirs));

            extendfs::CDeltaHeader decoded;
            CApiError error;
            // On success the decoder returns the number of bytes it used, which must be the whole
            // header.
            ASSERT_EQ(extendfs::DecodeDeltaHeader(decoded, theirs.data(), static_cast<unsigned>(theirs.size()), nKind,
                                                  error),
                      static_cast<int>(theirs.size()))
                << error.m_sText;
            deltachain::SDeltaHeaderFields read;
            std::string sWhy;
            // The other direction: the generator's reader takes the bytes the server wrote.
            ASSERT_TRUE(deltachain::ReadDeltaHeaderBytes(ours.data(), ours.size(), nKind, read, sWhy)) << sWhy;
            EXPECT_EQ(decoded.previousId, read.previousId);
            EXPECT_EQ(decoded.dataOffset, read.dataOffset);
            EXPECT_EQ(decoded.firstTableCount, read.entries);
            EXPECT_EQ(decoded.secondTableCount, read.blocks);
            // A kind 0 header does not carry the time, so there is nothing to compare.
            if (nKind != 0) {
                EXPECT_EQ(decoded.previousBackupTime, read.previousBackupTime);
            }
        }
    }
}

}  // namespace deltaheaderagreementtest

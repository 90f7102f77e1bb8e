// The delta header readers: the tail of delta and master generations of
// every delta kind, with and without the signature behind the size word,
// files without delta bits, and the faults of the tail (a size word beyond
// the file or negative, a delta header cut short or refused by its check).
#include <gtest/gtest.h>

#include <string>

#include "extendfs/dataheader.h"
#include "storeditems/storeditemsfixture.h"
#include "system/stores/storedheaderreaders.h"

namespace storeddeltareaders_test {

using namespace storeditemstest;

const std::string kPath = "data/1/7/3/2/1/1/5/9.4";

deltachain::SDeltaHeaderFields Fields()
{
    deltachain::SDeltaHeaderFields f;
    f.dataOffset = 123;
    f.entries = 4;
    f.blocks = 3;
    f.previousId = 2;
    f.previousBackupTime = 1690000000;
    return f;
}

// A delta generation of the version: head ("v.bin"), 64 bytes of data and
// the tail with 30 bytes of reconstruction info.
Bytes DeltaFile(int nVersion, uint32_t nFlags, const deltachain::SDeltaHeaderFields& fields)
{
    SStoredHead h;
    h.version = nVersion;
    h.flags = nFlags;
    h.name = u"v.bin";
    const bool bSigned = (nFlags & extendfs::kFileFlagSigned) != 0;
    return Concat(Concat(HeadBytes(h), Bytes(64, 0x33)), DeltaTail(fields, DeltaKind(nVersion), 30, bSigned));
}

class StoredDeltaReaders : public CStoredItemsTest {};

TEST_F(StoredDeltaReaders, EveryKindIsFoundWithAndWithoutSignature)
{
    const struct {
        int nVersion;
        uint32_t nFlags;
    } cases[] = {{10, 0x4000}, {56, 0x6000}, {11, 0x4000}, {12, 0x6000}, {22, 0x8000},
                 {22, 0xA000}, {23, 0x4000}, {23, 0x6000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nVersion) + " flags " + std::to_string(c.nFlags));
        Put(kPath, DeltaFile(c.nVersion, c.nFlags, Fields()));
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError err;
        ASSERT_TRUE(ReadDeltaHeaderByPath(kPath, header, delta, err, 0)) << err.m_sText;
        EXPECT_EQ(delta.dataOffset, 123);
        EXPECT_EQ(delta.firstTableCount, 4);
        EXPECT_EQ(delta.secondTableCount, 3);
        EXPECT_EQ(delta.previousId, 2);
        EXPECT_EQ(delta.hasPreviousBackupTime, DeltaKind(c.nVersion) != 0);
        if (delta.hasPreviousBackupTime) {
            EXPECT_EQ(delta.previousBackupTime, 1690000000);
        }

        std::string sName;
        extendfs::CDeltaHeader again;
        ASSERT_TRUE(ReadFileHeaderNameAndDeltaByPath(kPath, header, again, sName, err, 0)) << err.m_sText;
        EXPECT_EQ(sName, "v.bin");
        EXPECT_EQ(again.dataOffset, 123);

        CSimpleErrorHolder holder;
        ASSERT_TRUE(ReadDeltaHeaderForHolder(kPath, header, again, 0, extendfs::g_DefaultScanModeInfo, &holder));
        EXPECT_TRUE(holder.m_Errors.empty());
    }
}

TEST_F(StoredDeltaReaders, FileWithoutDeltaBitsSucceedsWithTheHeaderAlone)
{
    SStoredHead h;
    h.name = u"plain";
    h.flags = 0x2000;  // a signature alone does not make a delta
    Put(kPath, Concat(HeadBytes(h), Bytes(40, 0xEE)));
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    delta.previousId = -77;
    std::string sName;
    CApiError err;
    ASSERT_TRUE(ReadDeltaHeaderByPath(kPath, header, delta, err, 0)) << err.m_sText;
    ASSERT_TRUE(ReadFileHeaderNameAndDeltaByPath(kPath, header, delta, sName, err, 0)) << err.m_sText;
    EXPECT_EQ(sName, "plain");
    EXPECT_EQ(delta.previousId, -77);
}

TEST_F(StoredDeltaReaders, FaultsOfTheTailAreNamedWithThePath)
{
    struct Case {
        const char* pszWhat;
        int nVersion;
        uint32_t nFlags;
        // Changes the good file.
        void (*damage)(Bytes& b);
        const char* pszKey;
        const char* pszArgument;  // expected in the text, or null
    };
    const Case cases[] = {
        {"4-byte size word above the file size, read as unsigned", 11, 0x4000,
         [](Bytes& b) { SetLE(b, b.size() - 4, 0xFFFFFFF0u, 4); }, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE",
         "4,294,967,280"},
        {"8-byte size word with its top bit set", 23, 0x4000,
         [](Bytes& b) { SetLE(b, b.size() - 8, 0x8000000000000001ull, 8); }, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE",
         "-9,223,372,036,854,775,807"},
        {"size word one above the file size, before the signature", 23, 0x6000,
         [](Bytes& b) { SetLE(b, b.size() - 24, b.size() + 1, 8); }, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE",
         nullptr},
        {"info block reaching before the start of the file: the seek fails", 11, 0x4000,
         [](Bytes& b) { SetLE(b, b.size() - 4, b.size() - 2, 4); }, "QVERR_INVALID_SEEK_OFFSET", nullptr},
        {"info block shorter than the delta header", 23, 0x4000,
         [](Bytes& b) { SetLE(b, b.size() - 8, 10, 8); }, "QVERR_SHORT_DELTA_HEADER", nullptr},
        {"kind 2 delta header whose check does not match", 22, 0x4000,
         [](Bytes& b) { b[b.size() - 8 - 70 + 1] ^= 0x40; }, "QVERR_BAD_DELTA_HEADER_CHECKSUM", nullptr},
        {"file ending inside the header", 23, 0x4000, [](Bytes& b) { b.resize(60); },
         "QVERR_SHORT_FILE_HEADER_READ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Bytes file = DeltaFile(c.nVersion, c.nFlags, Fields());
        c.damage(file);
        Put(kPath, file);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError err;
        EXPECT_FALSE(ReadDeltaHeaderByPath(kPath, header, delta, err, 0));
        EXPECT_TRUE(HasKey(err, c.pszKey)) << err.m_sText;
        EXPECT_NE(err.m_sText.find("(" + kPath + ")"), std::string::npos) << err.m_sText;
        if (c.pszArgument != nullptr) {
            EXPECT_NE(err.m_sText.find(c.pszArgument), std::string::npos) << err.m_sText;
        }

        CSimpleErrorHolder holder;
        EXPECT_FALSE(ReadDeltaHeaderForHolder(kPath, header, delta, 0, extendfs::g_DefaultScanModeInfo, &holder));
        ASSERT_EQ(holder.m_Errors.size(), 1u);
        EXPECT_EQ(holder.m_Errors[0].m_sText, err.m_sText);
    }
}

}  // namespace storeddeltareaders_test

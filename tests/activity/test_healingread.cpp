// Reading one stored generation for the self-healing (getFileInfo) on files
// of the chain generator: header values, name and delta information as
// stored; the header corrections; proven damage against failures that may
// pass, the latter found by a fault at every read the function makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "activity/healing/healinggeninfo.h"
#include "activity/healing/healingread.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/faultyreader.h"
#include "common/keynumber.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"

namespace healingread_test {

using namespace deltachain;

// Feeds stored generations from memory to getFileInfo and checks the outcome: values read,
// corrections noted, or a failure with or without retry. HealReadChain and StoredFileBytes make
// the input, WithHeader changes its header, and HealReadBytes wraps the bytes in a reader for
// HealReadRun, which makes the call and fills this result. The helpers do not reset a result, so
// each read gets a new one. Notes can come with a successful read; error and bRetry matter when
// bOk is false.
struct SHealReadResult {
    bool bOk = false;
    bool bRetry = false;
    CApiError error;
    CSimpleErrorHolder notes;
    HealingGenInfo info;

    bool Noted(const char* pszKey) const
    {
        for (const CApiError& e : notes.m_Errors)
            if (e.m_nNumber == KeyNumber(pszKey))
                return true;
        return false;
    }
};

// The same path for each read, whichever generation the bytes are of; the tests find it again in
// the record and in the text of the notes.
const std::string kHealReadPath = "data/1/3/4/5/1/1/6/7.2";

// Takes any reader, so that the fault test can put a failing one in front of the bytes. Level 2
// also reads the block index, level 1 does not.
void HealReadRun(QvDataReader& reader, SHealReadResult& r, int64_t nLevel = 2, bool bWindows = true)
{
    r.bOk = getFileInfo(reader, kHealReadPath, nLevel, bWindows, r.info, r.bRetry, &r.notes, r.error);
}

void HealReadBytes(const Bytes& bytes, SHealReadResult& r, int64_t nLevel = 2, bool bWindows = true)
{
    QvBufferReader reader(bytes.data(), static_cast<int32_t>(bytes.size()));
    HealReadRun(reader, r, nLevel, bWindows);
}

// A master and two deltas (next links, signatures, an ACL) of the version.
SDeltaChain HealReadChain(int nVersion = 23)
{
    SChainOptions c;
    c.blockSize = 512;
    c.version = nVersion;
    c.signatures = nVersion == 23;
    c.nextLinks = true;
    c.acl = Pattern(32, 5);
    c.ids = {3, 4, 5, 1, 6, 7};
    std::vector<Bytes> plain = {Pattern(3000, 1), Pattern(3000, 1), Pattern(3500, 1)};
    // Makes generation 2 differ from generation 1 in one byte. With blocks of 512 it lies in the
    // first of six, as 3000 bytes fill five blocks and 440 bytes of a sixth.
    plain[1][100] ^= 0x5A;
    return BuildChain(plain, c);
}

// The file's bytes with its data header changed by fChange (written back
// in the header's own layout).
Bytes WithHeader(const Bytes& bytes, const std::function<void(extendfs::CDataHeader&)>& fChange)
{
    extendfs::CDataHeader header;
    CApiError err;
    const int nSize = extendfs::DecodeDataHeader(header, bytes.data(), static_cast<unsigned>(bytes.size()), err);
    EXPECT_GT(nSize, 0) << err.m_sText;
    fChange(header);
    Bytes out = bytes;
    // The new header must come out as long as the old one: it is written over the old in a copy of
    // the whole file, and a different length would leave the name and what follows at the wrong
    // place.
    EXPECT_EQ(header.Encode(out.data(), static_cast<unsigned>(out.size()), true), nSize);
    return out;
}

TEST(HealingRead, ReadsHeaderNameAndDeltaInformationOfEveryKind)
{
    for (int nVersion : {23, 11, 10}) {
        SCOPED_TRACE(nVersion);
        const SDeltaChain chain = HealReadChain(nVersion);
        for (const SChainFile& f : chain.files) {
            SFileLayout layout;
            const Bytes bytes = StoredFileBytes(f, &layout);
            SHealReadResult r;
            HealReadBytes(bytes, r);
            ASSERT_TRUE(r.bOk) << r.error.m_sText;
            EXPECT_FALSE(r.bRetry);
            EXPECT_EQ(r.info.m_sPath, kHealReadPath);
            EXPECT_EQ(r.info.m_nBackupTime, f.backupTime);
            EXPECT_EQ(r.info.m_sName, f.name);
            EXPECT_EQ(r.info.m_nLinkId, f.next);
            EXPECT_EQ(r.info.m_nFlags & HDR_DELTA_OR_MASTER, f.master ? HDR_MASTER : HDR_DELTA);
            EXPECT_EQ(r.info.m_nDiskSize, static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(r.info.m_nPrevGenId, f.previous);
            EXPECT_EQ(r.info.m_nBlockCount, static_cast<int64_t>(f.entries.size()));
            EXPECT_EQ(r.info.m_nDeltaBlocks, static_cast<int64_t>(f.blocks.size()));
            EXPECT_EQ(r.info.m_nDataOffset, static_cast<int64_t>(layout.dataOffset));
            EXPECT_EQ(r.info.m_Index.m_nEntryCount, static_cast<int64_t>(f.entries.size()));
            EXPECT_EQ(r.info.m_nMarks, 0u);
            // Kind 0 carries no base time: noted, 0 in the record.
            EXPECT_EQ(r.Noted("RODOZIRIZ_NO_PREVIOUS_BACKUP_TIME"), nVersion == 10);
            if (nVersion != 10) {
                EXPECT_EQ(r.info.m_nPrevBackupTime, f.previousBackupTime);
            }

            // Check level 1: the delta header, no block index.
            SHealReadResult r1;
            HealReadBytes(bytes, r1, 1);
            ASSERT_TRUE(r1.bOk) << r1.error.m_sText;
            // The number of blocks comes from the delta header, so it matches the chain even
            // though no index entry was loaded.
            EXPECT_EQ(r1.info.m_nBlockCount, static_cast<int64_t>(f.entries.size()));
            EXPECT_EQ(r1.info.m_Index.m_nEntryCount, 0);
        }
    }
}

TEST(HealingRead, AFaultAtAnyReadNeverCountsAsDamage)
{
    for (int nVersion : {23, 10}) {
        const SDeltaChain chain = HealReadChain(nVersion);
        const Bytes bytes = StoredFileBytes(chain.files[1]);
        // A run without a fault counts the reads first, so the loops below can place a fault at
        // each of them without knowing what getFileInfo reads.
        QvBufferReader clean(bytes.data(), static_cast<int32_t>(bytes.size()));
        CFaultyReader counter(clean);
        counter.SetPieceSize(200);
        SHealReadResult first;
        HealReadRun(counter, first);
        ASSERT_TRUE(first.bOk) << first.error.m_sText;
        const int nCalls = counter.GetCalls();
        ASSERT_GT(nCalls, 4);
        // Counts failures so that the test cannot pass by letting every fault through. Errors and
        // early ends give 2 * nCalls runs, of which two may succeed: with 10 calls, at least 18
        // must fail. Short reads add none, as they have to succeed.
        int nFailed = 0;
        for (CFaultyReader::Fault fault : {CFaultyReader::Fault::Error, CFaultyReader::Fault::EndOfData,
                                           CFaultyReader::Fault::ShortRead}) {
            for (int nCall = 1; nCall <= nCalls; ++nCall) {
                SCOPED_TRACE(testing::Message() << "version " << nVersion << " fault " << static_cast<int>(fault)
                                                << " call " << nCall);
                QvBufferReader inner(bytes.data(), static_cast<int32_t>(bytes.size()));
                CFaultyReader reader(inner, fault, nCall);
                // Must equal the piece size of the counting run; with other pieces the call
                // numbers would mean other reads.
                reader.SetPieceSize(200);
                SHealReadResult r;
                HealReadRun(reader, r);
                // The read may succeed in spite of a fault, but if it fails it must ask for a
                // retry, even after an early end of data, which looks like a file cut short.
                if (!r.bOk) {
                    ++nFailed;
                    EXPECT_TRUE(r.bRetry) << r.error.m_sText;
                }
                // A short read is no failure at all: the rest has to be fetched by reading on.
                if (fault == CFaultyReader::Fault::ShortRead) {
                    EXPECT_TRUE(r.bOk) << r.error.m_sText;
                }
            }
        }
        // Errors and early ends at the header, the name and the tail fail.
        EXPECT_GE(nFailed, 2 * nCalls - 2);
    }
}

TEST(HealingRead, ProvenDamageFailsWithoutRetry)
{
    const SDeltaChain chain = HealReadChain();
    SFileLayout layout;
    const Bytes good = StoredFileBytes(chain.files[1], &layout);
    struct Case {
        const char* pszWhat;
        std::function<Bytes()> make;
        const char* pszKey;  // null: any error
    };
    const std::vector<Case> cases = {
        {"cut inside the header", [&] { return Bytes(good.begin(), good.begin() + 40); },
         "QVERR_SHORT_FILE_HEADER_READ"},
        {"cut inside the name",
         [&] { return Bytes(good.begin(), good.begin() + static_cast<long>(layout.headerLength + 3)); },
         "QVERR_SHORT_FILE_NAME_READ"},
        {"cut before the end", [&] { return Bytes(good.begin(), good.end() - 100); }, nullptr},
        {"info size past the end",
         [&] {
             SChainFile f = chain.files[1];
             f.damage.infoSizePastEnd = true;
             return StoredFileBytes(f);
         },
         "RODOZIRIZ_INVALID_DELTA_INFO_SIZE"},
        {"delta header checksum",
         [&] {
             Bytes b = good;
             // One flipped bit near the start of the delta header, with nothing recomputed, so
             // that content and checksum no longer agree.
             b[layout.infoOffset + 3] ^= 0x40;
             return b;
         },
         "QVERR_BAD_DELTA_HEADER_CHECKSUM"},
        {"bad info checksum type",
         [&] {
             SChainFile f = chain.files[1];
             f.damage.checksumType = 9;
             return StoredFileBytes(f);
         },
         nullptr},
        {"empty name", [&] { return WithHeader(good, [](extendfs::CDataHeader& h) { h.nameLength = 0; }); },
         "QVERR_INVALID_HEADER_EMPTY_NAME"},
        {"no backup time", [&] { return WithHeader(good, [](extendfs::CDataHeader& h) { h.backupTime = 0; }); },
         "QVERR_INVALID_HEADER_INVALID_BAKTIME"},
        {"library link 0",
         [&] {
             return WithHeader(good, [](extendfs::CDataHeader& h) {
                 // The delta bits have to go first: together with a library flag they would lead
                 // to the correction of contradictory flags, tested further down, and not to the
                 // refusal of link 0.
                 h.fileFlags = (h.fileFlags & ~HDR_DELTA_OR_MASTER) | HDR_LIB_CLIENT;
                 h.libraryLinkId = 0;
             });
         },
         "QVERR_INVALID_LIB_LINK_NEGATIVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SHealReadResult r;
        HealReadBytes(c.make(), r);
        EXPECT_FALSE(r.bOk);
        // Reading again would give the same bytes and the same result, so no retry may be asked
        // for.
        EXPECT_FALSE(r.bRetry) << r.error.m_sText;
        EXPECT_NE(r.error.m_nNumber, 0);
        if (c.pszKey != nullptr) {
            EXPECT_EQ(r.error.m_nNumber, KeyNumber(c.pszKey)) << r.error.m_sText;
        }
    }
}

TEST(HealingRead, InconsistentSizesAreCorrectedInMemory)
{
    SChainFile f = HealReadChain().files[0];
    f.acl.clear();
    f.damage.noDeltaBits = true;  // a plain generation: no delta information
    const Bytes bytes = StoredFileBytes(f);
    // The file size starts at 200 in each case. When it and the ACL do not add up to the stream
    // size, the file size gives way: stream 116 less ACL 16 makes 100. With an ACL of 150 and a
    // stream of 100 that would be -50, so the stream size is changed instead, to 200 + 150 = 350.
    struct Case {
        uint64_t nAttributes;
        uint64_t nAcl;
        uint64_t nStream;
        int64_t nFileAfter;
        int64_t nStreamAfter;
        const char* pszKey;
    };
    const Case cases[] = {
        {0, 0, 100, 100, 100, "QVERR_CHANGED_FILE_SIZE"},
        {0x200, 0, 100, 200, 100, nullptr},     // sparse: left alone
        {0, 16, 100, 200, 100, nullptr},        // no attributes with an ACL: left alone
        {0x20, 16, 116, 100, 116, "QVERR_CHANGED_FILE_SIZE"},
        {0x20, 150, 100, 200, 350, "QVERR_CHANGED_STREAM_SIZE"},
        {0x20, 0, 200, 200, 200, nullptr},      // consistent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nAttributes << " " << c.nAcl << " " << c.nStream);
        // The ACL length only enters the sums: the name is still read right.
        const Bytes b = WithHeader(bytes, [&](extendfs::CDataHeader& h) {
            h.fileAttributes = c.nAttributes;
            h.aclLength = c.nAcl;
            h.fileSize = 200;
            h.streamSize = c.nStream;
        });
        SHealReadResult r;
        HealReadBytes(b, r);
        ASSERT_TRUE(r.bOk) << r.error.m_sText;
        EXPECT_EQ(r.info.m_nFileSize, c.nFileAfter);
        EXPECT_EQ(r.info.m_nStreamSize, c.nStreamAfter);
        // Set exactly in the cases that change a size; the others must come back unmarked.
        EXPECT_EQ((r.info.m_nMarks & GEN_SIZES_CHANGED) != 0, c.pszKey != nullptr);
        if (c.pszKey != nullptr) {
            ASSERT_TRUE(r.Noted(c.pszKey));
            EXPECT_NE(r.notes.m_Errors.back().m_sText.find(kHealReadPath), std::string::npos);
        }
    }
}

TEST(HealingRead, DeltaAndLibraryBitsTogetherKeepWhatTheFileHolds)
{
    const SDeltaChain chain = HealReadChain();
    SFileLayout layout;
    const Bytes master = StoredFileBytes(chain.files[0], &layout);
    // Sets the library flag beside the master flag already in the header. What follows the header,
    // name and ACL decides between them: with data the file stays a master, without it a library
    // stub.
    auto libAndMaster = [](extendfs::CDataHeader& h) {
        h.fileFlags |= HDR_LIB_SYSTEM;
        h.libraryLinkId = 44;
    };

    // With data: a master, no library link.
    SHealReadResult withData;
    HealReadBytes(WithHeader(master, libAndMaster), withData);
    ASSERT_TRUE(withData.bOk) << withData.error.m_sText;
    EXPECT_EQ(withData.info.m_nFlags & HDR_LIB_ANY, 0u);
    EXPECT_NE(withData.info.m_nFlags & HDR_MASTER, 0u);
    EXPECT_TRUE(withData.Noted("QVERR_INVALID_HEADER_DELTA_AND_LIB"));
    EXPECT_TRUE(withData.Noted("QVERR_REMOVE_LIBFLAG"));
    EXPECT_NE(withData.info.m_nMarks & GEN_FLAGS_CHANGED, 0u);

    // Header, name and ACL only: a library stub; its delta bits go and no
    // delta information is looked for.
    const Bytes stub(master.begin(), master.begin() + static_cast<long>(layout.dataOffset));
    SHealReadResult stubRead;
    HealReadBytes(WithHeader(stub, libAndMaster), stubRead);
    ASSERT_TRUE(stubRead.bOk) << stubRead.error.m_sText;
    EXPECT_EQ(stubRead.info.m_nFlags & HDR_DELTA_OR_MASTER, 0u);
    EXPECT_NE(stubRead.info.m_nFlags & HDR_LIB_SYSTEM, 0u);
    // The field that holds the next generation's id for a delta or master holds the library link
    // for a stub, here the 44 set above.
    EXPECT_EQ(stubRead.info.m_nLinkId, 44);
    EXPECT_TRUE(stubRead.Noted("QVERR_FIX_LIBFLAG"));
    EXPECT_NE(stubRead.info.m_nMarks & GEN_FLAGS_CHANGED, 0u);
}

TEST(HealingRead, AZeroInsideTheNameIsRefusedForWindowsClients)
{
    SChainFile f = HealReadChain().files[0];
    f.damage.noDeltaBits = true;
    // Two characters of two UTF-8 bytes each, then a zero unit: converted,
    // the name is as many bytes long as its header says units.
    f.name = std::string("\xE9\xE9\0x", 4);
    // The header counts four units: two accented letters, the zero and the x. Up to the zero the
    // name converts to C3 A9 C3 A9, four bytes as well, so comparing lengths finds nothing and the
    // name is refused for a Windows client only. The string is given its length because the
    // literal would otherwise end at its zero.
    const Bytes bytes = StoredFileBytes(f);
    SHealReadResult windows;
    HealReadBytes(bytes, windows, 2, true);
    EXPECT_FALSE(windows.bOk);
    EXPECT_FALSE(windows.bRetry);
    EXPECT_EQ(windows.error.m_nNumber, KeyNumber("QVERR_INVALID_HEADER_SHORTER_NAME"));

    SHealReadResult other;
    HealReadBytes(bytes, other, 2, false);
    ASSERT_TRUE(other.bOk) << other.error.m_sText;
    EXPECT_EQ(other.info.m_sName, "\xC3\xA9\xC3\xA9");

    // A zero that leaves the converted name short: refused for every client.
    f.name = std::string("ab\0cd", 5);
    // Here two bytes are left of five units, so the length alone gives the name away, without the
    // rule for Windows clients.
    SHealReadResult shortName;
    HealReadBytes(StoredFileBytes(f), shortName, 2, false);
    EXPECT_FALSE(shortName.bOk);
    EXPECT_EQ(shortName.error.m_nNumber, KeyNumber("QVERR_INVALID_HEADER_SHORTER_NAME"));
}

}  // namespace healingread_test

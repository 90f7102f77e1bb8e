// The in-place patches: each of the four header fields at its offset in
// every header kind (3 bytes nearer the start in the 56-byte header), the
// backup-time check (equal or one hour off accepted, two hours refused with
// both times, 0 skips it), and the rewrite of a delta header's link to its
// previous generation in every delta kind, of a file and of bytes in memory;
// the whole-header rewrite, of a file and of bytes in memory, in every
// header kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "extendfs/dataheader.h"
#include "storeditems/storeditemsfixture.h"
#include "system/stores/headerpatch.h"
#include "util/localdate.h"

namespace headerpatch_test {

using namespace storeditemstest;

const std::string kPath = "data/1/7/3/2/1/1/5/9.2";
constexpr int32_t kBackupTime = 1700000000;

class HeaderPatch : public CStoredItemsTest {};

TEST_F(HeaderPatch, EachFieldIsWrittenAtItsOffsetInEveryHeaderKind)
{
    struct Field {
        const char* pszName;
        size_t nOffset0;  // in the 56-byte header
        size_t nWidth;
        uint64_t nValue;
        bool (*set)(const std::string&, uint64_t, int64_t, CApiError&);
    };
    const Field fields[] = {
        {"link id", 52, 4, 0x01020304,
         [](const std::string& p, uint64_t v, int64_t t, CApiError& e) {
             return SetHeaderLinkId(p, static_cast<int32_t>(v), t, e);
         }},
        {"flags", 8, 4, 0x000C4400,
         [](const std::string& p, uint64_t v, int64_t t, CApiError& e) {
             return SetHeaderFlags(p, static_cast<uint32_t>(v), t, e);
         }},
        {"first size", 32, 8, 0x0102030405060708ull,
         [](const std::string& p, uint64_t v, int64_t t, CApiError& e) {
             return SetHeaderFirstSize(p, static_cast<int64_t>(v), t, e);
         }},
        {"second size", 40, 8, 0x1112131415161718ull,
         [](const std::string& p, uint64_t v, int64_t t, CApiError& e) {
             return SetHeaderSecondSize(p, static_cast<int64_t>(v), t, e);
         }},
    };
    const struct {
        int nVersion;
        uint32_t nHeaderFlags;
        size_t nShift;
    } kinds[] = {{10, 0, 0}, {12, 0, 0}, {56, 0, 0}, {22, 0, 3}, {23, 0, 3}, {23, 8, 3}};
    for (const auto& k : kinds) {
        for (const auto& f : fields) {
            SCOPED_TRACE(std::string(f.pszName) + ", version " + std::to_string(k.nVersion));
            SStoredHead h;
            h.version = k.nVersion;
            h.headerFlags = k.nHeaderFlags;
            h.backupTime = kBackupTime;
            h.fileSize = 999;
            h.name = u"n";
            const Bytes before = Concat(HeadBytes(h), Bytes(50, 0x42));
            Put(kPath, before);
            CApiError err;
            ASSERT_TRUE(f.set(kPath, f.nValue, kBackupTime, err)) << err.m_sText;
            Bytes expected = before;
            SetLE(expected, f.nOffset0 + k.nShift, f.nValue, f.nWidth);
            EXPECT_EQ(ToHex(Read(kPath)), ToHex(expected));
        }
    }
}

TEST_F(HeaderPatch, BackupTimeMustMatchOrBeOneHourOff)
{
    const struct {
        const char* pszWhat;
        int64_t nExpected;
        bool bOk;
    } cases[] = {
        {"equal", kBackupTime, true},
        {"one hour later", kBackupTime + 3600, true},
        {"one hour earlier", kBackupTime - 3600, true},
        {"no check", 0, true},
        {"two hours later", kBackupTime + 7200, false},
        {"one second off", kBackupTime - 1, false},
        {"an hour and a second", kBackupTime + 3601, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SStoredHead h;
        h.backupTime = kBackupTime;
        const Bytes before = HeadBytes(h);
        Put(kPath, before);
        CApiError err;
        EXPECT_EQ(SetHeaderFlags(kPath, 0x40000, c.nExpected, err), c.bOk) << err.m_sText;
        if (c.bOk) {
            EXPECT_NE(Read(kPath), before);
            continue;
        }
        EXPECT_EQ(Read(kPath), before);
        EXPECT_TRUE(HasKey(err, "RODOZIRIZ_FILE_INCONSISTENT_ERR")) << err.m_sText;
        std::string sStored, sExpected;
        FormatLocalizedDate(sStored, kBackupTime, DATE_STYLE_DATETIME);
        FormatLocalizedDate(sExpected, c.nExpected, DATE_STYLE_DATETIME);
        EXPECT_NE(err.m_sText.find("(" + sStored + ") (" + sExpected + ") (" + kPath + ")"), std::string::npos)
            << err.m_sText;
    }
}

TEST_F(HeaderPatch, FilesThatCannotBePatchedAreLeftAlone)
{
    CApiError err;
    EXPECT_FALSE(SetHeaderLinkId(kPath, 5, 0, err));
    EXPECT_EQ(err.m_nNumber, 2) << err.m_sText;
    EXPECT_FALSE(std::filesystem::exists(Physical(kPath)));

    Bytes bad = HeadBytes(SStoredHead{});
    bad[2] = 99;  // no such version
    Put(kPath, bad);
    err.Clear();
    EXPECT_FALSE(SetHeaderLinkId(kPath, 5, 0, err));
    EXPECT_TRUE(HasKey(err, "QVERR_INVALID_HEADER_INVALID_VERSION")) << err.m_sText;
    EXPECT_NE(err.m_sText.find("(" + kPath + ")"), std::string::npos);
    EXPECT_EQ(Read(kPath), bad);
}

// ---- the delta header's link to the previous generation ------------------------

deltachain::SDeltaHeaderFields Fields()
{
    deltachain::SDeltaHeaderFields f;
    f.dataOffset = 200;
    f.entries = 5;
    f.blocks = 4;
    f.previousId = 3;
    f.previousBackupTime = kBackupTime;
    return f;
}

Bytes DeltaFile(int nVersion, uint32_t nFlags, const deltachain::SDeltaHeaderFields& fields)
{
    SStoredHead h;
    h.version = nVersion;
    h.flags = nFlags;
    h.name = u"d";
    const bool bSigned = (nFlags & 0x2000) != 0;
    Bytes tail = DeltaTail(fields, DeltaKind(nVersion), 24, bSigned);
    if (DeltaKind(nVersion) == 1) {
        // The 16 bytes kind 1 leaves alone must stay as they are.
        for (size_t i = 20; i < 36; ++i)
            tail[i] = static_cast<unsigned char>(0x90 + i);
    }
    return Concat(Concat(HeadBytes(h), Bytes(70, 0x44)), tail);
}

// Where the delta header starts: the info block is the header, 24 bytes,
// then the size word and the signature.
size_t DeltaHeaderAt(const Bytes& file, int nKind, bool bSigned)
{
    return file.size() - (bSigned ? 16 : 0) - (nKind == 2 ? 8 : 4) - 24 - deltachain::DeltaHeaderLength(nKind);
}

TEST_F(HeaderPatch, AWholeHeaderRewriteKeepsTheKindAndTheBytesAfterIt)
{
    const struct {
        int nVersion;
        uint32_t nHeaderFlags;
    } kinds[] = {{10, 0}, {12, 0}, {56, 0}, {22, 0}, {23, 0}, {23, 8}};
    const auto edit = [](extendfs::CDataHeader& header) {
        header.libraryLinkId = -7;
        header.fileFlags = 0x8000;
        header.streamSize = 4444;
        header.fileSize = 3333;
        return true;
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.nVersion);
        SStoredHead h;
        h.version = k.nVersion;
        h.headerFlags = k.nHeaderFlags;
        h.linkId = 9;
        h.flags = 0x4000;
        h.name = u"n";
        const Bytes tail(50, 0x42);
        Put(kPath, Concat(HeadBytes(h), tail));
        CApiError err;
        ASSERT_TRUE(RewriteFileHeader(kPath, edit, err)) << err.m_sText;
        SStoredHead expected = h;
        expected.linkId = -7;
        expected.flags = 0x8000;
        expected.streamSize = 4444;
        expected.fileSize = 3333;
        EXPECT_EQ(ToHex(Read(kPath)), ToHex(Concat(HeadBytes(expected), tail)));

        Bytes bytes = Concat(HeadBytes(h), tail);
        bool bChanged = false;
        ASSERT_TRUE(RewriteHeaderBytes(bytes.data(), bytes.size(), edit, bChanged, err)) << err.m_sText;
        EXPECT_TRUE(bChanged);
        EXPECT_EQ(ToHex(bytes), ToHex(Concat(HeadBytes(expected), tail)));
    }

    // Nothing to write: untouched.  Bytes shorter than their header: refused.
    const Bytes before = HeadBytes(SStoredHead{});
    Put(kPath, before);
    CApiError err;
    EXPECT_TRUE(RewriteFileHeader(kPath, [](extendfs::CDataHeader&) { return false; }, err));
    EXPECT_EQ(Read(kPath), before);
    Bytes shortBytes(before.begin(), before.begin() + 60);
    bool bChanged = true;
    EXPECT_FALSE(RewriteHeaderBytes(shortBytes.data(), shortBytes.size(), edit, bChanged, err));
    EXPECT_FALSE(bChanged);
    EXPECT_TRUE(HasKey(err, "QVERR_SHORT_FILE_HEADER_READ")) << err.m_sText;
    EXPECT_TRUE(shortBytes == Bytes(before.begin(), before.begin() + 60));
}

TEST_F(HeaderPatch, PreviousIdIsRewrittenInEveryDeltaKind)
{
    const struct {
        int nVersion;
        uint32_t nFlags;
    } cases[] = {{10, 0x4000}, {56, 0x6000}, {11, 0x4000}, {12, 0xA000}, {22, 0x8000}, {23, 0x6000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nVersion) + " flags " + std::to_string(c.nFlags));
        const int nKind = DeltaKind(c.nVersion);
        const bool bSigned = (c.nFlags & 0x2000) != 0;
        const Bytes before = DeltaFile(c.nVersion, c.nFlags, Fields());
        Put(kPath, before);
        CApiError err;
        ASSERT_TRUE(SetDeltaPreviousId(kPath, 7, kBackupTime + 3600, err)) << err.m_sText;

        deltachain::SDeltaHeaderFields changed = Fields();
        changed.previousId = 7;
        const Bytes newHeader = deltachain::DeltaHeaderBytes(changed, nKind);
        Bytes expected = before;
        const size_t nAt = DeltaHeaderAt(before, nKind, bSigned);
        // Kind 1 writes its first 20 bytes only.
        const size_t nWritten = nKind == 1 ? 20 : newHeader.size();
        std::copy(newHeader.begin(), newHeader.begin() + static_cast<ptrdiff_t>(nWritten), expected.begin() + nAt);
        EXPECT_EQ(ToHex(Read(kPath)), ToHex(expected));
    }
}

TEST_F(HeaderPatch, ThePreviousLinkRewriteWritesTheBaseTimeWhereTheKindHoldsOne)
{
    const int64_t nBaseTime = kBackupTime - 86400;
    for (int nVersion : {10, 11, 23}) {
        SCOPED_TRACE(nVersion);
        const int nKind = DeltaKind(nVersion);
        const Bytes before = DeltaFile(nVersion, 0x4000, Fields());
        Put(kPath, before);
        CApiError err;
        // The stored time is checked against the expected one, not the new one.
        if (nKind != 0) {
            EXPECT_FALSE(ReadDeltaChainLink(kPath, 7, nBaseTime, nBaseTime, err));
            EXPECT_TRUE(HasKey(err, "RODOZIRIZ_FILE_INCONSISTENT_ERR")) << err.m_sText;
            EXPECT_EQ(Read(kPath), before);
            err.Clear();
        }
        ASSERT_TRUE(ReadDeltaChainLink(kPath, 7, kBackupTime, nBaseTime, err)) << err.m_sText;

        deltachain::SDeltaHeaderFields changed = Fields();
        changed.previousId = 7;
        if (nKind != 0)
            changed.previousBackupTime = nBaseTime;
        const Bytes newHeader = deltachain::DeltaHeaderBytes(changed, nKind);
        Bytes expected = before;
        const size_t nWritten = nKind == 1 ? 20 : newHeader.size();
        std::copy(newHeader.begin(), newHeader.begin() + static_cast<ptrdiff_t>(nWritten),
                  expected.begin() + DeltaHeaderAt(before, nKind, false));
        EXPECT_EQ(ToHex(Read(kPath)), ToHex(expected));
    }
}

TEST_F(HeaderPatch, PreviousIdRewriteChecksTheStoredBackupTime)
{
    // Kind 2: two hours off is refused and names both times and "PreviousID".
    Bytes before = DeltaFile(23, 0x4000, Fields());
    Put(kPath, before);
    CApiError err;
    EXPECT_FALSE(SetDeltaPreviousId(kPath, 7, kBackupTime + 7200, err));
    EXPECT_TRUE(HasKey(err, "RODOZIRIZ_FILE_INCONSISTENT_ERR")) << err.m_sText;
    std::string sStored, sExpected;
    FormatLocalizedDate(sStored, kBackupTime, DATE_STYLE_DATETIME);
    FormatLocalizedDate(sExpected, kBackupTime + 7200, DATE_STYLE_DATETIME);
    EXPECT_NE(err.m_sText.find("(" + sStored + ") (" + sExpected + ") (PreviousID) (" + kPath + ")"),
              std::string::npos)
        << err.m_sText;
    EXPECT_EQ(Read(kPath), before);

    // Kind 0 carries no backup time: nothing to check.
    Put(kPath, DeltaFile(10, 0x4000, Fields()));
    EXPECT_TRUE(SetDeltaPreviousId(kPath, 7, 12345, err)) << err.m_sText;

    // No delta bits: success, nothing written.
    SStoredHead plain;
    plain.flags = 0x2000;
    before = Concat(HeadBytes(plain), Bytes(64, 1));
    Put(kPath, before);
    EXPECT_TRUE(SetDeltaPreviousId(kPath, 7, 1, err)) << err.m_sText;
    EXPECT_EQ(Read(kPath), before);

    // A broken tail: its key and the path, nothing written.
    before = DeltaFile(11, 0x4000, Fields());
    SetLE(before, before.size() - 4, 0xFFFFFFFFu, 4);
    Put(kPath, before);
    err.Clear();
    EXPECT_FALSE(SetDeltaPreviousId(kPath, 7, kBackupTime, err));
    EXPECT_TRUE(HasKey(err, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE")) << err.m_sText;
    EXPECT_NE(err.m_sText.find("(" + kPath + ")"), std::string::npos) << err.m_sText;
    EXPECT_EQ(Read(kPath), before);

    // An id kind 1 cannot hold: refused before anything is written.
    before = DeltaFile(11, 0x4000, Fields());
    Put(kPath, before);
    err.Clear();
    EXPECT_FALSE(SetDeltaPreviousId(kPath, 100000, kBackupTime, err));
    EXPECT_TRUE(HasKey(err, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR")) << err.m_sText;
    EXPECT_EQ(Read(kPath), before);
}

TEST_F(HeaderPatch, TheDeltaLinkRewriteOfBytesInMemoryWritesWhatTheFileFormWrites)
{
    const int64_t nBaseTime = kBackupTime - 86400;
    for (int nVersion : {10, 11, 23}) {
        for (const bool bWithTime : {false, true}) {
            SCOPED_TRACE(std::to_string(nVersion) + (bWithTime ? " with time" : " id only"));
            const Bytes before = DeltaFile(nVersion, 0x6000, Fields());
            Put(kPath, before);
            CApiError err;
            ASSERT_TRUE(bWithTime ? ReadDeltaChainLink(kPath, 7, kBackupTime, nBaseTime, err)
                                  : SetDeltaPreviousId(kPath, 7, kBackupTime, err))
                << err.m_sText;
            const Bytes expected = Read(kPath);
            ASSERT_NE(ToHex(expected), ToHex(before));

            Bytes bytes = before;
            bool bChanged = false;
            ASSERT_TRUE(bWithTime
                            ? SetDeltaPreviousLinkBytes(bytes.data(), bytes.size(), 7, kBackupTime, nBaseTime,
                                                        bChanged, err)
                            : SetDeltaPreviousIdBytes(bytes.data(), bytes.size(), 7, kBackupTime, bChanged, err))
                << err.m_sText;
            EXPECT_TRUE(bChanged);
            EXPECT_EQ(ToHex(bytes), ToHex(expected));
        }
    }
}

TEST_F(HeaderPatch, TheDeltaLinkRewriteOfBytesLeavesRefusedBytesAsTheyWere)
{
    const struct {
        const char* sWhat;
        int nVersion;
        int64_t nPreviousId;
        int64_t nExpectedTime;
        bool bBreakTail;
        const char* sKey;
    } cases[] = {
        {"stored base time two hours off", 23, 7, kBackupTime + 7200, false, "RODOZIRIZ_FILE_INCONSISTENT_ERR"},
        {"stored base time a day off, kind 1", 11, 7, kBackupTime - 86400, false,
         "RODOZIRIZ_FILE_INCONSISTENT_ERR"},
        {"an id kind 1 cannot hold", 11, 100000, kBackupTime, false, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR"},
        {"a size word beyond the bytes", 11, 7, kBackupTime, true, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sWhat);
        Bytes before = DeltaFile(c.nVersion, 0x4000, Fields());
        if (c.bBreakTail)
            SetLE(before, before.size() - 4, 0xFFFFFFFFu, 4);
        Bytes bytes = before;
        bool bChanged = true;
        CApiError err;
        EXPECT_FALSE(SetDeltaPreviousIdBytes(bytes.data(), bytes.size(), c.nPreviousId, c.nExpectedTime, bChanged, err));
        EXPECT_FALSE(bChanged);
        EXPECT_TRUE(HasKey(err, c.sKey)) << err.m_sText;
        EXPECT_TRUE(bytes == before);
    }

    // The time mismatch names both times and "PreviousID"; no path, the
    // bytes have none.
    Bytes bytes = DeltaFile(23, 0x4000, Fields());
    bool bChanged = false;
    CApiError err;
    EXPECT_FALSE(SetDeltaPreviousLinkBytes(bytes.data(), bytes.size(), 7, kBackupTime + 7200, kBackupTime, bChanged,
                                           err));
    std::string sStored, sExpected;
    FormatLocalizedDate(sStored, kBackupTime, DATE_STYLE_DATETIME);
    FormatLocalizedDate(sExpected, kBackupTime + 7200, DATE_STYLE_DATETIME);
    EXPECT_NE(err.m_sText.find("(" + sStored + ") (" + sExpected + ") (PreviousID)"), std::string::npos)
        << err.m_sText;
    EXPECT_EQ(err.m_sText.find(kPath), std::string::npos) << err.m_sText;

    // No delta bits: success, nothing changed.  Bytes shorter than a header:
    // refused.
    SStoredHead plain;
    plain.flags = 0x2000;
    const Bytes plainBytes = Concat(HeadBytes(plain), Bytes(64, 1));
    bytes = plainBytes;
    err.Clear();
    EXPECT_TRUE(SetDeltaPreviousIdBytes(bytes.data(), bytes.size(), 7, 1, bChanged, err)) << err.m_sText;
    EXPECT_FALSE(bChanged);
    EXPECT_TRUE(bytes == plainBytes);
    Bytes shortBytes(plainBytes.begin(), plainBytes.begin() + 30);
    EXPECT_FALSE(SetDeltaPreviousIdBytes(shortBytes.data(), shortBytes.size(), 7, 1, bChanged, err));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_TRUE(shortBytes == Bytes(plainBytes.begin(), plainBytes.begin() + 30));
}

}  // namespace headerpatch_test

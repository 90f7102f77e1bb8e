// The healing receiver on live storage, fed hand-made chunks without a
// link: a file is committed only with its last chunk; chunks out of order
// name the received and the expected number, and only the first failure of
// a file is recorded while more chunks follow; chunk 0 must open with a
// stored-file header (behind its kind's prefix); every kind lands with what
// follows it (the library worker's records, the links of a delta's chain;
// nothing for a kind above 9); a delta whose base is not here stays with
// the base's absence reported; a changed byte and chunks of another file
// discard the copy at once; a file that cannot be created is reported, and
// so is its next chunk that finds no file open; an abort leaves nothing; a
// plain file of one chunk without file stores becomes a stored file of its
// own; a queue left over is destroyed by Reset; a receiver killed in the
// middle of a file leaves nothing a reader finds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/killpoint.h"
#include "common/livelocationfixture.h"
#include "common/recordinglibraryqueues.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"
#include "group/grouphealingrecv.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "qvlocale/keyerror.h"
#include "system/stores/storedheaderreaders.h"
#include "util/md5.h"

namespace grouphealingrecv_test {

constexpr int64_t kRecvAccount = 3, kRecvClient = 4, kRecvSet = 5, kRecvShare = 1, kRecvDir = 6, kRecvFile = 20;
// The generation asked for; the base of a delta, and a later generation of
// this server made against the healed one.
constexpr int64_t kRecvGen = 2, kRecvBase = 1, kRecvLater = 3;
constexpr int64_t kRecvBackupTime = 1750000000, kRecvBaseTime = 1740000000, kRecvLaterTime = 1760000000;
constexpr int64_t kDeltaChain = 0x4000;

std::string HeaderBytes(size_t nData, int64_t nBackupTime, uint32_t nFlags = 0, int32_t nLinkId = 0)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.backupTime = nBackupTime;
    header.fileSize = nData;
    header.streamSize = nData;
    header.fileFlags = nFlags;
    header.libraryLinkId = nLinkId;
    return EncodeStoredHeader<std::string>(header, false);
}

std::string RecvStoredBytes(size_t nData, uint32_t nFlags = 0, int32_t nLinkId = 0)
{
    std::string s = HeaderBytes(nData, kRecvBackupTime, nFlags, nLinkId);
    EXPECT_FALSE(s.empty());
    for (size_t n = 0; n < nData; ++n)
        s += static_cast<char>('m' + n % 11);
    return s;
}

std::string Little32(int64_t n)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((static_cast<uint32_t>(n) >> (8 * i)) & 0xff);
    return s;
}

// Chunk 0's prefix of a kind: the two 16-byte halves "F..." and "S...",
// then the base generation and its backup time.
std::string PrefixOf(int64_t nKind)
{
    const std::string sHalves = std::string(16, 'F') + std::string(16, 'S');
    const std::string sBase = Little32(kRecvBase) + Little32(kRecvBaseTime);
    switch (nKind) {
    case 2:
    case 5:
        return sBase;
    case 3:
    case 6:
    case 7:
        return sHalves;
    case 8:
    case 9:
        return sHalves + sBase;
    default:
        return std::string();
    }
}

// Records what the processing reports.
class CRecvTarget : public IGroupHealingTarget {
public:
    void HealingSet(int64_t& nAccountId, int64_t& nClientId, int64_t& nSetId) override
    {
        nAccountId = kRecvAccount;
        nClientId = kRecvClient;
        nSetId = kRecvSet;
    }
    void HealingError(const CApiError& error) override { errors.push_back(error); }
    FileStoreCache* HealingStores() override { return nullptr; }
    void HealingEnded(bool bDelivered) override { ends.push_back(bDelivered); }
    void HealingAsked(int64_t (&ids)[4]) override
    {
        ids[0] = kRecvShare;
        ids[1] = kRecvDir;
        ids[2] = kRecvFile;
        ids[3] = nAskedGen;
    }
    std::vector<ValidatedDeltaInfo> HealingRecords() override { return records; }
    void HealingLinkWritten(int64_t nBase, int64_t nGeneration) override { links.push_back({nBase, nGeneration}); }
    void HealingPartnerFault() override { ++nFaults; }
    std::vector<CApiError> errors;
    std::vector<bool> ends;
    int64_t nAskedGen = kRecvGen;
    std::vector<ValidatedDeltaInfo> records;
    std::vector<std::pair<int64_t, int64_t>> links;
    int nFaults = 0;
};

ValidatedDeltaInfo Record(int64_t nGeneration, int64_t nBackupTime, int64_t nFlags, int64_t nNext, int64_t nPrevious)
{
    ValidatedDeltaInfo record;
    record.nGeneration = nGeneration;
    record.nBackupTime = nBackupTime;
    record.nFlags = nFlags;
    record.nNextLink = nNext;
    record.nPreviousLink = nPrevious;
    return record;
}

// How a stream is sent: as a sender does, or damaged on the way.
struct Sending {
    int64_t nFlipChunk = -1;       // a byte of this chunk changed after the digest
    int64_t nForeignChunk = -1;    // from this chunk on another generation is named
    int64_t nLastChunk = -1;       // chunks after it are not sent (-1: all)
};

class GroupHealingRecv : public CLiveLocationTest {
protected:
    GroupHealingRecv() : CLiveLocationTest("grouphealingrecv_") {}
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        std::filesystem::create_directories(std::filesystem::path(Stored()).parent_path());
    }
    std::string Logical(int64_t nGen = kRecvGen)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRecvAccount, kRecvClient, kRecvSet, kRecvShare, kRecvDir, kRecvFile, nGen);
        return sPath;
    }
    std::string Stored(int64_t nGen = kRecvGen) { return Root() + "/" + Logical(nGen); }
    // Queues chunk nSeq of the stream (32,800 bytes a chunk) with the
    // operation; the check value is the running MD5 kept in m_Digest.
    void Queue(const std::string& sBytes, int64_t nSeq, int nOperation, int64_t nKind = 0, int64_t nGen = kRecvGen,
               bool bFlip = false)
    {
        if (nSeq == 0)
            Md5ContextStart(m_Digest);
        auto* pChunk = new GrpFileData_Request_Msg();
        GrpFileDataReq& data = pChunk->m_Header;
        data.m_nAppId = kRecvShare;
        data.m_nDirId = kRecvDir;
        data.m_nFileId = kRecvFile;
        data.m_nGenId = nGen;
        data.m_nFileType = nKind;
        data.m_nSeqId = nSeq;
        const size_t nOffset = static_cast<size_t>(nSeq) * kGrpFileDataMax;
        const size_t nLength =
            nOffset < sBytes.size() ? std::min<size_t>(kGrpFileDataMax, sBytes.size() - nOffset) : 0;
        data.m_nDataLength = static_cast<int32_t>(nLength);
        if (nLength > 0)
            std::memcpy(data.m_Data, sBytes.data() + nOffset, nLength);
        Md5ContextAdd(m_Digest, data.m_Data, static_cast<uint32_t>(nLength));
        Md5Context copy = m_Digest;
        Md5ContextFinish(reinterpret_cast<unsigned char*>(data.m_Signature), copy);
        if (bFlip)
            data.m_Data[nLength / 2] = static_cast<char>(data.m_Data[nLength / 2] ^ 1);
        ASSERT_EQ(m_Receiver.Enqueue(pChunk, new GrpFileData_Response_Msg(), nOperation), 0x600);
    }
    // The whole stream, chunk by chunk.
    void QueueStream(const std::string& sBytes, int64_t nKind, const Sending& how = Sending())
    {
        const int64_t nChunks =
            std::max<int64_t>(1, (static_cast<int64_t>(sBytes.size()) + kGrpFileDataMax - 1) / kGrpFileDataMax);
        for (int64_t i = 0; i < nChunks && (how.nLastChunk < 0 || i <= how.nLastChunk); ++i)
            Queue(sBytes, i, i + 1 == nChunks ? kGrpFileDataLast : kGrpFileDataBlock, nKind,
                  how.nForeignChunk >= 0 && i >= how.nForeignChunk ? kRecvGen + 10 : kRecvGen, i == how.nFlipChunk);
    }
    void Process()
    {
        bool bInStore = false;
        m_Receiver.ProcessQueue(m_Target, bInStore);
        EXPECT_FALSE(bInStore);
    }
    int Count(const char* pszKey)
    {
        int n = 0;
        for (const CApiError& error : m_Target.errors)
            n += error.m_nNumber == KeyNumber(pszKey) ? 1 : 0;
        return n;
    }
    // The base generation in storage: a delta-chain file without a successor.
    void StoreBase()
    {
        std::ofstream(Stored(kRecvBase), std::ios::binary) << HeaderBytes(100, kRecvBaseTime, 0) << std::string(100, 'b');
    }
    int64_t LinkOf(int64_t nGen)
    {
        extendfs::CDataHeader header;
        CApiError error;
        EXPECT_TRUE(LoadFileHeaderByPath(Logical(nGen), header, error, 0, nullptr)) << error.m_sText;
        return header.libraryLinkId;
    }
    // Regular files below the storage that a reader takes for a generation.
    std::vector<std::string> GenerationFiles()
    {
        std::vector<std::string> found;
        const std::regex generation("[0-9]+(\\.-?[0-9]+)?");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
            if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), generation))
                found.push_back(entry.path().string());
        return found;
    }

    GroupHealingRecvDataFile m_Receiver;
    CRecvTarget m_Target;
    Md5Context m_Digest{};
};

TEST_F(GroupHealingRecv, AFileIsCommittedWithItsLastChunkOnly)
{
    const std::string sBytes = RecvStoredBytes(2 * 32800 + 5);
    Queue(sBytes, 0, kGrpFileDataBlock);
    Queue(sBytes, 1, kGrpFileDataBlock);
    Process();
    EXPECT_TRUE(m_Receiver.IsFileOpen());
    EXPECT_FALSE(std::filesystem::exists(Stored()));
    Queue(sBytes, 2, kGrpFileDataLast);
    Process();
    EXPECT_FALSE(m_Receiver.IsFileOpen());
    EXPECT_EQ(ReadFileText(Stored()), sBytes);
    EXPECT_EQ(m_Receiver.BytesWritten(), static_cast<int64_t>(sBytes.size()));
    EXPECT_TRUE(m_Target.errors.empty());
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
    EXPECT_EQ(m_Receiver.QueuedCount(), 0);
    // A plain file of one chunk, with no file stores to put it in, becomes a
    // stored file of its own.
    std::filesystem::remove(Stored());
    const std::string sSmall = RecvStoredBytes(300);
    Queue(sSmall, 0, kGrpFileDataLast);
    Process();
    EXPECT_EQ(ReadFileText(Stored()), sSmall);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true, true}));
}

TEST_F(GroupHealingRecv, ChunksOutOfOrderAreRecordedOnceWhileMoreFollow)
{
    const std::string sBytes = RecvStoredBytes(5 * 32800);
    for (int64_t nSeq : {0, 1, 3, 4})
        Queue(sBytes, nSeq, kGrpFileDataBlock);
    Process();
    ASSERT_EQ(m_Target.errors.size(), 1u);
    const CApiError& mismatch = m_Target.errors.front();
    EXPECT_EQ(mismatch.m_nNumber, KeyNumber("QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH"));
    CApiError named;
    SetKeyError(named, 0x301, "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH", 3, 2);
    EXPECT_EQ(mismatch.m_sText.rfind(named.m_sText, 0), 0u) << mismatch.m_sText;
    // The last chunk fails too and ends the file undelivered; nothing stays.
    Queue(sBytes, 5, kGrpFileDataLast);
    Process();
    EXPECT_EQ(Count("QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH"), 2);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
    EXPECT_FALSE(std::filesystem::exists(Stored()));
    m_Receiver.Reset();
    EXPECT_FALSE(m_Receiver.IsFileOpen());
}

TEST_F(GroupHealingRecv, EveryKindLandsWithWhatFollowsIt)
{
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    StoreBase();
    // Kinds above 9 carry no prefix and are stored as they came.
    for (int64_t nKind = 0; nKind <= 10; ++nKind) {
        SCOPED_TRACE(nKind);
        m_Target = CRecvTarget();
        m_Target.records = {Record(kRecvBase, kRecvBaseTime, kDeltaChain, 0, 0),
                            Record(kRecvLater, kRecvLaterTime, kDeltaChain, 0, kRecvGen)};
        std::filesystem::remove(Stored());
        // Kind 3 a library file with the client's 0x1000, kind 4 a reference
        // to library entry 77.
        const std::string sStored = RecvStoredBytes(40000, nKind == 3 ? 0x1000 : 0, nKind == 4 ? 77 : 0);
        QueueStream(PrefixOf(nKind) + sStored, nKind);
        Process();
        EXPECT_TRUE(m_Target.errors.empty()) << (m_Target.errors.empty() ? "" : m_Target.errors[0].m_sText);
        EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
        // The prefix is not stored.
        const bool bDelta = nKind == 2 || nKind == 5 || nKind == 8 || nKind == 9;
        const std::string sKept = ReadFileText(Stored());
        const size_t nHeader = HeaderBytes(40000, kRecvBackupTime).size();
        if (bDelta) {
            // The healed delta names the later generation made against it;
            // its data is as sent.
            EXPECT_EQ(LinkOf(kRecvGen), kRecvLater);
            ASSERT_EQ(sKept.size(), sStored.size());
            EXPECT_TRUE(sKept.compare(nHeader, std::string::npos, sStored, nHeader, std::string::npos) == 0);
            EXPECT_EQ(LinkOf(kRecvBase), kRecvGen);
            EXPECT_EQ(m_Target.links, (std::vector<std::pair<int64_t, int64_t>>{{kRecvBase, kRecvGen}}));
            EXPECT_EQ(m_Receiver.BaseBackupTime(), kRecvBaseTime);
        } else {
            EXPECT_TRUE(m_Target.links.empty());
        }
        if (!bDelta) {
            EXPECT_TRUE(sKept == sStored);
        }
        const std::vector<StoredFileRecord> received = pQueues->TakeReceived();
        const std::vector<StoredFileRecord> candidates = pQueues->TakeCandidates();
        const std::string sFull(16, 'F'), sFirst(16, 'S'), sZero(16, '\0');
        auto halves = [](const StoredFileRecord& r) {
            return std::string(reinterpret_cast<const char*>(r.digest), 16) +
                   std::string(reinterpret_cast<const char*>(r.trailer), 16);
        };
        const int64_t ids[7] = {kRecvAccount, kRecvClient, kRecvSet, kRecvShare, kRecvDir, kRecvFile, kRecvGen};
        if (nKind == 3 || nKind == 4) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_TRUE(candidates.empty());
            const StoredFileRecord& r = received[0];
            EXPECT_EQ(std::memcmp(r.ids, ids, sizeof ids), 0);
            EXPECT_EQ(r.nSize, 40000);
            EXPECT_EQ(r.nBackupTime, kRecvBackupTime);
            EXPECT_EQ(r.nLinkId, nKind == 3 ? 0 : 77);
            EXPECT_EQ(r.nAttributeFlags, nKind == 3 ? 0x1000000u : 0u);
            EXPECT_EQ(halves(r), nKind == 3 ? sFull + sFirst : sZero + sZero);
        } else if (nKind >= 6 && nKind <= 9) {
            ASSERT_EQ(candidates.size(), 1u);
            EXPECT_TRUE(received.empty());
            EXPECT_EQ(candidates[0].nLinkId, -1);
            EXPECT_EQ(candidates[0].nAttributeFlags, 0u);
            EXPECT_EQ(halves(candidates[0]), sFull + sFirst);
            EXPECT_EQ(std::memcmp(candidates[0].ids, ids, sizeof ids), 0);
        } else {
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(candidates.empty());
        }
        // Put the base back as it was: without a successor.
        StoreBase();
        m_Receiver.Reset();
    }
}

TEST_F(GroupHealingRecv, ADeltaJoinsItsChainOnlyWhereTheChainLetsIt)
{
    struct Case {
        const char* pszWhat;
        std::vector<ValidatedDeltaInfo> records;
        int64_t nBaseLink;    // the base's header link afterwards
        int64_t nHealedLink;  // the healed file's
        size_t nLinks;
    } const kCases[] = {
        // The base already leads to another generation: nothing is linked.
        {"base leads elsewhere", {Record(kRecvBase, kRecvBaseTime, kDeltaChain, 9, 0)}, 0, 0, 0},
        // Already leading to the healed one: only the later one is linked.
        {"base leads here",
         {Record(kRecvBase, kRecvBaseTime, kDeltaChain, kRecvGen, 0),
          Record(kRecvLater, kRecvLaterTime, kDeltaChain, 0, kRecvGen)},
         0, kRecvLater, 0},
        {"base not a chain", {Record(kRecvBase, kRecvBaseTime, 0, 0, 0)}, 0, 0, 0},
        // A later generation older than the healed one is not linked to.
        {"later one older",
         {Record(kRecvBase, kRecvBaseTime, kDeltaChain, 0, 0),
          Record(kRecvLater, kRecvBackupTime - 1, kDeltaChain, 0, kRecvGen)},
         kRecvGen, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        StoreBase();
        std::filesystem::remove(Stored());
        m_Target = CRecvTarget();
        m_Target.records = c.records;
        QueueStream(PrefixOf(2) + RecvStoredBytes(1000), 2);
        Process();
        EXPECT_TRUE(m_Target.errors.empty());
        EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
        EXPECT_EQ(LinkOf(kRecvBase), c.nBaseLink);
        EXPECT_EQ(LinkOf(kRecvGen), c.nHealedLink);
        EXPECT_EQ(m_Target.links.size(), c.nLinks);
    }
    // The base's link cannot be written (its backup time is not the one the
    // prefix names): reported with both paths, the healed file stays.
    std::ofstream(Stored(kRecvBase), std::ios::binary) << HeaderBytes(100, kRecvBaseTime + 5) << std::string(100, 'b');
    std::filesystem::remove(Stored());
    m_Target = CRecvTarget();
    m_Target.records = {Record(kRecvBase, kRecvBaseTime, kDeltaChain, 0, 0)};
    QueueStream(PrefixOf(2) + RecvStoredBytes(1000), 2);
    Process();
    ASSERT_EQ(m_Target.errors.size(), 1u);
    EXPECT_NE(m_Target.errors[0].m_sText.find(Logical(kRecvBase)), std::string::npos);
    EXPECT_NE(m_Target.errors[0].m_sText.find(Logical(kRecvGen)), std::string::npos);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
    EXPECT_TRUE(std::filesystem::exists(Stored()));
    EXPECT_TRUE(m_Target.links.empty());

    // A base that is not among this server's generations: reported with the
    // base generation and the healed file's path; the copy stays, counts as
    // healed, and no chain is joined.
    for (int64_t nKind : {2, 8}) {
        SCOPED_TRACE(nKind);
        StoreBase();
        std::filesystem::remove(Stored());
        m_Target = CRecvTarget();
        m_Target.records = {Record(kRecvLater, kRecvLaterTime, kDeltaChain, 0, kRecvGen)};
        const std::string sStored = RecvStoredBytes(3 * 32800 - 200);
        QueueStream(PrefixOf(nKind) + sStored, nKind);
        Process();
        ASSERT_EQ(m_Target.errors.size(), 1u);
        EXPECT_EQ(m_Target.errors[0].m_nNumber, KeyNumber("QVERR_HEALING_REPLIC_INVALID_PREV_GEN"));
        CApiError named;
        SetKeyError(named, 0x301, "QVERR_HEALING_REPLIC_INVALID_PREV_GEN", kRecvBase);
        EXPECT_EQ(m_Target.errors[0].m_sText.rfind(named.m_sText, 0), 0u) << m_Target.errors[0].m_sText;
        EXPECT_NE(m_Target.errors[0].m_sText.find(Logical(kRecvGen)), std::string::npos);
        EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
        EXPECT_EQ(ReadFileText(Stored()), sStored);
        EXPECT_EQ(LinkOf(kRecvBase), 0);
        EXPECT_TRUE(m_Target.links.empty());
        m_Receiver.Reset();
    }
}

TEST_F(GroupHealingRecv, ADamagedOrForeignCopyIsDiscardedAtOnce)
{
    StoreBase();
    struct Case {
        const char* pszWhat;
        int64_t nKind;
        Sending how;
        const char* pszKey;
        int nFaults;
        std::vector<ValidatedDeltaInfo> records;
    } const kCases[] = {
        {"a byte changed in the middle", 0, {1, -1, -1}, "QVERR_HEALING_CHECK_VALUE_MISMATCH", 0, {}},
        {"a byte changed in the last chunk", 3, {2, -1, -1}, "QVERR_HEALING_CHECK_VALUE_MISMATCH", 0, {}},
        {"a byte changed in a delta's prefix", 2, {0, -1, -1}, "QVERR_HEALING_CHECK_VALUE_MISMATCH", 0,
         {Record(kRecvBase, kRecvBaseTime, kDeltaChain, 0, 0)}},
        {"another generation from chunk 1 on", 0, {-1, 1, -1}, "QVERR_HEALING_FOREIGN_CHUNK", 1, {}},
        {"another generation from chunk 0 on", 6, {-1, 0, -1}, "QVERR_HEALING_FOREIGN_CHUNK", 1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        m_Target = CRecvTarget();
        m_Target.records = c.records;
        QueueStream(PrefixOf(c.nKind) + RecvStoredBytes(3 * 32800 - 200), c.nKind, c.how);
        Process();
        // One error, the delivery ended undelivered at once, nothing kept and
        // the later chunks of the copy dropped without a word.
        ASSERT_EQ(m_Target.errors.size(), 1u);
        EXPECT_EQ(m_Target.errors[0].m_nNumber, KeyNumber(c.pszKey)) << m_Target.errors[0].m_sText;
        EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
        EXPECT_EQ(m_Target.nFaults, c.nFaults);
        EXPECT_FALSE(m_Receiver.IsFileOpen());
        EXPECT_FALSE(std::filesystem::exists(Stored()));
        EXPECT_TRUE(m_Target.links.empty());
        EXPECT_EQ(LinkOf(kRecvBase), 0);
        m_Receiver.Reset();
    }
    // The same partner's next copy, sent whole, is taken again.
    m_Target = CRecvTarget();
    QueueStream(RecvStoredBytes(40000), 0);
    Process();
    EXPECT_TRUE(m_Target.errors.empty());
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
    EXPECT_TRUE(std::filesystem::exists(Stored()));
}

TEST_F(GroupHealingRecv, WhatCannotBeStoredLeavesNothing)
{
    struct Case {
        const char* pszWhat;
        std::string sBytes;
        int64_t nKind;
        bool bAbort;
        const char* pszKey;
        int64_t nGen = kRecvGen;
    } const kCases[] = {
        {"chunk 0 without a stored-file header", std::string(100, 'x'), 0, false,
         "QVERR_INVALID_HEADER_INVALID_START"},
        // Chunk 0 carries the header behind the prefix.
        {"a delta's chunk 0 with only its prefix", PrefixOf(2), 2, false, "QVERR_NOT_ENOUGH_DATA"},
        {"a library file's chunk 0 shorter than its prefix", std::string(20, 'F'), 3, false,
         "QVERR_NOT_ENOUGH_DATA"},
        {"given up by the partner", RecvStoredBytes(40000), 0, true, nullptr},
        // Hidden generations are stored under negative numbers.
        {"a hidden generation", RecvStoredBytes(300), 0, false, "QVERR_INVALID_DIR_LOCATION", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        m_Target = CRecvTarget();
        m_Target.nAskedGen = c.nGen;
        m_Target.records = {Record(kRecvBase, kRecvBaseTime, kDeltaChain, 0, 0)};
        Queue(c.sBytes, 0, c.bAbort ? kGrpFileDataBlock : kGrpFileDataLast, c.nKind, c.nGen);
        if (c.bAbort)
            Queue(c.sBytes, 1, kGrpFileDataCancel, c.nKind, c.nGen);
        Process();
        EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
        if (c.pszKey != nullptr) {
            EXPECT_EQ(Count(c.pszKey), 1);
        } else {
            EXPECT_TRUE(m_Target.errors.empty());
        }
        EXPECT_FALSE(std::filesystem::exists(Stored(c.nGen)));
        m_Receiver.Reset();
    }
    size_t nFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
        nFiles += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(nFiles, 0u);
    // A file that cannot be created (a plain file stands where its folder
    // would be): the creation is reported, then the first chunk that finds
    // no file open, then the last chunk; the chunks between are not.
    m_Target = CRecvTarget();
    const std::filesystem::path folder = std::filesystem::path(Stored()).parent_path();
    std::filesystem::remove_all(folder);
    std::ofstream(folder.string(), std::ios::binary) << "not a folder";
    const std::string sOther = RecvStoredBytes(4 * 32800);
    for (int64_t nSeq = 0; nSeq < 4; ++nSeq)
        Queue(sOther, nSeq, kGrpFileDataBlock);
    Queue(sOther, 4, kGrpFileDataLast);
    Process();
    ASSERT_EQ(m_Target.errors.size(), 3u);
    EXPECT_NE(m_Target.errors[0].m_nNumber, KeyNumber("QVERR_BUFFER_WITHOUT_OPEN_FILE"));
    EXPECT_NE(m_Target.errors[0].m_sText.find(Logical()), std::string::npos) << m_Target.errors[0].m_sText;
    EXPECT_EQ(Count("QVERR_BUFFER_WITHOUT_OPEN_FILE"), 2);
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{false}));
    std::filesystem::remove(folder);
}

TEST_F(GroupHealingRecv, OnlyChunksAndFileQuestionsAreQueuedAndResetDestroysThem)
{
    GrpCheckLib_Request_Msg lib;
    GrpCheckLib_Response_Msg libAnswer;
    EXPECT_EQ(m_Receiver.Enqueue(&lib, &libAnswer, 0), -1);
    EXPECT_EQ(m_Receiver.QueuedCount(), 0);
    EXPECT_EQ(m_Receiver.Enqueue(new GrpCheckFile_Request_Msg(), new GrpCheckFile_Response_Msg(), 1), 0x600);
    const std::string sBytes = RecvStoredBytes(40000);
    Queue(sBytes, 0, kGrpFileDataBlock);
    EXPECT_TRUE(m_Receiver.HasWork());
    EXPECT_EQ(m_Receiver.QueuedCount(), 2);
    m_Receiver.Reset();
    EXPECT_FALSE(m_Receiver.HasWork());
    EXPECT_EQ(m_Receiver.QueuedCount(), 0);
    Process();
    EXPECT_TRUE(m_Target.errors.empty());
    EXPECT_TRUE(m_Target.ends.empty());
}

TEST_F(GroupHealingRecv, AReceiverKilledInTheMiddleOfAFileLeavesNothingAReaderFinds)
{
    const std::string sBytes = PrefixOf(3) + RecvStoredBytes(5 * 32800);
    // Killed at its second and at its fourth write: chunk 0 and more are
    // written, the last chunk never came.
    for (unsigned nWrite : {2u, 4u}) {
        SCOPED_TRACE(nWrite);
        CKillPoint killer;
        EXPECT_EQ(killer.AtFileOp(FSFaultKind::Write, nWrite,
                                  [&] {
                                      QueueStream(sBytes, 3);
                                      Process();
                                  }),
                  "");
        EXPECT_FALSE(std::filesystem::exists(Stored()));
        EXPECT_TRUE(GenerationFiles().empty()) << GenerationFiles()[0];
    }
    // The copy sent again lands whole.
    QueueStream(sBytes, 3);
    Process();
    EXPECT_EQ(m_Target.ends, (std::vector<bool>{true}));
    EXPECT_EQ(ReadFileText(Stored()), sBytes.substr(32));
}

}  // namespace grouphealingrecv_test

// The client data file over real stored files: generated delta chains
// written as clients send them and restored by the restorers, the trailer,
// the header step, the delta-chain rules, the order of commit and
// bookkeeping under injected file faults, the library queues and the
// recycle pass after the close.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "clientdatafixture.h"
#include "common/overridesettings.h"
#include "platform/platformfsfaults.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/fileheaderinterpret.h"
#include "common/deltachain/storedset.h"
#include "qvsystem/director/director.h"
#include "common/recordinglibraryqueues.h"
#include "system/stores/idcacheentry.h"

using namespace clientdatatest;

namespace {

constexpr std::array<int64_t, 6> kChainIds{11, 12, 13, 14, 15, 7};

deltachain::SDeltaChain MakeChain(unsigned nSeed, size_t nSize = 150000)
{
    Bytes first = SeededBytes(nSize, nSeed);
    Bytes second = first;
    std::memcpy(second.data() + 5000, SeededBytes(9000, nSeed + 1).data(), 9000);
    Bytes third = second;
    third.resize(nSize + 7000, 0x5A);
    std::memcpy(third.data() + 60000, SeededBytes(4096, nSeed + 2).data(), 4096);
    deltachain::SChainOptions options;
    options.ids = kChainIds;
    options.signatures = true;
    options.acl = SeededBytes(40, nSeed + 3);
    return deltachain::BuildChain({first, second, third}, options);
}

// The restorer's whole stream of one output type.
Bytes Restore(const StoredFileKey& key, int nType)
{
    CDeltaRestorer restorer(&g_sPathManager);
    CApiError error;
    EXPECT_TRUE(restorer.Open(key, nType, error, nullptr, 0)) << error.m_sText;
    Bytes out;
    unsigned char buffer[32768];
    bool bEof = false;
    while (!bEof) {
        const int n = restorer.Read(buffer, sizeof(buffer), bEof, error);
        EXPECT_GE(n, 0) << error.m_sText;
        if (n < 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    restorer.Close();
    return out;
}

void PutLE32(Bytes& bytes, size_t nOffset, uint32_t nValue)
{
    for (int n = 0; n < 4; ++n)
        bytes[nOffset + n] = static_cast<unsigned char>(nValue >> (8 * n));
}

} // namespace

// Every generation of generated chains goes through the data file in
// pieces that never line up with the flush threshold; the stored files are
// the clients' bytes (with the previous generation's link set to its
// successor), and the delta restorer gives from them what the chain oracle
// derives from those bytes alone.
TEST_F(ClientDataFileTest, GeneratedChainsCommitAndRestoreIdentically)
{
    COverrideSettings settings;
    settings.SetLong(configid::kClientDataBufferKB, 32);
    for (size_t nPiece : {size_t{1000}, size_t{32768}, size_t{70001}}) {
        SCOPED_TRACE(nPiece);
        const deltachain::SDeltaChain chain = MakeChain(static_cast<unsigned>(nPiece));
        std::map<int64_t, Bytes> expected;
        RecordingSession session;
        for (const deltachain::SChainFile& gen : chain.files) {
            const Bytes stream = deltachain::StoredFileBytes(gen);
            expected[gen.generation] = stream;
            if (gen.previous != 0)
                PutLE32(expected[gen.previous], 55, static_cast<uint32_t>(gen.generation));
            CClientDataFile file(&m_Owner, 0);
            ASSERT_TRUE(file.Open(Key(gen.generation), gen.name, 0, gen.previous, 0, 0, false));
            ASSERT_TRUE(Send(file, stream, nPiece));
            int nState = -1;
            ASSERT_TRUE(file.CloseBackupFile(nullptr, gen.previous, gen.previousBackupTime, session, nullptr, 0,
                                             nState, nullptr))
                << file.GetClientName() << " " << m_Owner.m_Errors.size();
            EXPECT_EQ(file.GetSizeAdded(), static_cast<int64_t>(stream.size()));
        }
        EXPECT_EQ(session.recorded, (std::vector<int64_t>{1, 2, 3}));
        EXPECT_EQ(session.chainChanges, 3);
        for (const auto& [nGeneration, image] : expected) {
            SCOPED_TRACE(nGeneration);
            EXPECT_EQ(ReadStored(Key(nGeneration)), image);
            const deltachain::SExpectedRestore oracle = deltachain::RestoreOracle(expected, nGeneration);
            ASSERT_TRUE(oracle.ok) << oracle.errorKey;
            EXPECT_EQ(Restore(Key(nGeneration), kRestoreStoredImage), oracle.Stream(kRestoreStoredImage));
            EXPECT_EQ(Restore(Key(nGeneration), kRestoreClientStream), oracle.Stream(kRestoreClientStream));
        }
        EXPECT_EQ(TempFiles(), 0u);
        EXPECT_TRUE(m_Owner.m_Errors.empty());
    }
}

// The last 16 bytes of a stream whose attributes carry a trailer bit never
// reach the file, also when the last buffer is shorter than the trailer.
TEST_F(ClientDataFileTest, TrailerIsCutFromTheStreamAcrossBuffers)
{
    PlainFile plain;
    plain.data = SeededBytes(300, 4);
    const Bytes trailer = SeededBytes(16, 5);
    Bytes stream = plain.Stream();
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    struct Case {
        size_t nLastPiece;
        uint32_t nAttributes;
    } cases[] = {{10, CClientDataFile::kAttrLibraryCandidate},
                 {16, CClientDataFile::kAttrReceivedQueue},
                 {200, CClientDataFile::kAttrLibraryCandidate},
                 {1, CClientDataFile::kAttrReceivedQueue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nLastPiece);
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(1), plain.sName, c.nAttributes, 0, 0, 0, false));
        const size_t nSplit = stream.size() - c.nLastPiece;
        ASSERT_TRUE(file.Write(stream.data(), static_cast<int64_t>(nSplit), c.nAttributes, false, 0, nullptr));
        ASSERT_TRUE(file.Write(stream.data() + nSplit, static_cast<int64_t>(c.nLastPiece), c.nAttributes, true, 0,
                               nullptr));
        EXPECT_EQ(Bytes(file.GetTrailer(), file.GetTrailer() + 16), trailer);
        ASSERT_TRUE(file.Close(nullptr));
        EXPECT_EQ(ReadStored(Key(1)), plain.Stream());
    }
    // Without a trailer bit the same bytes are data.
    CClientDataFile file(&m_Owner, 0);
    ASSERT_TRUE(file.Open(Key(2), plain.sName, 0, 0, 0, 0, false));
    ASSERT_TRUE(Send(file, stream, 50));
    ASSERT_TRUE(file.Close(nullptr));
    EXPECT_EQ(ReadStored(Key(2)), stream);
}

// Buffers the data file refuses: each fails once, is reported once, and
// leaves the object failed: later writes return false silently and the
// close discards the temporary file.
TEST_F(ClientDataFileTest, RefusedBuffersFailTheFileOnce)
{
    PlainFile plain;
    plain.data = SeededBytes(500, 6);
    const Bytes good = plain.Stream();
    PlainFile older = plain;
    older.nVersion = 22;
    const Bytes oldVersion = older.Stream();

    struct Case {
        const char* pszWhy;
        Bytes first;
        int64_t nLength;
        const char* pszKey;
    } cases[] = {
        {"header cut short", Bytes(good.begin(), good.begin() + 40), 40, "RODOZIRIZ_FAILED_INTERPRET_FILE_HEADER"},
        {"name cut short", Bytes(good.begin(), good.begin() + 85), 85, "RODOZIRIZ_FAILED_INTERPRET_FILE_HEADER"},
        {"version 22", oldVersion, static_cast<int64_t>(oldVersion.size()), "QVERR_INVALID_HEADER_INVALID_VERSION"},
        {"negative length", good, -1, "QVERR_INVALID_DATA_LEN"},
        {"no magic", Bytes(100, 0x41), 100, "QVERR_INVALID_HEADER_INVALID_START"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        m_Owner.m_Errors.clear();
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(1), plain.sName, 0, 0, 0, 0, false));
        EXPECT_FALSE(file.Write(c.first.data(), c.nLength, 0, false, 0, nullptr));
        ASSERT_EQ(m_Owner.m_Errors.size(), 1u);
        EXPECT_TRUE(HasKey(m_Owner.m_Errors[0], c.pszKey)) << m_Owner.m_Errors[0].m_sText;
        EXPECT_NE(m_Owner.m_Errors[0].m_sText.find(plain.sName), std::string::npos);
        EXPECT_FALSE(file.Write(good.data(), static_cast<int64_t>(good.size()), 0, true, 0, nullptr));
        EXPECT_FALSE(file.Close(nullptr));
        EXPECT_EQ(m_Owner.m_Errors.size(), 1u);
        EXPECT_FALSE(Stored(Key(1)));
        EXPECT_EQ(TempFiles(), 0u);
    }
    // Writing without an open file.
    m_Owner.m_Errors.clear();
    CClientDataFile idle(&m_Owner, 0);
    EXPECT_FALSE(idle.Write(good.data(), 10, 0, false, 0, nullptr));
    ASSERT_EQ(m_Owner.m_Errors.size(), 1u);
    EXPECT_TRUE(HasKey(m_Owner.m_Errors[0], "QVERR_BUFFER_WITHOUT_OPEN_FILE"));
}

// The header step patches the size fields in the buffer it is given.
TEST(InterpretFileHeader, SizeFromTheCallerPatchesTheBuffer)
{
    PlainFile plain;
    plain.data = SeededBytes(64, 7);
    struct Case {
        uint32_t nAttributes;
        uint64_t nHeaderFlags;
        bool bFirstChanges;
        bool bSecondChanges;
    } cases[] = {{0, 0, false, false},
                 {kInterpretSetSize, 0, false, true},
                 {kInterpretSetSize | kInterpretSizeIsFileSize, 0, true, true},
                 {kInterpretSetSize, extendfs::kFileFlagSizeFollowsStream, true, true}};
    for (const Case& c : cases) {
        plain.nFlags = c.nHeaderFlags;
        Bytes stream = plain.Stream();
        const Bytes original = stream;
        extendfs::CDataHeader header;
        std::string sName;
        CApiError error;
        ASSERT_TRUE(InterpretFileHeader(stream.data(), static_cast<int64_t>(stream.size()), header, sName, error,
                                        c.nAttributes, 0x123456789A));
        EXPECT_EQ(sName, plain.sName);
        EXPECT_EQ(header.fileSize, c.bFirstChanges ? 0x123456789Au : 64u);
        EXPECT_EQ(header.streamSize, c.bSecondChanges ? 0x123456789Au : 64u);
        extendfs::CDataHeader reread;
        ASSERT_GT(extendfs::DecodeDataHeader(reread, stream.data(), static_cast<unsigned>(stream.size()), error), 0);
        EXPECT_EQ(reread.fileSize, header.fileSize);
        EXPECT_EQ(reread.streamSize, header.streamSize);
        EXPECT_TRUE(std::equal(stream.begin() + 51, stream.end(), original.begin() + 51));
    }
}

// Sizes set after the data are written into the stored header at the close.
TEST_F(ClientDataFileTest, SizesSetLateAreWrittenIntoTheStoredHeader)
{
    PlainFile plain;
    plain.data = SeededBytes(3000, 8);
    plain.nFlags = extendfs::kFileFlagSizeFollowsStream;
    CClientDataFile file(&m_Owner, 0);
    ASSERT_TRUE(file.Open(Key(1), plain.sName, 0, 0, 0, 0, false));
    ASSERT_TRUE(Send(file, plain.Stream(), 1024));
    file.SetFileSize(987654321, 0);
    ASSERT_TRUE(file.Close(nullptr));
    const Bytes stored = ReadStored(Key(1));
    ASSERT_EQ(stored.size(), plain.Stream().size());
    extendfs::CDataHeader header;
    CApiError error;
    ASSERT_GT(extendfs::DecodeDataHeader(header, stored.data(), static_cast<unsigned>(stored.size()), error), 0);
    EXPECT_EQ(header.fileSize, 987654321u);
    EXPECT_EQ(header.streamSize, 987654321u);
    EXPECT_TRUE(std::equal(stored.begin() + 100, stored.end(), plain.Stream().begin() + 100));
}

// The chain rules and the checks of the previous generation: each refusal
// fails the close with its key, stores nothing, asks no bookkeeping and
// leaves the previous generation as it was.
TEST_F(ClientDataFileTest, DeltaRuleErrorsDiscardTheFile)
{
    const deltachain::SDeltaChain chain = MakeChain(21, 40000);
    const deltachain::SChainFile& master = chain.files[0];
    const Bytes masterBytes = deltachain::StoredFileBytes(master);

    deltachain::SChainFile otherIv = chain.files[1];
    otherIv.iv[0] ^= 0xFF;
    deltachain::SChainFile plainPrevious = chain.files[0];
    plainPrevious.damage.noDeltaBits = true;

    struct Case {
        const char* pszWhy;
        deltachain::SChainFile sent;
        Bytes previousBytes;
        int64_t nPrevious;
        int64_t nPreviousTime;
        const char* pszKey;
    } cases[] = {
        {"delta without previous", chain.files[1], masterBytes, 0, 0, "QVERR_DELTA_WITHOUT_PREVIOUS"},
        {"delta linked to itself", chain.files[1], masterBytes, 12, 0, "QVERR_DELTA_LINK_LOOP"},
        {"master with previous", chain.files[0], masterBytes, 5, 0, "QVERR_MASTER_WITH_PREVIOUS"},
        {"previous no chain file", chain.files[1], deltachain::StoredFileBytes(plainPrevious), 1, 0,
         "RODOZIRIZ_PREV_NOT_DELTA_ERR"},
        {"previous of another time", chain.files[1], masterBytes, 1, master.backupTime + 60,
         "RODOZIRIZ_INVALID_LINK_ERR"},
        {"previous with another IV", otherIv, masterBytes, 1, 0, "QVERR_ENCRYPT_IV_INCOMPATIBLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        m_Owner.m_Errors.clear();
        Put(Key(1), c.previousBytes);
        RecordingSession session;
        CClientDataFile file(&m_Owner, 0);
        const StoredFileKey key = Key(c.sent.generation + 10);
        ASSERT_TRUE(file.Open(key, c.sent.name, 0, c.nPrevious, 0, 0, false));
        ASSERT_TRUE(Send(file, deltachain::StoredFileBytes(c.sent), 9000));
        int nState = 0;
        EXPECT_FALSE(file.CloseBackupFile(nullptr, c.nPrevious, c.nPreviousTime, session, nullptr, 0, nState,
                                          nullptr));
        ASSERT_FALSE(m_Owner.m_Errors.empty());
        EXPECT_TRUE(HasKey(m_Owner.m_Errors.back(), c.pszKey)) << m_Owner.m_Errors.back().m_sText;
        EXPECT_TRUE(file.IsFailed());
        EXPECT_FALSE(Stored(key));
        EXPECT_EQ(TempFiles(), 0u);
        EXPECT_TRUE(session.recorded.empty());
        EXPECT_EQ(ReadStored(Key(1)), c.previousBytes);
    }
}

// A negative file id stores the file beside the client's folder under the
// client's name: only a single plain component is accepted.
TEST_F(ClientDataFileTest, ClientNameInAPathMustBeOneComponent)
{
    PlainFile plain;
    plain.data = SeededBytes(100, 9);
    for (const char* pszName : {"..", ".", "", "a/b", "../../x", "bad\nname", "tab\tname"}) {
        SCOPED_TRACE(pszName);
        m_Owner.m_Errors.clear();
        CClientDataFile file(&m_Owner, 0);
        EXPECT_FALSE(file.Open(Key(3, -1), pszName, 0, 0, 0, 0, false));
        ASSERT_EQ(m_Owner.m_Errors.size(), 1u);
        EXPECT_TRUE(HasKey(m_Owner.m_Errors[0], "QVERR_INVALID_CLIENT_FILE_NAME"));
    }
    CClientDataFile file(&m_Owner, 0);
    ASSERT_TRUE(file.Open(Key(3, -1), "client.db", 0, 0, 0, 0, false));
    ASSERT_TRUE(Send(file, plain.Stream(), 64));
    ASSERT_TRUE(file.Close(nullptr));
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, 11, 12);
    EXPECT_EQ(ReadStored(sFolder + "client.db_3"), plain.Stream());
}

// The session's bookkeeping, which may drop the generation the new one
// replaces, runs only once the new file is in place; a failed write or
// commit never shows a partial file and keeps the stored generation.
TEST_F(ClientDataFileTest, FailedWriteOrCommitKeepsTheStoredGeneration)
{
    COverrideSettings settings;
    settings.SetLong(configid::kClientDataBufferKB, 32);
    PlainFile oldFile;
    oldFile.data = SeededBytes(5000, 10);
    Put(Key(4), oldFile.Stream());
    PlainFile newFile;
    newFile.data = SeededBytes(200000, 11);
    const Bytes stream = newFile.Stream();

    {
        SCOPED_TRACE("write fault at a flush");
        platformfs::CFSFaultInjector faults;
        faults.Arm(FSFaultKind::Write, 2, ENOSPC);
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(4), newFile.sName, 0, 0, 0, 0, false));
        EXPECT_FALSE(Send(file, stream, 10000));
        EXPECT_TRUE(faults.Fired(FSFaultKind::Write));
        RecordingSession session;
        int nState = 0;
        EXPECT_FALSE(file.CloseBackupFile(nullptr, 0, 0, session, nullptr, 0, nState, nullptr));
        EXPECT_TRUE(session.recorded.empty());
        EXPECT_EQ(ReadStored(Key(4)), oldFile.Stream());
        EXPECT_EQ(TempFiles(), 0u);
    }
    {
        SCOPED_TRACE("commit fault");
        platformfs::CFSFaultInjector faults;
        m_Owner.m_Errors.clear();
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(4), newFile.sName, 0, 0, 0, 0, false));
        ASSERT_TRUE(Send(file, stream, 10000));
        faults.Arm(FSFaultKind::Rename, 1, EIO);
        faults.Arm(FSFaultKind::Open, 1, EIO);
        RecordingSession session;
        int nState = 0;
        EXPECT_FALSE(file.CloseBackupFile(nullptr, 0, 0, session, nullptr, 0, nState, nullptr));
        EXPECT_TRUE(session.recorded.empty());
        ASSERT_FALSE(m_Owner.m_Errors.empty());
        EXPECT_TRUE(HasKey(m_Owner.m_Errors.back(), "QVERR_FILE_CLOSE_FAILED")) << m_Owner.m_Errors.back().m_sText;
        EXPECT_EQ(ReadStored(Key(4)), oldFile.Stream());
        EXPECT_EQ(TempFiles(), 0u);
    }
    {
        SCOPED_TRACE("bookkeeping after the commit");
        RecordingSession session;
        Bytes seen;
        session.onRecord = [&] { seen = ReadStored(Key(4)); };
        session.answer.nSizeChange = -4000;
        session.answer.nItemChange = 1;
        auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(4), newFile.sName, 0, 0, 0, 0, false));
        file.AttachDirEntry(pEntry);
        ASSERT_TRUE(Send(file, stream, 10000));
        int nState = 0;
        ASSERT_TRUE(file.CloseBackupFile(nullptr, 0, 0, session, nullptr, 0, nState, nullptr));
        EXPECT_EQ(seen, stream);
        EXPECT_EQ(file.GetSizeAdded(), static_cast<int64_t>(stream.size()));
        EXPECT_EQ(file.GetSizeRemoved(), -4000);
        EXPECT_EQ(file.GetItemChange(), 1);
        EXPECT_EQ(pEntry->m_Pairs.count({7, 4}), 1u);
    }
    {
        SCOPED_TRACE("bookkeeping refused");
        RecordingSession session;
        session.bFail = true;
        m_Owner.m_Errors.clear();
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(5), newFile.sName, 0, 0, 0, 0, false));
        ASSERT_TRUE(Send(file, stream, 50000));
        int nState = 0;
        EXPECT_FALSE(file.CloseBackupFile(nullptr, 0, 0, session, nullptr, 0, nState, nullptr));
        EXPECT_EQ(session.chainChanges, 0);
        ASSERT_FALSE(m_Owner.m_Errors.empty());
        EXPECT_EQ(m_Owner.m_Errors.back().m_nNumber, -5);
    }
}

// The generation a new one replaces is dropped only once the new one is in
// place, and only for a generation other than the new one; what the drop
// answers reaches the caller, and a drop that fails leaves the close a
// success.
TEST_F(ClientDataFileTest, TheReplacedGenerationIsDroppedAfterTheCommit)
{
    PlainFile newFile;
    newFile.data = SeededBytes(3000, 12);
    const Bytes stream = newFile.Stream();
    struct Case {
        const char* pszName;
        int64_t nGeneration;
        int64_t nReplaced;
        bool bDropFails;
        int nDropState;
        int nStateOut;
        std::vector<int64_t> dropped;
        int64_t nReplacedStored;
    } const cases[] = {
        {"deleted", 6, 5, false, 1, 1, {5}, 700},
        {"stored nowhere", 7, 5, false, 2, 1, {5}, 0},
        {"kept", 8, 5, false, 0, 0, {5}, 0},
        {"drop fails", 9, 5, true, 0, 0, {5}, 0},
        {"none named", 10, 0, false, 1, 0, {}, 0},
        {"itself", 11, 11, false, 1, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Owner.m_Errors.clear();
        RecordingSession session;
        bool bNewInPlace = false;
        session.onDrop = [&] { bNewInPlace = Stored(Key(c.nGeneration)); };
        session.bDropFails = c.bDropFails;
        session.dropAnswer.nState = c.nDropState;
        session.dropAnswer.nSizeChange = c.nDropState == 1 ? -700 : 0;
        auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        pEntry->AddEntry(7, static_cast<int32_t>(c.nReplaced));
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(c.nGeneration), newFile.sName, 0, 0, 0, 0, false));
        file.AttachDirEntry(pEntry);
        ASSERT_TRUE(Send(file, stream, 10000));
        int nState = -1;
        ASSERT_TRUE(file.CloseBackupFile(nullptr, 0, 0, session, nullptr, c.nReplaced, nState, nullptr));
        EXPECT_EQ(session.recorded, (std::vector<int64_t>{c.nGeneration}));
        EXPECT_EQ(session.dropped, c.dropped);
        EXPECT_EQ(bNewInPlace, !c.dropped.empty());
        EXPECT_EQ(nState, c.nStateOut);
        EXPECT_EQ(file.GetReplacedStored(), c.nReplacedStored);
        EXPECT_EQ(ReadStored(Key(c.nGeneration)), stream);
        EXPECT_EQ(m_Owner.m_Errors.size(), c.bDropFails ? 1u : 0u);
        // The pair of a replaced generation that went leaves the entry.
        if (c.nReplaced > 0 && c.nReplaced != c.nGeneration) {
            EXPECT_EQ(pEntry->m_Pairs.count({7, static_cast<int32_t>(c.nReplaced)}), c.nStateOut == 1 ? 0u : 1u);
        }
        EXPECT_EQ(pEntry->m_Pairs.count({7, static_cast<int32_t>(c.nGeneration)}), 1u);
    }
}

// Committed files reach the installed library queues: as candidates
// (whose size the library worker judges), never for an owner that keeps its
// files away, and as received files.
TEST_F(ClientDataFileTest, CommittedFilesReachTheLibraryQueues)
{
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    std::unique_ptr<CLibraryQueuesInstall> pInstall = std::make_unique<CLibraryQueuesInstall>(pQueues);
    struct Case {
        size_t nSize;
        uint32_t nOwnerOptions;
        bool bCandidate;
    } cases[] = {{32 * 1024, 0, true}, {100, 0, true}, {40000, 0x4000, false}, {40000, 0x8000, false}};
    int64_t nGeneration = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSize);
        PlainFile plain;
        plain.data = SeededBytes(c.nSize, 12);
        Bytes stream = plain.Stream();
        const Bytes trailer = SeededBytes(16, 13);
        stream.insert(stream.end(), trailer.begin(), trailer.end());
        const unsigned char digest[16] = {9, 9, 9};
        const uint32_t nAttributes = CClientDataFile::kAttrLibraryCandidate | CClientDataFile::kAttrReceivedQueue;
        CClientDataFile file(&m_Owner, c.nOwnerOptions);
        const StoredFileKey key = Key(nGeneration++);
        ASSERT_TRUE(file.Open(key, plain.sName, nAttributes, 0, 0, 0, false));
        ASSERT_TRUE(Send(file, stream, 8192, nAttributes));
        ASSERT_TRUE(file.Close(digest));
        EXPECT_TRUE(file.QueueReceivedFile(digest));
        const std::vector<StoredFileRecord> candidates = pQueues->TakeCandidates();
        ASSERT_EQ(candidates.size(), c.bCandidate ? 1u : 0u);
        if (c.bCandidate) {
            EXPECT_EQ(candidates[0].ids[6], key.nGeneration);
            EXPECT_EQ(candidates[0].nSize, static_cast<int64_t>(c.nSize));
            EXPECT_EQ(candidates[0].nLinkId, -1);
            EXPECT_EQ(Bytes(candidates[0].trailer, candidates[0].trailer + 16), trailer);
            EXPECT_EQ(candidates[0].digest[0], 9);
        }
        EXPECT_EQ(pQueues->TakeReceived().size(), 1u);
    }
    pInstall.reset();
    CClientDataFile file(&m_Owner, 0);
    EXPECT_FALSE(file.QueueReceivedFile(nullptr));
}

// With the recycle option a good close runs the recycle pass over the file:
// the recycled generation behind the new one goes, the generation that
// built on it is re-encoded against the master, and the set's stored size
// at the director moves by exactly the bytes freed.  With recycling off, or
// without the option, nothing changes.  A generation the pass had to drop
// (its base damaged) sets the session's notice.
TEST_F(ClientDataFileTest, TheRecycleOptionRunsThePassAfterTheClose)
{
    struct Case {
        const char* pszName;
        uint32_t nOptions;
        bool bRecycling;
        bool bDamagedBase;
    };
    const Case cases[] = {
        {"pass", CClientDataFile::kOpenRebuildMaster, true, false},
        {"recycling off", CClientDataFile::kOpenRebuildMaster, false, false},
        {"no option", 0, true, false},
        {"damaged recycled base", CClientDataFile::kOpenRebuildMaster, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        COverrideSettings settings;
        settings.SetLong(configid::kRecycling, c.bRecycling ? 1 : 0);
        deltachain::SSetOptions o;
        o.ids = {11, 12, 13, 14, 15};
        o.firstFileId = 7;
        o.files = 1;
        o.generations = 4;
        deltachain::SSetFile file = deltachain::BuildSet(o).files[0];
        deltachain::RecycleInModel(file, 2);
        if (c.bDamagedBase)
            file.chain.Find(-2)->damage.changedBlock = 0;
        std::filesystem::remove_all(Path("loc1/data"));
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(file.chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        // Generation 4 arrives from the client.
        const deltachain::SChainFile& newest = *file.chain.Find(4);
        const Bytes stream = deltachain::StoredFileBytes(newest);
        std::filesystem::remove(Physical(LogicalPath(Key(4))));
        const auto before = deltachain::StoredImages(file, g_sPathManager, Path("loc1"));
        const deltachain::SCountedBytes counted =
            deltachain::CountedBytes(file, g_sPathManager, Path("loc1"), false);
        const int64_t nDirectorBefore = GetQvDirector().GetSetQvSize(12, 13);

        m_Owner.m_Errors.clear();
        RecordingSession session;
        CClientDataFile data(&m_Owner, 0);
        ASSERT_TRUE(data.Open(Key(4), newest.name, 0, 3, c.nOptions, 0, false));
        ASSERT_TRUE(Send(data, stream, 4096));
        int nState = -1;
        ASSERT_TRUE(data.CloseBackupFile(nullptr, 3, newest.previousBackupTime, session, nullptr, 0, nState,
                                         nullptr));
        EXPECT_EQ(data.GetSizeAdded(), static_cast<int64_t>(stream.size()));

        auto after = deltachain::StoredImages(file, g_sPathManager, Path("loc1"));
        const bool bPass = c.nOptions != 0 && c.bRecycling;
        if (!bPass) {
            after.erase(4);
            EXPECT_TRUE(after == before);
            EXPECT_EQ(GetQvDirector().GetSetQvSize(12, 13), nDirectorBefore);
            continue;
        }
        EXPECT_EQ(after.count(-2), 0u);
        if (c.bDamagedBase) {
            // Generation 3 cannot be re-encoded, nor 4 that builds on it.
            EXPECT_EQ(session.notice, 1);
            file.listed.erase(3);
            file.listed.erase(4);
        } else {
            EXPECT_EQ(session.notice, 0);
            EXPECT_EQ(deltachain::ParseStoredFile(after.at(3)).deltaHeader.previousId, 1);
        }
        const deltachain::SSetVerdict v = deltachain::CheckStoredFile(file, g_sPathManager, Path("loc1"));
        EXPECT_TRUE(v.Sound()) << v.Text();
        // The pass's own change, from the set as the close left it (the new
        // generation stored as it came).
        const deltachain::SCountedBytes now = deltachain::CountedBytes(file, g_sPathManager, Path("loc1"), false);
        EXPECT_EQ(GetQvDirector().GetSetQvSize(12, 13) - nDirectorBefore,
                  now.stored - (counted.stored + static_cast<int64_t>(stream.size())));
    }
}

// Without a database the rows of a large resumable upload cannot be
// written: the upload itself goes on (one report a minute), and a dropped
// upload keeps no temporary file that no row would ever name.
TEST_F(ClientDataFileTest, ResumableUploadWithoutDatabaseKeepsNoOrphan)
{
    PlainFile big;
    big.data = SeededBytes(11 * 1024 * 1024, 14);
    const Bytes stream = big.Stream();
    {
        CClientDataFile file(&m_Owner, 0);
        ASSERT_TRUE(file.Open(Key(1), big.sName, 0, 0, CClientDataFile::kOpenResumable, 0, false));
        ASSERT_TRUE(Send(file, Bytes(stream.begin(), stream.end() - 1000), 65536));
        EXPECT_EQ(m_Owner.m_Errors.size(), 1u);
    }
    EXPECT_EQ(m_Owner.m_Errors.size(), 2u);
    EXPECT_EQ(TempFiles(), 0u);

    // The same upload finished is stored whole.
    m_Owner.m_Errors.clear();
    CClientDataFile file(&m_Owner, 0);
    ASSERT_TRUE(file.Open(Key(1), big.sName, 0, 0, CClientDataFile::kOpenResumable, 0, false));
    ASSERT_TRUE(Send(file, stream, 65536));
    ASSERT_TRUE(file.Close(nullptr));
    EXPECT_EQ(ReadStored(Key(1)), stream);
}


// The shared file senders against the real receive session: this process's
// group listener, one member logged in to it, a database of the test's own
// and one storage location.  The source set (set 5) and the replica (set 2)
// of one client lie side by side in that storage; every sender reads the
// source through the live path manager and posts through a send cache on
// the outgoing link, and what the receiver stored restores to the source's
// bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "activity/replication/replicationrecvactivity.h"
#include "api/apimanager.h"
#include "api/managerhandler.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/freezinggroupmember.h"
#include "common/listenertest.h"
#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "common/storedfile.h"
#include "common/testrsakey.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "group/filesendcache.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/groupmessages.h"
#include "group/groupreplicationstart.h"
#include "group/replicsendhelper.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "replicationmemberfixture.h"
#include "serverlistenertest.h"
#include "sysrecords/storagedbfixture.h"
#include "system/chain/activitymanager.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "process/apimessagetable.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replicsend_pg {

using CSendGroupListener = CRunningListener<CQvSysGroupServer>;
constexpr int64_t kSendAcc = 3;
constexpr int64_t kSendBox = 30;
constexpr int64_t kReplicaSet = 2;
constexpr int64_t kSourceSet = 5;
constexpr int64_t kSendApp = 1;
constexpr int64_t kSendDir = 4;

// The sending activity as the senders see it: a stop flag that may be
// raised after a number of pieces, the outgoing link, the errors and the
// counted files.
class CTestSendHelper final : public CReplicSendHelper {
public:
    explicit CTestSendHelper(std::shared_ptr<CGroupConnection> pConnection) : m_pConnection(std::move(pConnection)) {}

    bool IsSendStopped() override
    {
        ++m_nChecks;
        if (m_OnCheck)
            m_OnCheck(m_nChecks);
        return m_bStop.load();
    }
    bool IsPartnerConnected() override
    {
        return m_pConnection ? m_pConnection->IsConnected() : m_bAliveWithoutLink;
    }
    std::shared_ptr<Api_Manager> GetPartnerManager() override
    {
        return m_pConnection ? m_pConnection->Link() : nullptr;
    }
    void ReportSendError(CApiError& error) override { m_Errors.push_back(error); }
    void AddSentFile(int32_t nFlags, int64_t nSize, int64_t nBytesSent) override
    {
        m_Counted.push_back({nFlags, nSize, nBytesSent});
    }

    struct SCounted {
        int32_t nFlags;
        int64_t nSize;
        int64_t nBytes;
    };
    std::shared_ptr<CGroupConnection> m_pConnection;
    std::atomic<bool> m_bStop{false};
    bool m_bAliveWithoutLink = false;  // a capturing cache needs no link
    std::function<void(int64_t)> m_OnCheck;  // called with the count of each check
    int64_t m_nChecks = 0;
    std::vector<CApiError> m_Errors;
    std::vector<SCounted> m_Counted;
};

class ReplicSend : public CReplicationMemberTest {
protected:
    void TearDown() override
    {
        m_pHelper.reset();
        m_pCache.reset();
        CReplicationMemberTest::TearDown();
    }

    // A new session on a dedicated link; the directory's listing names the
    // items the sender goes on to send.
    void OpenSession(const std::vector<std::pair<int64_t, int64_t>>& items)
    {
        std::shared_ptr<CGroupConnection> handle;
        CApiError error;
        ASSERT_TRUE(GroupConnectionPool().GetConnection(1, handle, error, false)) << error.m_sText;
        m_pHelper = std::make_unique<CTestSendHelper>(handle);
        m_pCache = std::make_unique<CFileSendCacheReplic>(handle);
        Api_Manager& link = *handle->Link();
        const CApiError started = replicationsender::StartSession(
            link, replicationsender::SessionHeader(kSendAcc, "A3", kSendBox, "C30", kReplicaSet, "Docs"));
        ASSERT_EQ(started.m_nNumber, 0) << started.m_sText;
        CheckDir(0, 0, {{kSendApp, 0}});
        CheckDir(kSendApp, 0, {{kSendDir, 0}});
        CheckDir(kSendApp, kSendDir, items);
    }
    std::vector<GrpCheckDirList> CheckDir(int64_t nApp, int64_t nDir,
                                          const std::vector<std::pair<int64_t, int64_t>>& items)
    {
        CApiError error;
        std::vector<GrpCheckDirList> asked =
            replicationsender::CheckDir(*m_pHelper->GetPartnerManager(), nApp, nDir, 800, items, error);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return asked;
    }
    // GrpComplete and the session's end; the receiver's error count.
    int64_t CloseSession()
    {
        GrpComplete_Request_Msg request;
        GrpComplete_Response_Msg response;
        response.m_Header.m_nErrorCount = -7;
        m_pHelper->GetPartnerManager()->CallOperation(&request, &response, 0, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_TRUE(ListenerWaitUntil(
            [this] { return m_Activities.CountActivitiesOfType(ReplicationRecvActivity::kActivityType) == 0; }));
        return response.m_Header.m_nErrorCount;
    }
    // The first error of the receive session (its log), or "".
    std::string ErrorsText() const
    {
        std::string s;
        for (const CApiError& e : m_pHelper->m_Errors)
            s += e.m_sText + "; ";
        return s;
    }
    static std::string Logical(int64_t nSet, int64_t nFile, int64_t nGen)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kSendAcc, kSendBox, nSet, kSendApp, kSendDir, nFile, nGen);
        return sPath;
    }
    bool SendStored(int64_t nFile, int64_t nGen, int64_t nBase = 0, int64_t nBaseTime = 0,
                    const ReplicPrivateFileMap& table = {}, int32_t nExpectedKind = 0, int64_t nResumeChunks = 0,
                    const unsigned char* pDigest = nullptr, int64_t nResumeBase = 0)
    {
        CApiError error;
        const bool bOk = SendStoredFile(*m_pHelper, nullptr, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet,
                                        kSendApp, kSendDir, nFile, nGen, *m_pCache, error, table, g_sPathManager,
                                        nExpectedKind, nResumeChunks, pDigest, nResumeBase, nBase, nBaseTime);
        m_LastError = error;
        return bOk;
    }
    bool SendRebuilt(int64_t nFile, int64_t nGen, int64_t nBase, int64_t nBaseTime,
                     const ReplicPrivateFileMap& table = {})
    {
        CApiError error;
        const bool bOk = SendRebuiltDelta(*m_pHelper, kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir, nFile,
                                          nGen, *m_pCache, error, table, g_sPathManager, nBase, nBaseTime, 0, 0,
                                          nullptr, 0);
        m_LastError = error;
        return bOk;
    }
    // The source's stored set: one file (id 9) of four similar generations,
    // a master and deltas of the one before.
    deltachain::SStoredSet WriteSourceChain(size_t nSize = 20000, bool bSignatures = true)
    {
        deltachain::SSetOptions options;
        options.ids = {kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir};
        options.files = 1;
        options.generations = 4;
        options.size = nSize;
        options.blockSize = 512;
        options.signatures = bSignatures;
        options.firstFileId = 9;
        deltachain::SStoredSet set = deltachain::BuildSet(options);
        std::string sWhy;
        EXPECT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        return set;
    }
    // The verdict of the replica's copy of the source's file.
    deltachain::SSetVerdict ReplicaVerdict(deltachain::SSetFile file)
    {
        file.chain.ids[2] = kReplicaSet;
        return deltachain::CheckStoredFile(file, g_sPathManager, Path("loc1"));
    }
    extendfs::CDataHeader ReplicaHeader(int64_t nFile, int64_t nGen)
    {
        extendfs::CDataHeader header;
        CApiError error;
        EXPECT_TRUE(LoadFileHeaderByPath(Logical(kReplicaSet, nFile, nGen), header, error, 0, nullptr))
            << error.m_sText;
        return header;
    }

    std::unique_ptr<CTestSendHelper> m_pHelper;
    std::unique_ptr<CFileSendCacheReplic> m_pCache;
    std::vector<unsigned char> m_Buffer = std::vector<unsigned char>(kReplicSendBufferSize);
    CApiError m_LastError;
};

// The deltas of a chain sent as stored after their base (kind 2 with the
// base prefix; the master goes rebuilt, as a send does with a 0x8000
// generation) join their chain at the receiver, which then confirms each to
// CheckFileAtPeer with its backup time only.
TEST_F(ReplicSend, StoredDeltasSentAfterTheirBaseRestoreAtTheReceiverAndAreConfirmedThere)
{
    const deltachain::SStoredSet set = WriteSourceChain();
    const deltachain::SSetFile& file = set.files[0];
    OpenSession({{9, 1}, {9, 2}, {9, 3}, {9, 4}});
    for (const deltachain::SChainFile& generation : file.chain.files) {
        const bool bOk = generation.master ? SendRebuilt(9, generation.generation, 0, 0)
                                           : SendStored(9, generation.generation, generation.previous,
                                                        generation.previousBackupTime);
        ASSERT_TRUE(bOk) << generation.generation << ": " << m_LastError.m_sText;
    }
    ASSERT_EQ(m_pHelper->m_Counted.size(), 4u);
    for (size_t n = 1; n < 4; ++n) {
        const std::string sStored = ReadFile(Logical(kSourceSet, 9, static_cast<int64_t>(n + 1)));
        EXPECT_EQ(m_pHelper->m_Counted[n].nBytes, static_cast<int64_t>(sStored.size())) << n;
        EXPECT_EQ(m_pHelper->m_Counted[n].nFlags & 0xC000, 0x4000) << n;
    }
    const deltachain::SChainFile& last = file.chain.files.back();
    // The blocks are posted: the question waits until the last is stored.
    ASSERT_TRUE(ListenerWaitUntil([this] { return !ReadFile(Logical(kReplicaSet, 9, 4)).empty(); }));
    EXPECT_TRUE(CheckFileAtPeer(*m_pHelper, kSendApp, kSendDir, 9, last.generation, last.backupTime));
    EXPECT_FALSE(CheckFileAtPeer(*m_pHelper, kSendApp, kSendDir, 9, last.generation, last.backupTime + 1));
    EXPECT_FALSE(CheckFileAtPeer(*m_pHelper, kSendApp, kSendDir, 9, 77, last.backupTime));
    EXPECT_EQ(CloseSession(), 0);
    const deltachain::SSetVerdict verdict = ReplicaVerdict(file);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

// Rebuilt: the first generation self-contained (kind 1, a master), each
// later one as a delta of the one before that the receiver now holds (kind
// 5): only blocks the base lacks travel, and every generation restores.
TEST_F(ReplicSend, RebuiltGenerationsWithAndWithoutBaseRestoreAtTheReceiver)
{
    const deltachain::SStoredSet set = WriteSourceChain(40000);
    const deltachain::SSetFile& file = set.files[0];
    OpenSession({{9, 1}, {9, 2}, {9, 3}, {9, 4}});
    const deltachain::SChainFile& first = file.chain.files[0];
    ASSERT_TRUE(SendRebuilt(9, first.generation, 0, 0)) << m_LastError.m_sText;
    for (size_t n = 1; n < file.chain.files.size(); ++n) {
        const deltachain::SChainFile& before = file.chain.files[n - 1];
        ASSERT_TRUE(SendRebuilt(9, file.chain.files[n].generation, before.generation, before.backupTime))
            << n << ": " << m_LastError.m_sText;
    }
    ASSERT_EQ(m_pHelper->m_Counted.size(), 4u);
    EXPECT_EQ(m_pHelper->m_Counted[0].nFlags & 0xC000, 0x8000);
    EXPECT_EQ(m_pHelper->m_Counted[1].nFlags & 0xC000, 0x4000);
    // The deltas carry far less than the whole generation.
    EXPECT_LT(m_pHelper->m_Counted[1].nBytes * 2, m_pHelper->m_Counted[0].nBytes);
    EXPECT_EQ(CloseSession(), 0);
    EXPECT_EQ(ReplicaHeader(9, 1).fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
    EXPECT_EQ(ReplicaHeader(9, 3).fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagDelta);
    const deltachain::SSetVerdict verdict = ReplicaVerdict(file);
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}


// A stored file of the given size: header, name "f.bin" and data.
std::string ReplicSendStoredBytes(size_t nSize, int nSeed, uint32_t nFlags = 0, int32_t nLinkId = 0)
{
    std::string s = StoredHeaderBytes(23, nFlags, nSize, "f.bin");
    for (size_t n = 0; n < 4; ++n)
        s[55 + n] = static_cast<char>((static_cast<uint32_t>(nLinkId) >> (8 * n)) & 0xFF);
    for (size_t i = s.size(); i < nSize; ++i)
        s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(nSeed)) % 251));
    return s;
}

// Regular files, one of them with its private-file values (kind 6), one
// whose stream is exactly two blocks (an empty last block follows), library
// links whose library file travels with them (kind 3: the receiver offers
// no library file of its own), and the directory's time-push file: each
// arrives with the source's bytes; a link whose library row or library file
// is missing fails with its error and leaves nothing at the receiver.
TEST_F(ReplicSend, RegularFilesLibraryLinksAndTheTimePushFileArriveWithTheSourcesBytes)
{
    const std::string sRegular = ReplicSendStoredBytes(70000, 1);
    const std::string sTwoBlocks = ReplicSendStoredBytes(2 * 32800, 2);
    const std::string sPublic = ReplicSendStoredBytes(50000, 3);
    const std::string sAccountWide = ReplicSendStoredBytes(40000, 4);
    PutFile(Logical(kSourceSet, 10, 1), sRegular);
    PutFile(Logical(kSourceSet, 11, 1), sTwoBlocks);
    PutFile(Logical(kSourceSet, 12, 1), sRegular);
    // Links to the system's library file 77 and the customer's 78; 79 has
    // a row but no file, 80 no row.
    PutFile(Logical(kSourceSet, 13, 1), ReplicSendStoredBytes(50000, 0, 0x20000, 77).substr(0, 89));
    PutFile(Logical(kSourceSet, 14, 1), ReplicSendStoredBytes(40000, 0, 0x80000, 78).substr(0, 89));
    PutFile(Logical(kSourceSet, 15, 1), ReplicSendStoredBytes(100, 0, 0x20000, 79).substr(0, 89));
    PutFile(Logical(kSourceSet, 16, 1), ReplicSendStoredBytes(100, 0, 0x20000, 80).substr(0, 89));
    std::string sLibrary;
    g_sPathManager.GetIdDirName(sLibrary, 0, 0, 77);
    PutFile(sLibrary, sPublic);
    g_sPathManager.GetIdDirName(sLibrary, kSendAcc, 0, 78);
    PutFile(sLibrary, sAccountWide);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, full_sig, first_sig, file_size) VALUES "
                          "(77, NULL, NULL, 50000), (78, '\\x0102030405060708090a0b0c0d0e0f10', "
                          "'\\x1112131415161718191a1b1c1d1e1f20', 40000), (79, NULL, NULL, 100)"));
    std::string sDirectory;
    g_sPathManager.GetSetPath(sDirectory, kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir);
    PutFile(sDirectory + "_zek_timepush", "time push 1234");

    // A small generation held in the directory's file store.
    const std::string sSmall = ReplicSendStoredBytes(900, 6);
    CFileStore sourceStore(&g_sPathManager);
    CApiError storeError;
    ASSERT_TRUE(sourceStore.Open(kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir, storeError,
                                 CFileStore::MODE_READ_WRITE))
        << storeError.m_sText;
    ASSERT_TRUE(sourceStore.WriteEntry(30, 1, sSmall.data(), static_cast<int32_t>(sSmall.size()), storeError))
        << storeError.m_sText;

    OpenSession({{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {30, 1}, {-1, 1234}});
    // A stop between two pieces ends the transfer; the file goes again.
    m_pHelper->m_OnCheck = [this](int64_t nChecks) { m_pHelper->m_bStop = nChecks >= 3; };
    EXPECT_FALSE(SendStored(10, 1));
    EXPECT_EQ(m_LastError.m_nNumber, CTranslatedLocalizedString("QVERR_REPLICATION_INTERRUPTED").m_nNumber);
    EXPECT_NE(m_LastError.m_sText.find(Logical(kSourceSet, 10, 1)), std::string::npos) << m_LastError.m_sText;
    m_pHelper->m_OnCheck = nullptr;
    m_pHelper->m_bStop = false;
    ASSERT_TRUE(SendStored(10, 1)) << m_LastError.m_sText;
    ASSERT_TRUE(SendStored(11, 1)) << m_LastError.m_sText;
    ReplicPrivateFileMap table;
    std::memset(table[1].FullSig, 0x31, 16);
    std::memset(table[1].FirstSig, 0x32, 16);
    ASSERT_TRUE(SendStored(12, 1, 0, 0, table)) << m_LastError.m_sText;
    CApiError error;
    for (const int64_t nFile : {13, 14})
        EXPECT_TRUE(SendLibraryFile(*m_pHelper, nullptr, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet, kSendApp,
                                    kSendDir, nFile, 1, nFile + 64, *m_pCache, g_sPathManager, error, 0, 0, nullptr,
                                    nullptr))
            << nFile << ": " << error.m_sText;
    struct {
        int64_t nFile;
        const char* pszKey;
    } const kMissing[] = {{15, "QVERR_LIBRARY_NOT_FOUND"}, {16, "QVERR_FAILED_TO_GET_LIB_INFO"}};
    for (const auto& c : kMissing) {
        CApiError missing;
        EXPECT_FALSE(SendLibraryFile(*m_pHelper, nullptr, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet, kSendApp,
                                     kSendDir, c.nFile, 1, c.nFile + 64, *m_pCache, g_sPathManager, missing, 0, 0,
                                     nullptr, nullptr));
        EXPECT_EQ(missing.m_nNumber, CTranslatedLocalizedString(c.pszKey).m_nNumber) << c.nFile << ": "
                                                                                        << missing.m_sText;
    }
    ASSERT_TRUE(SendStoredFile(*m_pHelper, &sourceStore, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet, kSendApp,
                               kSendDir, 30, 1, *m_pCache, error, {}, g_sPathManager, 0, 0, nullptr, 0, 0, 0))
        << error.m_sText;
    // A regular file is no delta the receiver could build on.
    ASSERT_TRUE(ListenerWaitUntil([this] { return !ReadFile(Logical(kReplicaSet, 10, 1)).empty(); }));
    EXPECT_FALSE(CheckFileAtPeer(*m_pHelper, kSendApp, kSendDir, 10, 1, 1700000000));
    ASSERT_TRUE(SendTimePushFile(*m_pHelper, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir,
                                 kGrpTimePushFileId, 1234, *m_pCache, g_sPathManager, error, false, 0, nullptr))
        << error.m_sText;
    // Every sender but the time-push one counts its file; a link sent with
    // the library file's data still counts as a library file.
    ASSERT_EQ(m_pHelper->m_Counted.size(), 6u);
    struct {
        size_t nIndex;
        int32_t nLibraryBits;
        int64_t nSize;
    } const kCountedLinks[] = {{3, 0x20000, 50000}, {4, 0x80000, 40000}};
    for (const auto& c : kCountedLinks) {
        EXPECT_EQ(m_pHelper->m_Counted[c.nIndex].nFlags & 0xE0000, c.nLibraryBits) << c.nIndex;
        EXPECT_EQ(m_pHelper->m_Counted[c.nIndex].nSize, c.nSize) << c.nIndex;
    }
    EXPECT_EQ(m_pHelper->m_Counted[5].nFlags & 0xE0000, 0);
    EXPECT_EQ(CloseSession(), 0);
    EXPECT_TRUE(ReadFile(Logical(kReplicaSet, 10, 1)) == sRegular);
    EXPECT_TRUE(ReadFile(Logical(kReplicaSet, 11, 1)) == sTwoBlocks);
    EXPECT_TRUE(ReadFile(Logical(kReplicaSet, 12, 1)) == sRegular);
    // The library file's data under the link's header, without library bits.
    EXPECT_TRUE(ReadFile(Logical(kReplicaSet, 13, 1)) == sPublic);
    EXPECT_TRUE(ReadFile(Logical(kReplicaSet, 14, 1)) == sAccountWide);
    EXPECT_EQ(ReadFile(Logical(kReplicaSet, 15, 1)), "");
    EXPECT_EQ(ReadFile(Logical(kReplicaSet, 16, 1)), "");
    // The small one went into the replica's file store.
    CFileStore replicaStore(&g_sPathManager);
    ASSERT_TRUE(replicaStore.Open(kSendAcc, kSendBox, kReplicaSet, kSendApp, kSendDir, storeError,
                                  CFileStore::MODE_READ))
        << storeError.m_sText;
    std::vector<char> entry(70000);
    const int32_t nEntry = replicaStore.ReadEntry(30, 1, entry.data(), storeError);
    EXPECT_EQ(std::string(entry.data(), static_cast<size_t>(std::max(nEntry, 0))), sSmall) << storeError.m_sText;
    std::string sReplicaDirectory;
    g_sPathManager.GetSetPath(sReplicaDirectory, kSendAcc, kSendBox, kReplicaSet, kSendApp, kSendDir);
    EXPECT_EQ(ReadFile(sReplicaDirectory + "_zek_timepush"), "time push 1234");
}


// A file of more than 10 MiB whose link is cut once the receiver saved its
// resume row: the next session's GrpResumeInfo answer lets SendStoredFile
// go on at the receiver's block, so the partial file is continued (the
// stored file is the temporary file the row named); with a digest that is
// not the receiver's the file goes again from its first block.  Either way
// the replica has the source's bytes and no resume row is left.  The sent
// file's byte count holds only what went out: a resumed file's count leaves
// out the blocks the receiver held.
TEST_F(ReplicSend, ACutLargeFileResumesAtTheReceiversBlockOrStartsOverWhenTheDigestDiffers)
{
    const std::string sData = ReplicSendStoredBytes(11 * 1024 * 1024 + 3000, 5);
    PutFile(Logical(kSourceSet, 9, 1), sData);
    int64_t nResumedCount = -1;
    int64_t nHeldBytes = -1;
    int64_t nWholeCount = -1;
    for (const bool bMatching : {true, false}) {
        SCOPED_TRACE(bMatching ? "matching digest" : "other digest");
        OpenSession({{9, 1}});
        m_pHelper->m_OnCheck = [this](int64_t nChecks) {
            if (nChecks != 330)
                return;
            EXPECT_TRUE(ListenerWaitUntil(
                [this] { return m_Db.Query("SELECT count(*) FROM replication_resume") == "1\n"; }));
            m_pHelper->GetPartnerManager()->Close(true);
        };
        EXPECT_FALSE(SendStored(9, 1));
        EXPECT_EQ(m_LastError.m_nNumber, CTranslatedLocalizedString("QVERR_REPLICATION_INTERRUPTED").m_nNumber)
            << m_LastError.m_sText;
        ASSERT_TRUE(ListenerWaitUntil(
            [this] { return m_Activities.CountActivitiesOfType(ReplicationRecvActivity::kActivityType) == 0; }));
        const std::string sTemp = m_Db.Query("SELECT temp_name FROM replication_resume");
        ASSERT_FALSE(sTemp.empty());
        struct stat before {};
        const std::string sTempPath = sTemp.substr(0, sTemp.size() - 1);
        ASSERT_EQ(::stat(sTempPath.c_str(), &before), 0) << sTempPath;
        GroupConnectionPool().Clear();

        OpenSession({{9, 1}});
        GrpResumeInfo_Request_Msg info;
        info.m_Header.m_nAppId = kSendApp;
        info.m_Header.m_nDirId = kSendDir;
        info.m_Header.m_nFileId = 9;
        info.m_Header.m_nGenId = 1;
        GrpResumeInfo_Response_Msg state;
        m_pHelper->GetPartnerManager()->CallOperation(&info, &state, 0, 0);
        ASSERT_EQ(state.m_Error.m_nNumber, 0) << state.m_Error.m_sText;
        ASSERT_EQ(state.m_Header.m_nResumable, 1);
        unsigned char digest[16];
        std::memcpy(digest, state.m_Header.m_Signature, 16);
        if (!bMatching)
            digest[5] ^= 0x40;
        ASSERT_TRUE(SendStored(9, 1, 0, 0, {}, static_cast<int32_t>(state.m_Header.m_nFileType),
                               state.m_Header.m_nSeqId, digest))
            << m_LastError.m_sText;
        ASSERT_FALSE(m_pHelper->m_Counted.empty());
        (bMatching ? nResumedCount : nWholeCount) = m_pHelper->m_Counted.back().nBytes;
        if (bMatching)
            nHeldBytes = state.m_Header.m_nSeqId * kGrpFileDataMax;
        EXPECT_EQ(CloseSession(), 0);
        EXPECT_TRUE(ReadFile(Logical(kReplicaSet, 9, 1)) == sData);
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM replication_resume"), "0\n");
        struct stat after {};
        ASSERT_EQ(::stat(Physical(Logical(kReplicaSet, 9, 1)).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, bMatching);
        // The next round receives the file again.
        std::filesystem::remove(Physical(Logical(kReplicaSet, 9, 1)));
        GroupConnectionPool().Clear();
    }
    ASSERT_GT(nHeldBytes, 0);
    EXPECT_GE(nWholeCount, static_cast<int64_t>(sData.size()));
    EXPECT_EQ(nResumedCount, nWholeCount - nHeldBytes);
}


// The receiver's answer to GrpCheckLib on the scripted link below.
GrpCheckLibResp g_ReplicSendLibraryAnswer;

int ReplicSendAnswerCheckLib(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*,
                             Abstract_Api_Structure* pResponse, int)
{
    static_cast<GrpCheckLib_Response_Msg&>(*pResponse).m_Header = g_ReplicSendLibraryAnswer;
    return 0;
}

// GrpFileData blocks that reached the scripted link's far end.
std::atomic<int> g_nReplicSendBlocksArrived{0};

int ReplicSendCountBlock(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int)
{
    ++g_nReplicSendBlocksArrived;
    return 0x200;
}

constexpr ApiMessageEntry kReplicSendLibraryRows[] = {
    QV_MESSAGE_ROW(GrpFileData, {{0, API_FLAG_REQ_HEADER}, {2, API_FLAG_REQ_HEADER}}, ApiAccess::kAny,
                   &ReplicSendCountBlock),
    QV_MESSAGE_ROW(KeepAlive, {{0, 0}}, ApiAccess::kAny, &Api_Server_Manager::OnKeepAlive),
    QV_MESSAGE_ROW(GrpCheckLib, {{0, API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER}}, ApiAccess::kAny,
                   &ReplicSendAnswerCheckLib),
};

CApiMessageTable& ReplicSendLibraryTable()
{
    static CApiMessageTable s_Table({kReplicSendLibraryRows});
    return s_Table;
}

// A plain link to a listener of the scripted table (no login).
struct CReplicSendScriptedLink {
    bool Open()
    {
        m_pListener = std::make_unique<CSendGroupListener>(TestRsaKey().m_PrivateKeyDer, nullptr,
                                                           ReplicSendLibraryTable());
        if (!m_pListener->Start())
            return false;
        auto* pSender = new SocketSender(0);
        CApiError error;
        if (!pSender->Connect("127.0.0.1", m_pListener->Port(), &error)) {
            delete pSender;
            return false;
        }
        m_pServerManager = std::make_shared<GroupConnectionApiServerManager>();
        m_pLink = Api_Manager::Create(&ReplicSendLibraryTable(), &ReplicSendLibraryTable(), m_pServerManager,
                                      nullptr, false);
        return GroupManagerHandler().AddConnection(m_pLink, pSender, new CSendReceiveBuffer(pSender, 1024, 1024),
                                                   error);
    }
    ~CReplicSendScriptedLink()
    {
        if (m_pLink)
            m_pLink->Close(true);
        m_pListener.reset();
    }
    std::unique_ptr<CSendGroupListener> m_pListener;
    std::shared_ptr<GroupConnectionApiServerManager> m_pServerManager;
    std::shared_ptr<Api_Manager> m_pLink;
};

// The blocks a cache would post, kept.
class CReplicSendCapture final : public CFileSendCache {
public:
    std::string m_sStream;
    std::vector<GrpFileDataReq> m_Headers;
    std::vector<int> m_Operations;

protected:
    void SendFileData(GrpFileData_Request_Msg* pMessage, int nOperation) override
    {
        m_Headers.push_back(pMessage->m_Header);
        m_Operations.push_back(nOperation);
        m_sStream.append(pMessage->m_Header.m_Data, static_cast<size_t>(pMessage->m_Header.m_nDataLength));
        delete pMessage;
    }
};

// A receiver that holds a matching library file gets the link itself (kind
// 4) with the library bits of the receiver's copy and its library id.
TEST_F(ReplicSend, ALibraryTheReceiverHoldsIsSentAsALinkToTheReceiversCopy)
{
    CReplicSendScriptedLink scripted;
    ASSERT_TRUE(scripted.Open());
    std::shared_ptr<Api_Manager> pLink = scripted.m_pLink;
    auto pConnection = std::make_shared<CGroupConnection>(pLink);
    CApiError error;
    CTestSendHelper helper(pConnection);

    const std::string sLink = ReplicSendStoredBytes(5000, 0, 0x20000, 78).substr(0, 89) + "stub";
    PutFile(Logical(kSourceSet, 14, 1), sLink);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO public_files (pub_id, full_sig, first_sig, file_size) VALUES "
                          "(78, '\\x0102030405060708090a0b0c0d0e0f10', NULL, 5000)"));
    struct {
        int64_t nAccId, nBoxId;
        uint64_t nFlags;
    } const kCases[] = {{0, 0, 0x20000}, {3, 30, 0x40000}, {3, 0, 0x80000}};
    for (const auto& c : kCases) {
        g_ReplicSendLibraryAnswer = {};
        g_ReplicSendLibraryAnswer.m_nPubId = 901;
        g_ReplicSendLibraryAnswer.m_nAccId = c.nAccId;
        g_ReplicSendLibraryAnswer.m_nBoxId = c.nBoxId;
        g_ReplicSendLibraryAnswer.m_nPubStatus = 1;
        CReplicSendCapture cache;
        ASSERT_TRUE(SendLibraryFile(helper, nullptr, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet, kSendApp,
                                    kSendDir, 14, 1, 78, cache, g_sPathManager, error, 0, 0, nullptr, nullptr))
            << error.m_sText;
        ASSERT_FALSE(cache.m_Headers.empty());
        EXPECT_EQ(cache.m_Headers[0].m_nFileType, kReplicKindLibraryLink);
        extendfs::CDataHeader header;
        CApiError decodeError;
        ASSERT_GT(extendfs::DecodeDataHeader(header, reinterpret_cast<const unsigned char*>(cache.m_sStream.data()),
                                             static_cast<unsigned>(cache.m_sStream.size()), decodeError),
                  0);
        EXPECT_EQ(header.fileFlags & extendfs::kFileFlagsLibrary, c.nFlags) << c.nAccId << "/" << c.nBoxId;
        EXPECT_EQ(header.libraryLinkId, 901);
        // Behind the header the link file goes on unchanged.
        EXPECT_EQ(cache.m_sStream.substr(79), sLink.substr(79));
    }
    ASSERT_EQ(helper.m_Counted.size(), 3u);
    EXPECT_EQ(helper.m_Counted[0].nBytes, static_cast<int64_t>(sLink.size()));
    for (const auto& counted : helper.m_Counted)
        EXPECT_NE(counted.nFlags & 0xE0000, 0);
    pConnection.reset();
}

// The healing cache holds each block while the partner holds the link: up
// to the hold limit when no FileQueue comes, until the partner goes on when
// it does.
TEST_F(ReplicSend, AHealingCacheHoldsBlocksWhileThePartnerHoldsTheLink)
{
    CReplicSendScriptedLink scripted;
    ASSERT_TRUE(scripted.Open());
    CFileSendCacheHealing::SetHoldLimit(std::chrono::milliseconds(1500));
    CFileSendCacheHealing cache(scripted.m_pLink);
    EXPECT_TRUE(cache.IsConnected());
    g_nReplicSendBlocksArrived = 0;
    CApiError error;
    auto sendOne = [&] {
        cache.BeginFile(1, 4, 9, 1, 0);
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(cache.AddData("abc", 3, error));
        EXPECT_TRUE(cache.Flush(kGrpFileDataLast, error));
        return std::chrono::steady_clock::now() - tStart;
    };
    cache.SetSendState(0);
    EXPECT_GE(sendOne(), std::chrono::milliseconds(1400));
    std::thread partner([&cache] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cache.SetSendState(1);
    });
    cache.SetSendState(0);
    EXPECT_LT(sendOne(), std::chrono::milliseconds(1200));
    partner.join();
    EXPECT_LT(sendOne(), std::chrono::milliseconds(1000));
    EXPECT_TRUE(ListenerWaitUntil([] { return g_nReplicSendBlocksArrived.load() == 3; }));
    CFileSendCacheHealing::SetHoldLimit(std::chrono::milliseconds(120000));
}


// The delta header and the counts of a captured rebuilt stream (its 8-byte
// info length and, with flag 0x2000, the 16-byte trailer at the end).
extendfs::CDeltaHeader ReplicSendStreamDeltaHeader(const std::string& sStream, bool bTrailer)
{
    extendfs::CDeltaHeader delta;
    const size_t nEnd = sStream.size() - (bTrailer ? 16 : 0);
    uint64_t nInfo = 0;
    for (int i = 0; i < 8; ++i)
        nInfo |= static_cast<uint64_t>(static_cast<unsigned char>(sStream[nEnd - 8 + i])) << (8 * i);
    CApiError error;
    EXPECT_EQ(extendfs::DecodeDeltaHeader(delta,
                                          reinterpret_cast<const unsigned char*>(sStream.data()) + nEnd - 8 - nInfo,
                                          40, 2, error),
              40)
        << error.m_sText;
    return delta;
}

// Rebuilt streams, captured: a generation made only of its base's blocks
// carries no block; a block repeated inside the file travels once; a base
// without blocks makes the send self-contained; a generation's private-file
// values open the stream of every sender before the base prefix (kinds 6 to
// 9); a block of 8,978,432 bytes is taken and one byte more is refused.
TEST_F(ReplicSend, RebuiltStreamsCarryEachNewBlockOnceAndRefuseOversizedBlocks)
{
    auto write = [this](int64_t nFile, const std::vector<Bytes>& generations, size_t nBlock) {
        deltachain::SChainOptions options;
        options.blockSize = nBlock;
        options.ids = {kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir, nFile};
        deltachain::SStoredSet set;
        set.files.push_back({});
        set.files[0].chain = deltachain::BuildChain(generations, options);
        std::string sWhy;
        EXPECT_TRUE(deltachain::WriteSet(set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        return set.files[0].chain;
    };
    const Bytes plain = deltachain::SimilarGenerations(6000, 1, 512, 9)[0];
    Bytes repeated;
    for (int n = 0; n < 4; ++n)
        repeated.insert(repeated.end(), plain.begin(), plain.begin() + 512);
    repeated.insert(repeated.end(), plain.begin() + 512, plain.begin() + 1024);
    const deltachain::SDeltaChain same = write(20, {plain, plain}, 512);
    write(21, {repeated}, 512);
    write(22, {Bytes(), plain}, 512);
    CTestSendHelper helper(nullptr);
    helper.m_bAliveWithoutLink = true;
    CApiError error;
    auto send = [&](int64_t nFile, int64_t nGen, int64_t nBase, int64_t nBaseTime, CReplicSendCapture& cache) {
        error.Clear();
        return SendRebuiltDelta(helper, kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir, nFile, nGen, cache,
                                error, {}, g_sPathManager, nBase, nBaseTime, 0, 0, nullptr, 0);
    };
    {
        CReplicSendCapture cache;
        ASSERT_TRUE(send(20, 2, 1, same.files[0].backupTime, cache)) << error.m_sText;
        EXPECT_EQ(cache.m_Headers[0].m_nFileType, kReplicKindRebuiltDelta);
        const extendfs::CDeltaHeader delta = ReplicSendStreamDeltaHeader(cache.m_sStream, false);
        EXPECT_EQ(delta.secondTableCount, 0);
        EXPECT_EQ(delta.firstTableCount, static_cast<int64_t>(same.files[1].entries.size()));
        EXPECT_EQ(delta.previousId, 1);
        EXPECT_EQ(delta.previousBackupTime, same.files[0].backupTime);
    }
    {
        CReplicSendCapture cache;
        ASSERT_TRUE(send(21, 1, 0, 0, cache)) << error.m_sText;
        EXPECT_EQ(cache.m_Headers[0].m_nFileType, kReplicKindRebuiltWhole);
        const extendfs::CDeltaHeader delta = ReplicSendStreamDeltaHeader(cache.m_sStream, false);
        EXPECT_EQ(delta.firstTableCount, 5);
        EXPECT_EQ(delta.secondTableCount, 2);
    }
    {
        CReplicSendCapture cache;
        ASSERT_TRUE(send(22, 2, 1, 1700000000, cache)) << error.m_sText;
        EXPECT_EQ(cache.m_Headers[0].m_nFileType, kReplicKindRebuiltWhole);
        extendfs::CDataHeader header;
        CApiError decodeError;
        ASSERT_GT(extendfs::DecodeDataHeader(header, reinterpret_cast<const unsigned char*>(cache.m_sStream.data()),
                                             static_cast<unsigned>(cache.m_sStream.size()), decodeError),
                  0);
        EXPECT_EQ(header.fileFlags & extendfs::kFileFlagsDelta, extendfs::kFileFlagMasterDelta);
        const extendfs::CDeltaHeader delta = ReplicSendStreamDeltaHeader(cache.m_sStream, false);
        EXPECT_EQ(delta.previousId, 0);
        EXPECT_EQ(delta.previousBackupTime, 0);
    }
    // With the generation's private-file values: they open the stream,
    // before the base prefix.
    ReplicPrivateFileMap table;
    std::memset(table[2].FullSig, 0x41, 16);
    std::memset(table[2].FirstSig, 0x42, 16);
    const std::string sValues = std::string(16, '\x41') + std::string(16, '\x42');
    std::string sPrefix(8, '\0');
    const auto nBaseTime = static_cast<uint32_t>(same.files[0].backupTime);
    sPrefix[0] = 1;
    for (int i = 0; i < 4; ++i)
        sPrefix[4 + i] = static_cast<char>((nBaseTime >> (8 * i)) & 0xFF);
    struct {
        bool bRebuilt;
        int64_t nBase;
        int64_t nKind;
    } const kTableCases[] = {{false, 0, kReplicKindStoredTable}, {false, 1, kReplicKindStoredDeltaTable},
                             {true, 0, kReplicKindRebuiltWholeTable}, {true, 1, kReplicKindRebuiltDeltaTable}};
    for (const auto& c : kTableCases) {
        CReplicSendCapture cache;
        const int64_t nBaseTime64 = c.nBase != 0 ? same.files[0].backupTime : 0;
        const bool bOk = c.bRebuilt
                             ? SendRebuiltDelta(helper, kSendAcc, kSendBox, kSourceSet, kSendApp, kSendDir, 20, 2,
                                                cache, error, table, g_sPathManager, c.nBase, nBaseTime64, 0, 0,
                                                nullptr, 0)
                             : SendStoredFile(helper, nullptr, m_Buffer.data(), kSendAcc, kSendBox, kSourceSet,
                                              kSendApp, kSendDir, 20, 2, cache, error, table, g_sPathManager, 0, 0,
                                              nullptr, 0, c.nBase, nBaseTime64);
        ASSERT_TRUE(bOk) << c.nKind << ": " << error.m_sText;
        EXPECT_EQ(cache.m_Headers[0].m_nFileType, c.nKind);
        EXPECT_EQ(cache.m_sStream.substr(0, 32), sValues) << c.nKind;
        if (c.nBase != 0) {
            EXPECT_EQ(cache.m_sStream.substr(32, 8), sPrefix) << c.nKind;
        }
    }
    const auto nLargest = static_cast<size_t>(kReplicMaxDeltaBlock);
    write(23, {Bytes(nLargest, 0x5a)}, nLargest);
    write(24, {Bytes(nLargest + 1, 0x5b)}, nLargest + 1);
    {
        CReplicSendCapture cache;
        EXPECT_TRUE(send(23, 1, 0, 0, cache)) << error.m_sText;
    }
    {
        CReplicSendCapture cache;
        EXPECT_FALSE(send(24, 1, 0, 0, cache));
        EXPECT_EQ(error.m_nNumber, CTranslatedLocalizedString("QVERR_INVALID_DELTA_BLOCK_SIZE").m_nNumber)
            << error.m_sText;
        // Nothing of the file had gone out, so nothing is given up.
        EXPECT_TRUE(cache.m_Operations.empty());
    }
}

// The senders' question whether the partner holds a file's base
// (GrpCheckFile) to a member that keeps the link up and never answers it:
// given up at the session call limit with the link closed, so the send goes
// on as after a lost partner instead of waiting for ever.
TEST_F(ReplicSend, ABaseQuestionNeverAnsweredEndsAtTheSessionLimitWithTheLinkClosed)
{
    CFreezingGroupMember member;
    member.FreezeAt(4432);
    member.AnswerListVersion(Settings().GetLong(configid::kServerGroupLoginId));
    ASSERT_TRUE(member.Start());
    m_Settings.SetLong(configid::kGroupPort, member.Port());
    std::shared_ptr<CGroupConnection> handle;
    CApiError error;
    ASSERT_TRUE(GroupConnectionPool().GetConnection(1, handle, error, false)) << error.m_sText;
    CTestSendHelper helper(handle);
    SetGroupSessionCallTimeoutMs(300);
    std::future<bool> asked =
        std::async(std::launch::async, [&helper] { return CheckFileAtPeer(helper, kSendApp, kSendDir, 20, 1, 0); });
    const bool bEnded = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!bEnded)
        member.Stop();
    EXPECT_TRUE(bEnded);
    EXPECT_FALSE(asked.get());
    EXPECT_EQ(member.Frozen(), 1);
    EXPECT_FALSE(handle->IsConnected());
    SetGroupSessionCallTimeoutMs(0);
    GroupConnectionPool().Clear();
}

}  // namespace replicsend_pg

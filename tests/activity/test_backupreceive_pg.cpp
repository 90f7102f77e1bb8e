// The files and directories a backup session receives (BackupFileW), served
// on a session over one storage location in a temporary directory, with the
// resume and deletion rows in the test database: whole small files into the
// directory's file store, files through a writer, the resume of an upload,
// refused requests, directories, and the generation a new one replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "common/backupfilerequest.h"
#include "common/clientstream.h"
#include "common/keynumber.h"
#include "common/pgstoragefixture.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvdelta/clientdatafile.h"
#include "system/stores/direntrycache.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/zekstub.h"

namespace {

constexpr int64_t kRecvSyncTime = 1700000000;
constexpr int64_t kRecvAccount = 1;
constexpr int64_t kRecvClient = 20;
constexpr int64_t kRecvSet = 7;
constexpr int64_t kRecvApp = 3;
constexpr int64_t kRecvDir = 4;
constexpr int64_t kRecvStatus = 40;
constexpr uint32_t kLast = 0x80000000u;
constexpr int64_t kRemovedBit = 0x8000;

// One BackupFileW request of the test's file (ids of kRecvApp, kRecvDir).
struct FileRequest : SBackupFileRequest {
    FileRequest()
    {
        nStatus = kRecvStatus;
        nApp = kRecvApp;
        nDir = kRecvDir;
        nFileId = 10;
        nGeneration = 2;
    }
};

struct Answer {
    bool bSent = false;
    CApiError error;
    int64_t nStatus = 0;
};

class BackupReceiveTest : public CPgStorageTest {
protected:
    BackupReceiveTest() : CPgStorageTest("qvbackupreceive_") {}

    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("loc1/" + SetFolder()));
        // The client sends its directory before the directory's files.
        std::filesystem::create_directories(Physical(Logical(kRecvApp, kRecvDir)));
        // Rows of the test's own.
        ShadowTable("resume_files");
        ShadowTable("file_delete_logs");
    }
    void TearDown() override
    {
        m_pSession.reset();
        CPgStorageTest::TearDown();
    }

    // The first column of each row, one a line.
    std::string Query(const std::string& sSQL) { return Rows(sSQL, 1); }

    static std::string SetFolder()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kRecvAccount, kRecvClient, kRecvSet);
        return s;
    }
    static std::string Logical(int64_t nApp, int64_t nDir, int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kRecvAccount, kRecvClient, kRecvSet, nApp, nDir, nFile, nGeneration);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    std::string StoredFile(int64_t nFile, int64_t nGeneration) const
    {
        return Physical(Logical(kRecvApp, kRecvDir, nFile, nGeneration));
    }
    bool Stored(int64_t nFile, int64_t nGeneration) const
    {
        return std::filesystem::exists(StoredFile(nFile, nGeneration));
    }
    void PutStored(int64_t nFile, int64_t nGeneration, const std::string& sBytes)
    {
        const std::string sPath = StoredFile(nFile, nGeneration);
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << sBytes;
    }
    // The generation's entry in the directory's file store ("" when none).
    std::string StoreEntry(int64_t nFile, int64_t nGeneration)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (!store.Open(kRecvAccount, kRecvClient, kRecvSet, kRecvApp, kRecvDir, error, CFileStore::MODE_READ) ||
            !store.IsOpen())
            return "";
        std::vector<char> data(stores::kMaxDataLength);
        const int32_t n = store.ReadEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration),
                                          data.data(), error);
        return n < 0 ? "" : std::string(data.data(), static_cast<size_t>(n));
    }
    size_t TempFiles() const
    {
        const std::string sTmp = Path("loc1/tmp");
        if (!std::filesystem::exists(sTmp))
            return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(sTmp),
                                                 std::filesystem::directory_iterator()));
    }

    CBackupActivity& Session(int32_t nSetType = 5)
    {
        if (!m_pSession) {
            BackupSessionStart start;
            start.sSetName = "Documents";
            start.nSetNumber = kRecvSet;
            start.nSyncTime = kRecvSyncTime;
            start.nSetType = nSetType;
            BackupSessionClient client;
            client.nAccountId = kRecvAccount;
            client.nClientId = kRecvClient;
            client.sClientNumber = "100000000020";
            m_pSession = std::make_unique<CBackupActivity>(start, client);
        }
        return *m_pSession;
    }
    Answer Send(int nOperation, const FileRequest& request)
    {
        std::unique_ptr<BackupFileW_Request_Msg> pRequest = request.Make();
        BackupFileW_Response_Msg response;
        response.m_nStatus = pRequest->m_nStatus;
        Answer answer;
        answer.bSent = Session().OnBackupFileW(pRequest.get(), &response, nOperation, m_Dirs);
        answer.error = response.m_Error;
        answer.nStatus = response.m_nStatus;
        return answer;
    }
    // A whole file in one request (operation 2, last part).
    FileRequest WholeFile(const std::string& sData, int64_t nGeneration, int64_t nReplaced = 0) const
    {
        FileRequest r;
        r.nGeneration = nGeneration;
        r.nReplaced = nReplaced;
        r.nFlags = kLast;
        r.dSize = static_cast<double>(sData.size());
        r.blocks = {ClientStream(sData)};
        r.dTransmitted = static_cast<double>(r.blocks[0].size());
        return r;
    }
    // Sends the data's stream as operation 2 (its first block), 0 (the
    // middle ones) and 5 (the last one); the answer of operation 5.
    Answer SendInParts(const std::string& sData, int64_t nGeneration, int64_t nReplaced = 0,
                       double dTransmittedDelta = 0)
    {
        const std::string sStream = ClientStream(sData);
        const std::vector<std::string> blocks = ClientStreamBlocks(sStream);
        EXPECT_GE(blocks.size(), 3u);
        FileRequest r;
        r.nGeneration = nGeneration;
        r.nReplaced = nReplaced;
        r.dSize = static_cast<double>(sData.size());
        r.blocks = {blocks.front()};
        const Answer first = Send(2, r);
        EXPECT_FALSE(first.bSent);
        r.blocks.assign(blocks.begin() + 1, blocks.end() - 1);
        EXPECT_FALSE(Send(0, r).bSent);
        r.nFlags = kLast;
        r.blocks = {blocks.back()};
        r.dTransmitted = static_cast<double>(sStream.size()) + dTransmittedDelta;
        return Send(5, r);
    }

    std::unique_ptr<CBackupActivity> m_pSession;
    CBackupActivity::DirectoryRun m_Dirs;
};

std::string Data(size_t nBytes, char cSeed)
{
    std::string s(nBytes, '\0');
    for (size_t n = 0; n < nBytes; ++n)
        s[n] = static_cast<char>(cSeed + n * 7 + n / 251);
    return s;
}

}  // namespace

// Operation 2: a whole plain file goes into the directory's file store,
// except in a set of type 3 or with a library flag, where it becomes a
// stored file of its own; both read back as sent.
TEST_F(BackupReceiveTest, AWholeFileGoesToTheFileStoreUnlessTheSetOrItsFlagsKeepItOut)
{
    struct Case {
        const char* pszName;
        int32_t nSetType;
        uint32_t nExtraFlags;
        bool bInStore;
    } const cases[] = {
        {"plain file", 5, 0, true},
        {"set of type 3", 3, 0, false},
        {"library file", 5, 0x10000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pSession.reset();
        Session(c.nSetType);
        const std::string sData = Data(300, 'a');
        FileRequest r = WholeFile(sData, 2);
        r.nFlags |= c.nExtraFlags;
        const Answer answer = Send(2, r);
        EXPECT_TRUE(answer.bSent);
        EXPECT_EQ(answer.error.m_nNumber, 0) << answer.error.m_sText;
        EXPECT_EQ(answer.nStatus, kRecvStatus);
        EXPECT_TRUE(StoreEntry(10, 2) == (c.bInStore ? r.blocks[0] : std::string()));
        EXPECT_EQ(Stored(10, 2), !c.bInStore);
        // A library file's last 16 bytes are its trailer, not stored.
        const size_t nTrailer = c.nExtraFlags != 0 ? 16 : 0;
        if (!c.bInStore) {
            EXPECT_TRUE(ReadFile(StoredFile(10, 2)) == r.blocks[0].substr(0, r.blocks[0].size() - nTrailer));
        }
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry = Session().DirectoryEntry(kRecvApp, kRecvDir);
        ASSERT_NE(pEntry, nullptr);
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            EXPECT_EQ(pEntry->m_Pairs.count({10, 2}), 1u);
        }
        EXPECT_EQ(Session().m_nFiles, 1);
        m_pSession.reset();
        std::filesystem::remove_all(Physical(Logical(kRecvApp, kRecvDir)));
        std::filesystem::create_directories(Physical(Logical(kRecvApp, kRecvDir)));
    }
}

// A file in parts (operations 2, 0, 5) is committed as sent and its header
// reads back through the stored-file reader; its writer is kept for the
// next file.
TEST_F(BackupReceiveTest, AFileInPartsIsStoredAsSent)
{
    const std::string sData = Data(3 * kMaxFileBlock + 100, 'q');
    const std::string sStream = ClientStream(sData);
    const Answer answer = SendInParts(sData, 2);
    EXPECT_TRUE(answer.bSent);
    EXPECT_EQ(answer.error.m_nNumber, 0) << answer.error.m_sText;
    EXPECT_TRUE(ReadFile(StoredFile(10, 2)) == sStream);
    extendfs::CDataHeader header;
    std::string sName;
    CApiError error;
    ASSERT_TRUE(ReadStoredFileName(StoredFile(10, 2), header, sName, error, nullptr)) << error.m_sText;
    EXPECT_EQ(sName, "notes.txt");
    EXPECT_EQ(header.fileSize, 3u * kMaxFileBlock + 100);
    EXPECT_EQ(StoreEntry(10, 2), "");
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_GE(Session().m_dTransmitSize, static_cast<double>(sStream.size()));
    // The finished writer is the one the next file gets.
    CClientDataFile* pNext = Session().GetDataFile(11, kRecvStatus);
    EXPECT_EQ(pNext->GetReceived(), 0);
    EXPECT_EQ(pNext->GetWritten(), 0);
}

// Requests that are refused: what the client is told and what stays.
TEST_F(BackupReceiveTest, RefusedRequestsStoreNothing)
{
    struct Case {
        const char* pszName;
        int nOperation;
        FileRequest request;
        const char* pszKey;
        bool bSent;
    };
    FileRequest twoBlocks = WholeFile(Data(100, 'z'), 2);
    twoBlocks.blocks.push_back("more");
    FileRequest twoBlocksNotLast = twoBlocks;
    twoBlocksNotLast.nFlags = 0;
    FileRequest noGeneration = WholeFile(Data(100, 'z'), 0);
    FileRequest noFile = WholeFile(Data(100, 'z'), 2);
    noFile.nFileId = -1;
    FileRequest noDirectory;
    noDirectory.nDir = 0;
    noDirectory.sName = "App\\Dir";
    FileRequest noApplication;
    noApplication.nApp = -2;
    FileRequest unknown = WholeFile(Data(100, 'z'), 2);
    FileRequest noCount = WholeFile(Data(100, 'z'), 2);
    noCount.dTransmitted = std::numeric_limits<double>::quiet_NaN();
    noCount.dSize = -std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"two blocks, last part", 2, twoBlocks, "QVERR_MISSING_PARAMETER", true},
        {"two blocks, not the last part", 2, twoBlocksNotLast, "QVERR_MISSING_PARAMETER", false},
        {"generation 0", 2, noGeneration, "QVERR_INVALID_DIR_LOCATION", true},
        {"negative file id", 5, noFile, "QVERR_INVALID_DIR_LOCATION", true},
        {"directory 0", 3, noDirectory, "QVERR_INVALID_DIR_LOCATION", false},
        {"negative application", 3, noApplication, "QVERR_INVALID_DIR_LOCATION", false},
        {"operation 7", 7, unknown, "QVERR_OPERATION_UNKNOWN", true},
        {"no transmitted count", 5, noCount, "RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Answer answer = Send(c.nOperation, c.request);
        EXPECT_EQ(answer.bSent, c.bSent);
        EXPECT_TRUE(HasKey(answer.error, c.pszKey)) << answer.error.m_sText;
        EXPECT_EQ(StoreEntry(c.request.nFileId, c.request.nGeneration), "");
        EXPECT_FALSE(Stored(c.request.nFileId, c.request.nGeneration));
    }
    EXPECT_FALSE(std::filesystem::exists(Physical(Logical(kRecvApp, 0)) + "/0"));
    EXPECT_EQ(Session().m_nFiles, 0);
}

// Operation 5 whose transmitted count is one byte off: the file is given up
// (no stored file, no temporary file) and the client is told both counts.
TEST_F(BackupReceiveTest, ATransmittedCountOffByOneAbandonsTheFile)
{
    const std::string sData = Data(2 * kMaxFileBlock + 5, 'm');
    const size_t nStream = ClientStream(sData).size();
    const Answer answer = SendInParts(sData, 2, 0, 1);
    EXPECT_TRUE(answer.bSent);
    ASSERT_TRUE(HasKey(answer.error, "RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR")) << answer.error.m_sText;
    // Both counts, transmitted first (the text groups their digits).
    std::string sDigits = answer.error.m_sText;
    sDigits.erase(std::remove(sDigits.begin(), sDigits.end(), ','), sDigits.end());
    const std::string sCounts = "(" + std::to_string(nStream + 1) + " != " + std::to_string(nStream) + ")";
    EXPECT_NE(sDigits.find(sCounts), std::string::npos) << answer.error.m_sText;
    EXPECT_NE(answer.error.m_sText.find(Logical(kRecvApp, kRecvDir, 10, 2)), std::string::npos);
    EXPECT_FALSE(Stored(10, 2));
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_EQ(Session().m_nFiles, 0);
}

// Operation 4 for a file never opened: a fresh writer is given up and kept
// for reuse; the client gets an answer without error.
TEST_F(BackupReceiveTest, AbandoningAFileNeverOpenedAnswersAndRecyclesTheWriter)
{
    FileRequest r;
    r.nFileId = 33;
    const Answer answer = Send(4, r);
    EXPECT_TRUE(answer.bSent);
    EXPECT_EQ(answer.error.m_nNumber, 0) << answer.error.m_sText;
    // The table no longer holds the key: another file gets the same writer.
    CClientDataFile* pAgain = Session().GetDataFile(33, kRecvStatus);
    CClientDataFile* pOther = Session().GetDataFile(34, kRecvStatus);
    EXPECT_NE(pAgain, pOther);
    EXPECT_EQ(TempFiles(), 0u);
}

// An upload the session dropped after more than the resumable minimum is
// continued by a later session (option bit 2 reopens the writer on what was
// kept) and the stored file is the whole stream.
TEST_F(BackupReceiveTest, AResumedUploadIsStoredAsSent)
{
    const std::string sData = Data(CClientDataFile::kResumableMinimum + 3 * kMaxFileBlock, 'r');
    const std::string sStream = ClientStream(sData);
    const std::vector<std::string> blocks = ClientStreamBlocks(sStream);
    const size_t nKept = blocks.size() - 2;   // blocks sent before the drop
    FileRequest r;
    r.nGeneration = 2;
    r.nOptions = CClientDataFile::kOpenResumable;
    r.dSize = static_cast<double>(sData.size());
    r.blocks = {blocks.front()};
    EXPECT_FALSE(Send(2, r).bSent);
    r.blocks.assign(blocks.begin() + 1, blocks.begin() + static_cast<long>(nKept));
    EXPECT_FALSE(Send(0, r).bSent);
    // The connection went: the session's writers go with it.
    Session().FreeDataFiles();
    m_pSession.reset();
    ASSERT_EQ(Query("SELECT count(*) FROM resume_files"), "1\n");
    ASSERT_FALSE(Stored(10, 2));

    r.nOptions = 2;
    r.blocks = {blocks[nKept]};
    const Answer first = Send(2, r);
    EXPECT_FALSE(first.bSent);
    EXPECT_EQ(first.error.m_nNumber, 0) << first.error.m_sText;
    r.nOptions = 0;
    r.nFlags = kLast;
    r.blocks = {blocks.back()};
    r.dTransmitted = static_cast<double>(sStream.size());
    const Answer last = Send(5, r);
    EXPECT_TRUE(last.bSent);
    EXPECT_EQ(last.error.m_nNumber, 0) << last.error.m_sText;
    EXPECT_TRUE(ReadFile(StoredFile(10, 2)) == sStream);
    EXPECT_EQ(Query("SELECT count(*) FROM resume_files"), "0\n");
    EXPECT_EQ(TempFiles(), 0u);
}

// Directories: the first request of a directory makes it and writes its
// description and its application's; a second one for the same directory
// changes nothing; a name without a backslash names the application whole.
TEST_F(BackupReceiveTest, DirectoryRequestsDescribeTheDirectoryAndItsApplicationOnce)
{
    auto load = [](int64_t nApp, int64_t nDir) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(Logical(nApp, nDir), error)) << error.m_sText;
        return desc;
    };
    // The directory is new.
    std::filesystem::remove_all(Physical(Logical(kRecvApp, 0)));
    FileRequest r;
    r.nFlags = 0x11;
    r.sName = "Mail\\Inbox";
    EXPECT_FALSE(Send(3, r).bSent);
    EXPECT_TRUE(std::filesystem::is_directory(Physical(Logical(kRecvApp, kRecvDir))));
    CDirDesc dir = load(kRecvApp, kRecvDir);
    EXPECT_EQ(dir.text1, "Mail\\Inbox");
    EXPECT_EQ(dir.flags, 0x11u);
    EXPECT_EQ(dir.syncTime, kRecvSyncTime);
    EXPECT_EQ(load(kRecvApp, 0).text1, "Mail");
    EXPECT_EQ(m_Dirs.nLastDirectoryId, kRecvDir);
    EXPECT_EQ(m_Dirs.nLastApplicationId, kRecvApp);
    // The directory made now has its (empty) id-cache entry of this backup.
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry = Session().DirEntries().Get(kRecvApp, kRecvDir, kRecvSyncTime);
    ASSERT_NE(pEntry, nullptr);

    r.sName = "Mail\\Renamed";
    const Answer again = Send(3, r);
    EXPECT_FALSE(again.bSent);
    EXPECT_EQ(again.error.m_nNumber, 0) << again.error.m_sText;
    EXPECT_EQ(load(kRecvApp, kRecvDir).text1, "Mail\\Inbox");
    EXPECT_EQ(load(kRecvApp, 0).text1, "Mail");

    FileRequest plain;
    plain.nApp = kRecvApp + 1;
    plain.nDir = 9;
    plain.sName = "Desktop";
    EXPECT_EQ(Send(3, plain).error.m_nNumber, 0);
    EXPECT_EQ(load(kRecvApp + 1, 9).text1, "Desktop");
    EXPECT_EQ(load(kRecvApp + 1, 0).text1, "Desktop");
    EXPECT_EQ(m_Dirs.nLastApplicationId, kRecvApp + 1);
}

// A directory that existed before the session keeps the id-cache record
// that held for it (stamped with its description's time): restamped with
// this backup's time, it still holds the earlier generations beside the one
// received now.
TEST_F(BackupReceiveTest, AnExistingDirectoryKeepsItsEarlierGenerationsInTheIdCache)
{
    using Pairs = std::set<CBackupIDCacheDirEntry::Pair>;
    constexpr int64_t kEarlier = kRecvSyncTime - 86400;
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "Mail\\Inbox";
        desc.syncTime = kEarlier;
        CApiError error;
        ASSERT_TRUE(desc.Save(Logical(kRecvApp, kRecvDir), error)) << error.m_sText;
        CBackupIDCache cache(kRecvAccount, kRecvClient, kRecvSet, CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        ASSERT_TRUE(cache.Load(error)) << error.m_sText;
        auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        pEntry->m_nBackupTime = kEarlier;
        pEntry->AddEntry(10, 3);
        pEntry->AddEntry(12, 1);
        ASSERT_TRUE(cache.Save(kRecvApp, kRecvDir, pEntry, error)) << error.m_sText;
        cache.Reset(true);
    }
    PutStored(10, 3, ClientStream(Data(50, 'o')));
    FileRequest dir;
    dir.sName = "Mail\\Inbox";
    EXPECT_EQ(Send(3, dir).error.m_nNumber, 0);
    FileRequest file = WholeFile(Data(80, 'n'), 1);
    file.nFileId = 11;
    const Answer answer = Send(2, file);
    EXPECT_EQ(answer.error.m_nNumber, 0) << answer.error.m_sText;
    m_pSession.reset();   // the session's end writes its entries back

    CSimpleErrorHolder holder;
    DirEntryCache reader(&holder, kRecvAccount, kRecvClient, kRecvSet, CBackupIDCache::MODE_READ, 2, &g_sPathManager);
    std::shared_ptr<CBackupIDCacheDirEntry> pStored = reader.Get(kRecvApp, kRecvDir, kRecvSyncTime);
    ASSERT_NE(pStored, nullptr);
    std::lock_guard<std::mutex> lock(pStored->m_mux);
    EXPECT_EQ(pStored->m_Pairs, (Pairs{{10, 3}, {11, 1}, {12, 1}}));
}

// The generation a new one replaces goes only once the new one is in place:
// a stored one is deleted (and logged), one stored nowhere is marked deleted
// in the archive stub; either way the answer carries 0x8000.  A new file
// that fails keeps the old generation, and so does a failed delete.
TEST_F(BackupReceiveTest, TheReplacedGenerationGoesAfterTheNewOneIsStored)
{
    struct Case {
        const char* pszName;
        int32_t nSetType;
        bool bOldStored;
    } const cases[] = {
        {"small file, old one stored", 5, true},
        {"small file, old one in the stub only", 5, false},
        {"own file, old one stored", 3, true},
        {"own file, old one in the stub only", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pSession.reset();
        Session(c.nSetType);
        std::filesystem::remove_all(Physical(Logical(kRecvApp, kRecvDir)));
        std::filesystem::create_directories(Physical(Logical(kRecvApp, kRecvDir)));
        Exec("DELETE FROM file_delete_logs");
        const std::string sOld = ClientStream(Data(50, 'o'));
        if (c.bOldStored)
            PutStored(10, 3, sOld);
        {
            // The stub holds a record of the old generation and one of another.
            CZekStub stub(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(stub.Open(kRecvAccount, kRecvClient, kRecvSet, kRecvApp, kRecvDir, error, 0, 1600000000,
                                  extendfs::g_DefaultScanModeInfo))
                << error.m_sText;
            ZekStubRecord record;
            record.sName = "notes.txt";
            record.nBackupTime = 1600000000;
            ASSERT_TRUE(stub.Append(10, 3, record, error)) << error.m_sText;
            ASSERT_TRUE(stub.Append(11, 1, record, error)) << error.m_sText;
        }
        const Answer answer = Send(2, WholeFile(Data(80, 'n'), 4, 3));
        EXPECT_TRUE(answer.bSent);
        EXPECT_EQ(answer.error.m_nNumber, 0) << answer.error.m_sText;
        EXPECT_EQ(answer.nStatus, kRecvStatus | kRemovedBit);
        EXPECT_TRUE(Stored(10, 4) || !StoreEntry(10, 4).empty());
        EXPECT_FALSE(Stored(10, 3));
        // The log names the deleted generation by the name its header stores.
        EXPECT_EQ(Query("SELECT file_name FROM file_delete_logs"), c.bOldStored ? "notes.txt\n" : "");
        m_pSession.reset();   // lets go of the cached stub
        CZekStub stub(&g_sPathManager);
        CApiError error;
        ASSERT_TRUE(stub.OpenExisting(kRecvAccount, kRecvClient, kRecvSet, kRecvApp, kRecvDir, error, 0, 0,
                                      extendfs::g_DefaultScanModeInfo, false))
            << error.m_sText;
        std::vector<CZekStub::Key> keys;
        stub.ListKeys(keys);
        EXPECT_EQ(keys, (c.bOldStored ? std::vector<CZekStub::Key>{{10, 3}, {11, 1}}
                                      : std::vector<CZekStub::Key>{{11, 1}}));
        EXPECT_EQ(stub.ReadPushTime(kRecvAccount, kRecvClient, kRecvSet, kRecvApp, kRecvDir, 0,
                                    extendfs::g_DefaultScanModeInfo),
                  1600000000u);
    }
}

TEST_F(BackupReceiveTest, AFailedNewFileOrAFailedDeleteKeepsTheReplacedGeneration)
{
    Session(3);
    const std::string sOld = ClientStream(Data(50, 'o'));
    PutStored(10, 3, sOld);
    // The new file does not add up: nothing is replaced.
    const Answer failed = SendInParts(Data(2 * kMaxFileBlock + 9, 'x'), 4, 3, -1);
    EXPECT_TRUE(HasKey(failed.error, "RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR")) << failed.error.m_sText;
    EXPECT_EQ(failed.nStatus, kRecvStatus);
    EXPECT_TRUE(ReadFile(StoredFile(10, 3)) == sOld);
    EXPECT_FALSE(Stored(10, 4));
    // The new file's commit is refused (a delta naming no previous
    // generation): nothing is replaced.
    FileRequest delta = WholeFile(Data(80, 'd'), 4, 3);
    delta.blocks = {StoredHeaderBytes(23, 0x4000, 80, "notes.txt") + Data(80, 'd')};
    const Answer refused = Send(2, delta);
    EXPECT_TRUE(refused.bSent);
    EXPECT_TRUE(HasKey(refused.error, "QVERR_DELTA_WITHOUT_PREVIOUS")) << refused.error.m_sText;
    EXPECT_EQ(refused.nStatus, kRecvStatus);
    EXPECT_TRUE(ReadFile(StoredFile(10, 3)) == sOld);
    EXPECT_FALSE(Stored(10, 4));
    EXPECT_EQ(TempFiles(), 0u);

    // The old generation cannot be deleted (a directory stands at its path):
    // the new one is stored all the same, and the old one stays.
    std::filesystem::create_directories(StoredFile(12, 3));
    FileRequest r = WholeFile(Data(80, 'n'), 4, 3);
    r.nFileId = 12;
    const Answer kept = Send(2, r);
    EXPECT_TRUE(kept.bSent);
    EXPECT_EQ(kept.error.m_nNumber, 0) << kept.error.m_sText;
    EXPECT_EQ(kept.nStatus, kRecvStatus);
    EXPECT_TRUE(Stored(12, 4));
    EXPECT_TRUE(std::filesystem::is_directory(StoredFile(12, 3)));
    EXPECT_EQ(Query("SELECT count(*) FROM file_delete_logs"), "0\n");
}

// The directories that received delta generations reach the set's change
// log, once each, next to the session's own list.
TEST_F(BackupReceiveTest, DirectoriesWithNewDeltaGenerationsAreLoggedOnceForTheSet)
{
    Exec("CREATE TEMP TABLE deltachain_change_log (LIKE public.deltachain_change_log INCLUDING ALL)");
    Exec("INSERT INTO deltachain_change_log VALUES (1, 20, 8, 3, 4)");  // another set's
    IBackupSessionBookkeeping& book = Session();
    book.LogDeltaChainChange(kRecvApp, kRecvDir);
    book.LogDeltaChainChange(kRecvApp, kRecvDir);
    book.LogDeltaChainChange(kRecvApp, kRecvDir + 1);
    EXPECT_EQ(Query("SELECT string_agg(account_id || ' ' || box_id || ' ' || set_id || ' ' || appl_id || ' ' || "
                    "dir_id, ', ' ORDER BY dir_id) FROM deltachain_change_log WHERE set_id = 7"),
              "1 20 7 3 4, 1 20 7 3 5\n");
    EXPECT_EQ(m_pSession->ChangedChains().size(), 2u);
}

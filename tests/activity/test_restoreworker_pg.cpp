// The restore session's workers against stored files on one storage
// location in a temporary directory: the BackupFileW messages they post
// (operations, flags, block counters, byte counts, the data) recorded by a
// file queue of the test's, for files around the block size, a resume, the
// metadata output type, the directory's file store, the failures a file can
// meet, a stop or Complete in the middle of a file, and the order several
// workers keep for the last file of a directory, and a delta generation
// rebuilt from its chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "activity/restore/restoreactivity.h"
#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/pgstoragefixture.h"
#include "common/storedfile.h"
#include "common/testchannel.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/filestore.h"

namespace {

constexpr int64_t kWorkAccount = 1;
constexpr int64_t kWorkClient = 21;
constexpr int64_t kWorkSet = 5;
constexpr int64_t kWorkApp = 2;
constexpr int64_t kWorkDir = 30;
constexpr int kWorkBlock = 32800;
// The re-encoded data header that starts every client stream.
constexpr size_t kStreamHeader = 79;

constexpr int64_t kStartFlag = 0x800000;
constexpr int64_t kLastItemFlag = 0x40000000;
constexpr int64_t kLastBlockFlag = 0x80000000;

// One posted message as the client would get it.
struct PostedMessage {
    BackupFileWReq header;
    std::string data;
    int nOperation = -1;
    bool bAccepted = true;
};

// The client's file queue: keeps a copy of every message with its
// operation; a hook sees each message before it is kept.
class RecordingFileQueue final : public IClientFileQueue {
public:
    bool QueueFileRequest(const Abstract_Api_Structure& message, int nOperation) override
    {
        const auto* pMessage = dynamic_cast<const BackupFileW_Request_Msg*>(&message);
        EXPECT_NE(pMessage, nullptr);
        if (pMessage == nullptr)
            return false;
        PostedMessage posted;
        posted.header = pMessage->m_Header;
        posted.nOperation = nOperation;
        EXPECT_EQ(pMessage->m_Items.size(), 1u);
        if (pMessage->m_Items.size() == 1)
            posted.data.assign(pMessage->m_Items.front().m_Data,
                               static_cast<size_t>(pMessage->m_Items.front().m_nDataLength));
        std::function<bool(const PostedMessage&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            hook = m_Hook;
        }
        posted.bAccepted = !hook || hook(posted);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Posted.push_back(posted);
        }
        m_Cond.notify_all();
        return posted.bAccepted;
    }
    bool IsClientConnected() override { return true; }
    void CloseClientConnection() override {}
    // The restore workers only post.
    void CallFileRequest(Abstract_Api_Structure&, Abstract_Api_Structure& response, int) override
    {
        ADD_FAILURE() << "a restore worker waited for an answer";
        response.m_Error.SetError(-1, "not expected", 0x301);
    }

    // The hook's answer is the queue's: false as for a connection that is down.
    void SetHook(std::function<bool(const PostedMessage&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hook = std::move(hook);
    }
    std::vector<PostedMessage> Posted()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Posted;
    }
    bool WaitForCount(size_t nCount)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(30), [&] { return m_Posted.size() >= nCount; });
    }
    // Waits until nFiles files have ended (their last block, or an error report).
    bool WaitForEndedFiles(size_t nFiles)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::seconds(30), [&] {
            size_t nEnded = 0;
            for (const PostedMessage& m : m_Posted)
                if (m.nOperation == 4 || (m.header.m_nFlagWord & 0x80000000) != 0)
                    ++nEnded;
            return nEnded >= nFiles;
        });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<PostedMessage> m_Posted;
    std::function<bool(const PostedMessage&)> m_Hook;
};

// Deterministic contents.
std::string Fill(size_t nBytes, unsigned nSeed)
{
    std::string s(nBytes, '\0');
    uint32_t x = nSeed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// A stored generation: header (version 23, 79 bytes), name, no ACL, data.
std::string StoredFile(const std::string& sData, const std::string& sName, uint32_t nFlags = 0)
{
    return StoredHeaderBytes(23, nFlags, sData.size(), sName) + sData;
}

class RestoreWorkerTest : public CPgStorageTest {
protected:
    RestoreWorkerTest() : CPgStorageTest("qvrestoreworker_") {}

    void TearDown() override
    {
        EndSession();
        CPgStorageTest::TearDown();
    }

    void EndSession()
    {
        m_pActivity.reset();
        if (m_pConnection)
            m_pConnection->Close(true);
        m_pConnection.reset();
        m_pQueue.reset();
    }

    // The session: nThreads workers in all, the request's flags.
    CRestoreActivity& Start(int64_t nThreads = 1, uint32_t nRequestFlags = 0)
    {
        RestoreSessionStart start;
        start.nRequestFlags = nRequestFlags;
        start.sDescription = "restore worker test";
        start.nAccountId = kWorkAccount;
        start.nClientId = kWorkClient;
        start.nSetId = kWorkSet;
        start.nThreadCount = nThreads;
        start.sClientNumber = "worker-client";
        m_pChannel = new CTestChannel();
        m_pConnection = std::make_shared<Api_Manager>(0, false);
        m_pConnection->Attach(std::make_shared<XDRArchive>(m_pChannel, 1024, 1024), nullptr);
        m_pQueue = std::make_shared<RecordingFileQueue>();
        m_pActivity = std::make_shared<CRestoreActivity>(start, m_pConnection, m_pQueue);
        return *m_pActivity;
    }

    std::string Logical(int64_t nFile, int64_t nGeneration, int64_t nDir = kWorkDir)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kWorkAccount, kWorkClient, kWorkSet, kWorkApp, nDir, nFile, nGeneration);
        return s;
    }
    void Store(int64_t nFile, int64_t nGeneration, const std::string& sBytes, int64_t nDir = kWorkDir)
    {
        const std::filesystem::path path(Path("loc1/" + Logical(nFile, nGeneration, nDir)));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << sBytes;
    }
    static RestoreItem Item(int64_t nFile, int64_t nGeneration, int64_t nDir = kWorkDir)
    {
        RestoreItem item;
        item.nAccountId = kWorkAccount;
        item.nClientId = kWorkClient;
        item.nSetId = kWorkSet;
        item.nApplicationId = kWorkApp;
        item.nDirectoryId = nDir;
        item.nFileId = nFile;
        item.nGeneration = nGeneration;
        item.nRestorerParameter = -1;
        return item;
    }

    // Runs workers over the items until they have posted nMessages messages
    // in all (0: until every item's file has ended), then closes the
    // channel so they end.
    void RunWorkers(int nWorkers, const std::vector<RestoreItem>& items, size_t nMessages)
    {
        for (const RestoreItem& item : items)
            m_pActivity->QueueRestoreItem(item);
        std::vector<std::thread> threads;
        for (int i = 0; i < nWorkers; ++i)
            threads.emplace_back([this] { m_pActivity->RestoreFile(); });
        const bool bPosted =
            nMessages > 0 ? m_pQueue->WaitForCount(nMessages) : m_pQueue->WaitForEndedFiles(items.size());
        EXPECT_TRUE(bPosted);
        m_pChannel->SetConnected(false);
        m_pActivity->WakeIO();
        for (std::thread& t : threads)
            t.join();
    }

    CTestChannel* m_pChannel = nullptr;   // owned by the connection's archive
    std::shared_ptr<Api_Manager> m_pConnection;
    std::shared_ptr<RecordingFileQueue> m_pQueue;
    std::shared_ptr<CRestoreActivity> m_pActivity;
};

// One expected message: operation, flags, block counter, bytes.
struct ExpectedMessage {
    int nOperation;
    int64_t nFlags;
    int64_t nCounter;
    size_t nBytes;
};

// The messages of whole files around the block size, one worker (every
// message keeps the start flag), a resume and the item's first and last
// flags.  The stream is the 79-byte header followed by the data; a resume
// of n blocks starts at byte n * 32800 of it.
TEST_F(RestoreWorkerTest, FilesGiveTheirMessageSequences)
{
    struct Case {
        const char* pszWhat;
        size_t nStream;            // header and data
        int64_t nResumeBlocks;
        bool bFirst;
        bool bLast;
        std::vector<ExpectedMessage> messages;
    };
    const int64_t S = kStartFlag;
    const int64_t E = kLastBlockFlag;
    const Case cases[] = {
        {"empty file", kStreamHeader, 0, false, false, {{2, S | E, 0, kStreamHeader}}},
        {"exactly one block", 32800, 0, true, false, {{2, S | E, 0, 32800}}},
        {"one block and a remainder", 40000, 0, false, true,
         {{2, S | kLastItemFlag, 0, 32800}, {5, S | kLastItemFlag | E, 1, 7200}}},
        {"exactly two blocks", 65600, 0, false, false, {{2, S, 0, 32800}, {5, S | E, 1, 32800}}},
        {"resume of 3 blocks, the rest in one", 100000, 3, false, false, {{5, S | E, 3, 1600}}},
        {"a negative resume count reads as none", 32800, -2, false, false, {{2, S | E, 0, 32800}}},
        {"resume of 3 blocks, several left", 200000, 3, false, false,
         {{0, S, 3, 32800}, {0, S, 4, 32800}, {0, S, 5, 32800}, {5, S | E, 6, 3200}}},
    };
    int64_t nFile = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Start();
        ++nFile;
        const std::string sData = Fill(c.nStream - kStreamHeader, static_cast<unsigned>(nFile));
        Store(nFile, 4, StoredFile(sData, "file" + std::to_string(nFile) + ".dat"));
        RestoreItem item = Item(nFile, 4);
        item.nResumeBlocks = c.nResumeBlocks;
        item.bFirst = c.bFirst;
        item.bLast = c.bLast;
        RunWorkers(1, {item}, c.messages.size());

        const std::vector<PostedMessage> posted = m_pQueue->Posted();
        ASSERT_EQ(posted.size(), c.messages.size());
        std::string sStream;
        for (size_t i = 0; i < posted.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            const BackupFileWReq& h = posted[i].header;
            EXPECT_EQ(posted[i].nOperation, c.messages[i].nOperation);
            EXPECT_EQ(h.m_nFlagWord, c.messages[i].nFlags);
            EXPECT_EQ(h.m_nField7, c.messages[i].nCounter);
            EXPECT_EQ(posted[i].data.size(), c.messages[i].nBytes);
            EXPECT_EQ(h.m_nFlags, c.bFirst ? 1 : 0);
            EXPECT_EQ(h.m_sFileName, "file" + std::to_string(nFile) + ".dat");
            EXPECT_EQ(h.m_nField3, 4);
            EXPECT_EQ(h.m_dField4, static_cast<double>(sData.size()));
            EXPECT_EQ(h.m_dErrorNumber, 0);
            EXPECT_EQ(h.m_nFileId, nFile);
            EXPECT_EQ(h.m_nDirId, kWorkDir);
            EXPECT_EQ(h.m_nAppId, kWorkSet);
            EXPECT_EQ(h.m_dField11, 0);
            EXPECT_EQ(h.m_nField12, 0);
            EXPECT_EQ(h.m_nGenId, 0);
            sStream += posted[i].data;
        }
        // The data behind the stream's header, from the resume point on.
        const size_t nFrom = static_cast<size_t>(std::max<int64_t>(c.nResumeBlocks, 0)) * kWorkBlock;
        if (nFrom == 0) {
            ASSERT_GE(sStream.size(), kStreamHeader);
            EXPECT_TRUE(sStream.compare(kStreamHeader, std::string::npos, sData) == 0);
        } else {
            EXPECT_TRUE(sStream == sData.substr(nFrom - kStreamHeader));
        }
        EXPECT_EQ(m_pActivity->RestoredFiles(), 1);
        EXPECT_EQ(m_pActivity->RestoredBytes(), static_cast<double>(c.nStream - nFrom));
        SysMonitorLogList monitor;
        m_pActivity->GetMonitorInfo(monitor);
        EXPECT_EQ(monitor.m_nValue1, 1);   // one regular file
        EXPECT_EQ(monitor.m_dCounter1, static_cast<double>(sData.size()));
        EXPECT_EQ(monitor.m_dCounter4, static_cast<double>(c.nStream - nFrom));
        EndSession();
    }
}

// A delta generation is rebuilt from its chain (the delta restorer, chosen
// by the stored header's flags), whole or resumed after 3 blocks, and counted
// as a delta file.  The stream is what the chain's oracle works out.
TEST_F(RestoreWorkerTest, DeltaGenerationIsRebuiltFromItsChain)
{
    Bytes first(150000);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<unsigned char>((i * 7919) >> 5);
    Bytes second = first;
    for (size_t i = 40000; i < 41000; ++i)
        second[i] ^= 0x5A;
    second.insert(second.end(), 5000, 0x33);
    deltachain::SChainOptions options;
    options.ids = {kWorkAccount, kWorkClient, kWorkSet, kWorkApp, kWorkDir, 90};
    options.name = "chain.bin";
    const deltachain::SDeltaChain chain = deltachain::BuildChain({first, second}, options);
    const deltachain::SExpectedRestore expected = deltachain::RestoreOracle(chain, 2);
    ASSERT_TRUE(expected.ok) << expected.errorKey;
    const Bytes stream = expected.Stream(2);

    for (const int64_t nResume : {int64_t{0}, int64_t{3}}) {
        SCOPED_TRACE("resume " + std::to_string(nResume));
        Start();
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        RestoreItem item = Item(90, 2);
        item.nResumeBlocks = nResume;
        const size_t nFrom = static_cast<size_t>(nResume) * kWorkBlock;
        const size_t nMessages = (stream.size() - nFrom + kWorkBlock - 1) / kWorkBlock;
        RunWorkers(1, {item}, nMessages);

        const std::vector<PostedMessage> posted = m_pQueue->Posted();
        ASSERT_EQ(posted.size(), nMessages);
        std::string sGot;
        for (size_t i = 0; i < posted.size(); ++i) {
            const bool bLastOne = i + 1 == posted.size();
            const int64_t nCounter = nResume + static_cast<int64_t>(i);
            EXPECT_EQ(posted[i].header.m_nField7, nCounter);
            EXPECT_EQ(posted[i].nOperation, nCounter == 0 ? 2 : (bLastOne ? 5 : 0)) << i;
            EXPECT_EQ((posted[i].header.m_nFlagWord & kLastBlockFlag) != 0, bLastOne) << i;
            EXPECT_EQ(posted[i].header.m_sFileName, "chain.bin");
            sGot += posted[i].data;
        }
        EXPECT_TRUE(sGot == std::string(stream.begin() + static_cast<std::ptrdiff_t>(nFrom), stream.end()));
        EXPECT_EQ(m_pActivity->RestoredFiles(), 1);
        SysMonitorLogList monitor;
        m_pActivity->GetMonitorInfo(monitor);
        EXPECT_EQ(monitor.m_nValue2, 1) << "counted as a delta file";
        EXPECT_EQ(monitor.m_nValue1, 0);
        EndSession();
    }
}

// A block range of a delta generation (block mode, output type 7): the
// restorer gives the header first, then one record (14 bytes and the block)
// per block, in reads of at most a block each, and its end with a read of
// nothing.  The range adds its bytes to the restored total but counts no
// file.
TEST_F(RestoreWorkerTest, BlockRangeIsSentAndAddsBytesButNoFile)
{
    struct Case {
        const char* pszWhat;
        size_t nBlockSize;
        int64_t nFirst;
        int64_t nCount;
        std::vector<ExpectedMessage> messages;
    };
    const int64_t S = kStartFlag;
    const int64_t E = kLastBlockFlag;
    const Case cases[] = {
        {"two blocks of 64 KiB", 65536, 1, 2,
         {{2, S, 0, 79}, {0, S, 1, 32800}, {0, S, 2, 32750}, {0, S, 3, 32800}, {5, S | E, 4, 32750}}},
        {"one small block", 4096, 0, 1, {{2, S, 0, 79}, {5, S | E, 1, 14 + 4096}}},
    };
    int64_t nFile = 190;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ++nFile;
        Bytes plain(200000);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<unsigned char>((i * 31) >> 3);
        deltachain::SChainOptions options;
        options.ids = {kWorkAccount, kWorkClient, kWorkSet, kWorkApp, kWorkDir, nFile};
        options.blockSize = c.nBlockSize;
        const deltachain::SDeltaChain chain = deltachain::BuildChain({plain}, options);
        Start();
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        RestoreItem item = Item(nFile, 1);
        item.nBlockStart = c.nFirst;
        item.nBlockCount = c.nCount;
        RunWorkers(1, {item}, 0);

        const std::vector<PostedMessage> posted = m_pQueue->Posted();
        ASSERT_EQ(posted.size(), c.messages.size());
        double dBytes = 0;
        for (size_t i = 0; i < posted.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_EQ(posted[i].nOperation, c.messages[i].nOperation);
            EXPECT_EQ(posted[i].header.m_nFlagWord, c.messages[i].nFlags);
            EXPECT_EQ(posted[i].header.m_nField7, c.messages[i].nCounter);
            EXPECT_EQ(posted[i].data.size(), c.messages[i].nBytes);
            dBytes += static_cast<double>(posted[i].data.size());
        }
        EXPECT_EQ(m_pActivity->RestoredBytes(), dBytes);
        EXPECT_EQ(m_pActivity->RestoredFiles(), 0);
        EndSession();
    }
}

// Request flag 0x1000 asks for the metadata stream (output type 3): the
// header and the ACL, no data.
TEST_F(RestoreWorkerTest, MetadataFlagRestoresTheHeaderOnly)
{
    Start(1, CRestoreActivity::kFlagOutputType3);
    Store(7, 2, StoredFile(Fill(5000, 3), "meta.txt"));
    RunWorkers(1, {Item(7, 2)}, 1);
    const std::vector<PostedMessage> posted = m_pQueue->Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].nOperation, 2);
    EXPECT_EQ(posted[0].data.size(), kStreamHeader);
    EXPECT_EQ(posted[0].header.m_dField4, 5000);
}

// A generation kept in the directory's file store is read from there; its
// own stored file is not needed.
TEST_F(RestoreWorkerTest, GenerationComesFromTheFileStore)
{
    Start();
    const std::string sData = Fill(3000, 9);
    const std::string sStored = StoredFile(sData, "small.txt");
    std::filesystem::create_directories(Path("loc1/" + Logical(0, 0)));
    auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
    CApiError error;
    ASSERT_TRUE(pStore->Open(kWorkAccount, kWorkClient, kWorkSet, kWorkApp, kWorkDir, error,
                             CFileStore::MODE_READ_WRITE))
        << error.m_sText;
    ASSERT_TRUE(pStore->WriteEntry(11, 3, sStored.data(), static_cast<int32_t>(sStored.size()), error))
        << error.m_sText;
    RestoreItem item = Item(11, 3);
    item.pFileStore = pStore;
    RunWorkers(1, {item}, 1);
    const std::vector<PostedMessage> posted = m_pQueue->Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].nOperation, 2);
    EXPECT_EQ(posted[0].header.m_sFileName, "small.txt");
    EXPECT_EQ(posted[0].data.size(), kStreamHeader + sData.size());
    EXPECT_TRUE(posted[0].data.compare(kStreamHeader, std::string::npos, sData) == 0);
}

// Every way a file can fail gives one error report (operation 4, the
// error's type in the flags, its number, its text naming the generation's
// path), one counted error, nothing restored, and the worker goes on with
// the next item.
TEST_F(RestoreWorkerTest, FailedFileIsOneErrorReportAndTheWorkerGoesOn)
{
    struct Case {
        const char* pszWhat;
        std::string sStored;          // empty: no stored file
        int64_t nIncrementalLength;   // 1 or more: block access, which plain files refuse
    };
    const Case cases[] = {
        {"missing generation", "", 0},
        {"unreadable data header", "this is not a stored file at all, not even close to one", 0},
        {"output type the restorer refuses", StoredFile(Fill(100, 1), "plain.txt"), 1},
        {"library link to a missing library file", StoredFile("", "linked.txt", 0x40000), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Start();
        if (!c.sStored.empty())
            Store(40, 1, c.sStored);
        Store(41, 1, StoredFile(Fill(500, 2), "next.txt"));
        RestoreItem failing = Item(40, 1);
        failing.nIncrementalLength = c.nIncrementalLength;
        const int64_t nErrorsBefore = m_pActivity->GetErrorCount();
        RunWorkers(1, {failing, Item(41, 1)}, 2);

        const std::vector<PostedMessage> posted = m_pQueue->Posted();
        ASSERT_EQ(posted.size(), 2u);
        const BackupFileWReq& report = posted[0].header;
        EXPECT_EQ(posted[0].nOperation, 4);
        EXPECT_EQ(report.m_nFileId, 40);
        EXPECT_EQ(report.m_nFlagWord & kLastBlockFlag, 0);
        EXPECT_EQ(report.m_nFlagWord & 0x300, 0x300) << std::hex << report.m_nFlagWord;
        EXPECT_NE(report.m_dErrorNumber, 0);
        EXPECT_NE(report.m_sFileName.find(Logical(40, 1)), std::string::npos) << report.m_sFileName;
        EXPECT_TRUE(posted[0].data.empty());
        EXPECT_EQ(m_pActivity->GetErrorCount(), nErrorsBefore + 1);

        EXPECT_EQ(posted[1].nOperation, 2);
        EXPECT_EQ(posted[1].header.m_nFileId, 41);
        EXPECT_NE(posted[1].header.m_nFlagWord & kLastBlockFlag, 0);
        EXPECT_EQ(m_pActivity->RestoredFiles(), 1);
        EXPECT_EQ(m_pActivity->RestoredBytes(), static_cast<double>(kStreamHeader + 500));
        EndSession();
    }
}

// A stop, Complete from the client, or a connection that goes down while a
// file is sent ends the file there: nothing is counted, and no block after
// the cut carries the last-block flag.  A last block the connection refused
// leaves its file uncounted too.
TEST_F(RestoreWorkerTest, FileCutShortIsNotCounted)
{
    enum class Cut { Stop, Complete, ConnectionDown };
    struct Case {
        const char* pszWhat;
        Cut eCut;
        size_t nData;
        size_t nPosted;
    };
    const Case cases[] = {
        {"stop after the first block", Cut::Stop, 300000, 1},
        {"Complete after the first block", Cut::Complete, 300000, 1},
        {"connection down at the first block", Cut::ConnectionDown, 300000, 1},
        {"connection down at the only (last) block", Cut::ConnectionDown, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Start();
        Store(50, 1, StoredFile(Fill(c.nData, 5), "big.bin"));
        CRestoreActivity* pActivity = m_pActivity.get();
        CTestChannel* pChannel = m_pChannel;
        m_pQueue->SetHook([pActivity, pChannel, &c](const PostedMessage&) {
            switch (c.eCut) {
            case Cut::Stop:
                pActivity->Stop();
                return true;
            case Cut::Complete: {
                auto* pRequest = new Complete_Request_Msg();
                auto* pResponse = new Complete_Response_Msg();
                if (pActivity->HandleClientMessage(pRequest, pResponse, 0) != 0x600) {
                    delete pRequest;
                    delete pResponse;
                }
                return true;
            }
            case Cut::ConnectionDown:
                pChannel->SetConnected(false);
                return false;
            }
            return true;
        });
        RunWorkers(1, {Item(50, 1)}, c.nPosted);
        const std::vector<PostedMessage> posted = m_pQueue->Posted();
        ASSERT_EQ(posted.size(), c.nPosted);
        EXPECT_EQ(posted[0].nOperation, 2);
        if (c.nData > 100) {
            EXPECT_EQ(posted[0].header.m_nFlagWord & kLastBlockFlag, 0);
        }
        EXPECT_EQ(m_pActivity->RestoredFiles(), 0);
        EXPECT_EQ(m_pActivity->RestoredBytes(), 0);
        EndSession();
    }
}

// Two requests whose last files lie in the same directory: neither last
// file waits for the other, both follow the directory's other taken file.
TEST_F(RestoreWorkerTest, LastFilesOfTwoRequestsInOneDirectoryDoNotWaitForEachOther)
{
    Start(3);
    for (int64_t nFile : {65, 66, 67})
        Store(nFile, 1, StoredFile(Fill(1000, static_cast<unsigned>(nFile)), "g" + std::to_string(nFile)));
    m_pQueue->SetHook([](const PostedMessage& m) {
        if (m.header.m_nFileId == 65)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    });
    RestoreItem first = Item(65, 1);
    RestoreItem lastOfOne = Item(66, 1);
    lastOfOne.bLast = true;
    RestoreItem lastOfTwo = Item(67, 1);
    lastOfTwo.bFirst = true;
    lastOfTwo.bLast = true;
    RunWorkers(3, {first, lastOfOne, lastOfTwo}, 3);

    const std::vector<PostedMessage> posted = m_pQueue->Posted();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].header.m_nFileId, 65);
    EXPECT_EQ(m_pActivity->RestoredFiles(), 3);
}

// An exception in a worker is an error of the session (number -1, its
// text, type 0x305) and stops the session with reason 8; the worker ends.
TEST_F(RestoreWorkerTest, ExceptionInAWorkerStopsTheSession)
{
    Start();
    Store(80, 1, StoredFile(Fill(100, 8), "boom.txt"));
    m_pQueue->SetHook([](const PostedMessage&) -> bool { throw std::runtime_error("queue broke"); });
    m_pActivity->QueueRestoreItem(Item(80, 1));
    m_pActivity->RestoreFile();
    EXPECT_TRUE(m_pActivity->IsStopRequested());
    EXPECT_EQ(m_pActivity->GetStopReasonCode(), 8);
    CApiError last;
    m_pActivity->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, -1);
    EXPECT_EQ(last.m_nType, 0x305);
    EXPECT_NE(last.m_sText.find("queue broke"), std::string::npos) << last.m_sText;
    EXPECT_EQ(m_pActivity->RestoredFiles(), 0);
}

// With several workers only a file's first message carries the start flag,
// and the first message of a request's last file is never posted before the
// first messages of the other taken files of its directory, however slowly
// those are posted.  Files of another directory are not held back.
TEST_F(RestoreWorkerTest, LastFileOfADirectoryWaitsForTheOthers)
{
    Start(4);
    constexpr int64_t kOtherDir = kWorkDir + 1;
    for (int64_t nFile : {61, 62, 63, 64})
        Store(nFile, 1, StoredFile(Fill(45000, static_cast<unsigned>(nFile)), "f" + std::to_string(nFile)));
    Store(70, 1, StoredFile(Fill(10, 70), "other"), kOtherDir);
    // The first message of file 61 is posted late.
    m_pQueue->SetHook([](const PostedMessage& m) {
        if (m.header.m_nFileId == 61 && m.header.m_nField7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return true;
    });
    std::vector<RestoreItem> items;
    for (int64_t nFile : {61, 62, 63})
        items.push_back(Item(nFile, 1));
    RestoreItem last = Item(64, 1);
    last.bLast = true;
    items.push_back(last);
    RestoreItem other = Item(70, 1, kOtherDir);
    other.bLast = true;
    items.push_back(other);
    RunWorkers(4, items, 4 * 2 + 1);

    const std::vector<PostedMessage> posted = m_pQueue->Posted();
    ASSERT_EQ(posted.size(), 9u);
    size_t nLastFirst = posted.size();
    size_t nOtherFirst = posted.size();
    size_t nSlowFirst = posted.size();
    for (size_t i = 0; i < posted.size(); ++i) {
        const BackupFileWReq& h = posted[i].header;
        SCOPED_TRACE("file " + std::to_string(h.m_nFileId) + ", block " + std::to_string(h.m_nField7));
        EXPECT_EQ((h.m_nFlagWord & kStartFlag) != 0, h.m_nField7 == 0) << "only the first message starts a file";
        if (h.m_nField7 == 0 && h.m_nFileId == 64)
            nLastFirst = i;
        if (h.m_nField7 == 0 && h.m_nFileId == 70)
            nOtherFirst = i;
        if (h.m_nField7 == 0 && h.m_nFileId == 61)
            nSlowFirst = i;
    }
    for (size_t i = 0; i < posted.size(); ++i) {
        const BackupFileWReq& h = posted[i].header;
        if (h.m_nField7 == 0 && h.m_nFileId != 64 && h.m_nDirId == kWorkDir) {
            EXPECT_LT(i, nLastFirst) << "file " << h.m_nFileId;
        }
    }
    EXPECT_LT(nOtherFirst, nSlowFirst) << "another directory's last file does not wait";
    EXPECT_EQ(m_pActivity->RestoredFiles(), 5);
}

// Once a second has passed since the worker's last progress line, the
// status line names the file being sent, its stored path and the bytes
// read so far.
TEST_F(RestoreWorkerTest, ProgressLineNamesTheFileBeingSent)
{
    Start();
    Store(95, 2, StoredFile(Fill(100000, 95), "progress.bin"));
    m_pQueue->SetHook([](const PostedMessage& m) {
        if (m.header.m_nField7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        return true;
    });
    RunWorkers(1, {Item(95, 2)}, 0);
    SysMonitorLogList monitor;
    m_pActivity->GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_nKind, kMonitorKindStatus);
    EXPECT_NE(monitor.m_sText.find("progress.bin"), std::string::npos) << monitor.m_sText;
    EXPECT_NE(monitor.m_sText.find(Logical(95, 2)), std::string::npos) << monitor.m_sText;
}

// Restored files are counted by kind: delta (0x4000, before the library
// bits), library (any of 0xE0000), else regular; their file counts and
// byte totals go to the monitor record's fields of that kind, the restored
// total to its fourth figure.  Bytes of a block range add to the total only.
TEST_F(RestoreWorkerTest, RestoredFilesAreCountedByKind)
{
    CRestoreActivity& activity = Start();
    activity.CountRestoredFile(100, 0, 90);
    activity.CountRestoredFile(200, 0x4000, 190);
    activity.CountRestoredFile(300, 0x4000 | 0x20000, 290);
    activity.CountRestoredFile(400, 0x40000, 390);
    activity.CountRestoredFile(500, 0x80000 | 0x2000, 490);
    activity.AddRestoredBytes(1000);
    EXPECT_EQ(activity.RestoredFiles(), 5);
    EXPECT_EQ(activity.RestoredBytes(), 2500);
    SysMonitorLogList monitor;
    activity.GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_nValue1, 1);
    EXPECT_EQ(monitor.m_dCounter1, 90);
    EXPECT_EQ(monitor.m_nValue2, 2);
    EXPECT_EQ(monitor.m_dCounter2, 190 + 290);
    EXPECT_EQ(monitor.m_nValue3, 2);
    EXPECT_EQ(monitor.m_dCounter3, 390 + 490);
    EXPECT_EQ(monitor.m_dCounter4, 2500);
}

}  // namespace

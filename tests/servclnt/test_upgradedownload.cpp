// Sending a file to a backup client in blocks over a real client
// connection: the client's side keeps every BackupFile request the session's
// file queue posts, and the file put together from them must be the one
// sent, with the operations and last-block flag of each request; a client
// that never answers lets both downloads end after the answer wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "activity/upgrade/appupgradeactivity.h"
#include "activity/upgrade/autoupgradeactivity.h"
#include "activity/upgrade/clientanswerwait.h"
#include "activity/upgrade/fileblocksender.h"
#include "api/encryptionbuffer.h"
#include "common/bytes.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/listeners/clientserver.h"
#include "requestrecorder.h"

namespace {

Bytes FileOfSize(size_t n)
{
    static std::mt19937 s_Rng(104);
    return RandomBytes(s_Rng, n);
}

// The file as a reader sees it, given out in pieces of at most nPiece bytes
// (a reader may give less than a block at a time).
class CPieceReader {
public:
    CPieceReader(const Bytes& data, size_t nPiece, int64_t nFailAt = -1)
        : m_Data(data), m_nPiece(nPiece), m_nFailAt(nFailAt)
    {
    }
    FileBlockReader Reader()
    {
        return [this](unsigned char* pBuffer, size_t nSize, CApiError& error) -> int64_t {
            if (m_nFailAt >= 0 && static_cast<int64_t>(m_nAt) >= m_nFailAt) {
                error.SetError(5, "read failed", 0x301);
                return -1;
            }
            const size_t n = std::min({nSize, m_nPiece, m_Data.size() - m_nAt});
            if (n > 0)
                std::memcpy(pBuffer, m_Data.data() + m_nAt, n);
            m_nAt += n;
            return static_cast<int64_t>(n);
        };
    }

private:
    const Bytes& m_Data;
    size_t m_nPiece;
    int64_t m_nFailAt;
    size_t m_nAt = 0;
};

class UpgradeDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.ConnectEncrypted(m_Server.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        ASSERT_TRUE(m_Server.LogIn({1, 20, 0}, "100000000020", "ACC1"));
        m_pSession = m_Server.OnlySession();
        ASSERT_NE(m_pSession, nullptr);
        // The client answers the request with the last block: the sender waits for it.
        m_pRecorder->AnswerWhen([](int, const Abstract_Api_Structure& request, CApiError&) {
            const BackupFileReq* pHeader = MessageHeader<BackupFileReq>(const_cast<Abstract_Api_Structure*>(&request));
            return pHeader != nullptr && (pHeader->m_nFlagWord & kLastFileBlock) != 0;
        });
    }
    void TearDown() override
    {
        m_pSession.reset();
        m_Client.Close();
        m_Server.Finish();
    }

    FileSendResult Send(const Bytes& data, size_t nPiece = kMaxFileBlock, const std::function<bool()>& bStop = {})
    {
        CPieceReader reader(data, nPiece);
        CApiError error;
        return SendFileInBlocks(*m_pSession, static_cast<double>(data.size()), reader.Reader(),
                                bStop ? bStop : [] { return false; }, error);
    }

    CTestClientServer m_Server;
    std::shared_ptr<CRequestRecorder> m_pRecorder = std::make_shared<CRequestRecorder>();
    CListenerTestClient m_Client{TestClientMessages(), m_pRecorder};
    std::shared_ptr<CClientServer> m_pSession;
};

// The sizes at the block edges: one request per block, 2 first, 0 in the
// middle, 5 last, the flag on the last only; the header (the file's size)
// travels with the first and the last request, never with a middle one.
TEST_F(UpgradeDownloadTest, FilesArriveWholeWithTheOperationsAndFlagOfEachBlock)
{
    const struct {
        size_t nSize;
        size_t nPiece;
        std::vector<int> operations;
    } kCases[] = {
        {0, kMaxFileBlock, {}},
        {1, kMaxFileBlock, {2}},
        {32800, kMaxFileBlock, {2}},
        {32801, kMaxFileBlock, {2, 5}},
        {65600, kMaxFileBlock, {2, 5}},
        {98401, kMaxFileBlock, {2, 0, 0, 5}},
        {65600, 1000, {2, 5}},   // a reader that gives less than a block at a time
    };
    size_t nSeen = 0;
    for (const auto& c : kCases) {
        const Bytes data = FileOfSize(c.nSize);
        const FileSendResult result = Send(data, c.nPiece);
        EXPECT_EQ(result.eOutcome, FileSendOutcome::kSent) << c.nSize;
        EXPECT_EQ(result.nRequests, static_cast<int64_t>(c.operations.size())) << c.nSize;
        ASSERT_TRUE(m_pRecorder->WaitFor(nSeen + c.operations.size())) << c.nSize;
        // A later file's first request shows nothing more of this one came.
        const auto received = m_pRecorder->Requests();
        ASSERT_EQ(received.size(), nSeen + c.operations.size()) << c.nSize;

        Bytes arrived;
        for (size_t i = 0; i < c.operations.size(); ++i) {
            const auto& request = received[nSeen + i];
            const std::string sWhich = std::to_string(c.nSize) + " request " + std::to_string(i);
            EXPECT_EQ(request.pRequest->m_nMessageId, 104) << sWhich;
            EXPECT_EQ(request.nOperation, c.operations[i]) << sWhich;
            const BackupFileReq* pHeader = MessageHeader<BackupFileReq>(request.pRequest.get());
            const auto* pItems = MessageItems<BackupFileList>(request.pRequest.get());
            ASSERT_NE(pHeader, nullptr);
            ASSERT_NE(pItems, nullptr);
            ASSERT_EQ(pItems->size(), 1u) << sWhich;
            const bool bLast = i + 1 == c.operations.size();
            const bool bHeaderTravels = c.operations[i] != 0;
            EXPECT_EQ((pHeader->m_nFlagWord & kLastFileBlock) != 0, bLast) << sWhich;
            EXPECT_EQ(pHeader->m_dFileSize, bHeaderTravels ? static_cast<double>(c.nSize) : 0.0) << sWhich;
            EXPECT_EQ((*pItems)[0].m_nDataLength, bLast ? static_cast<int32_t>(c.nSize - i * kMaxFileBlock)
                                                        : kMaxFileBlock)
                << sWhich;
            arrived.insert(arrived.end(), (*pItems)[0].m_Data, (*pItems)[0].m_Data + (*pItems)[0].m_nDataLength);
        }
        EXPECT_TRUE(arrived == data) << c.nSize;
        nSeen += c.operations.size();
    }
}

// A stop, a connection that is gone and a failed read each end the send
// before the next request; none counts as sent.
TEST_F(UpgradeDownloadTest, AStopAFailedReadOrALostConnectionEndsTheSendEarly)
{
    const Bytes data = FileOfSize(4 * kMaxFileBlock + 10);

    int nAsked = 0;
    const FileSendResult stopped = Send(data, kMaxFileBlock, [&] { return ++nAsked > 2; });
    EXPECT_EQ(stopped.eOutcome, FileSendOutcome::kCancelled);
    EXPECT_EQ(stopped.nRequests, 2);

    CPieceReader failing(data, kMaxFileBlock, 2 * kMaxFileBlock);
    CApiError error;
    const FileSendResult failed = SendFileInBlocks(*m_pSession, static_cast<double>(data.size()), failing.Reader(),
                                                   [] { return false; }, error);
    EXPECT_EQ(failed.eOutcome, FileSendOutcome::kReadFailed);
    EXPECT_EQ(failed.nRequests, 1);   // the block read ahead is never sent
    EXPECT_EQ(error.m_nNumber, 5);
    ASSERT_TRUE(m_pRecorder->WaitFor(3));

    m_Client.Close();
    ASSERT_TRUE(WaitUntil([&] { return !m_pSession->IsClientConnected(); }));
    const FileSendResult lost = Send(data);
    EXPECT_EQ(lost.eOutcome, FileSendOutcome::kCancelled);
    EXPECT_EQ(lost.nRequests, 0);
    EXPECT_FALSE(m_pSession->QueueFileRequest(BackupFile_Request_Msg(), 2));
    EXPECT_EQ(m_pRecorder->Requests().size(), 3u);
}

// A client that takes the requests but answers none: the installer's and
// the application's download each end once the answer wait has passed, with
// the time-out among their errors, instead of holding the session's
// download for ever.
TEST_F(UpgradeDownloadTest, AClientThatNeverAnswersIsGivenUpAfterTheAnswerWait)
{
    m_pRecorder->AnswerWhen([](int, const Abstract_Api_Structure&, CApiError&) { return false; });
    const std::chrono::milliseconds previous = ClientAnswerWait();
    SetClientAnswerWait(std::chrono::milliseconds(300));
    CTestDir dir("qvupgwait_");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sPackage = dir.Path("package.bin");
    const Bytes data = FileOfSize(40000);
    std::ofstream(sPackage, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // 300 ms are told as the second begun.
    const std::string sTimedOut =
        CTranslatedLocalizedString("QVERR_CLIENT_ANSWER_TIMEOUT", CFormattableData(int64_t{1})).m_sText;

    const std::shared_ptr<CGenericSystemActivity> downloads[] = {
        std::make_shared<AutoUpgradeActivity>(m_pSession, 20, 0, 102, "100000000020", sPackage),
        std::make_shared<CApplicationAutoUpgradeActivity>(sPackage, 1, 20, m_pSession, 102, "100000000020"),
    };
    for (const std::shared_ptr<CGenericSystemActivity>& pDownload : downloads) {
        SCOPED_TRACE(pDownload == downloads[0] ? "installer" : "application");
        std::atomic<bool> bEnded{false};
        std::thread run([&] {
            pDownload->Run();
            bEnded = true;
        });
        const bool bGivenUp = WaitUntil([&] { return bEnded.load(); }, std::chrono::seconds(60));
        if (!bGivenUp)
            m_Client.Close();   // ends the wait of a download that would hold on
        run.join();
        EXPECT_TRUE(bGivenUp);
        EXPECT_GE(pDownload->GetErrorCount(), 1);
        CApiError last;
        pDownload->GetLastError(last);
        EXPECT_NE(last.m_sText.find(sTimedOut), std::string::npos) << last.m_sText;
    }
    SetClientAnswerWait(previous);
}

}  // namespace

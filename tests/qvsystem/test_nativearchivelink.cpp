// The link to the native-archive server in this process against the test
// native-archive server (common/testnativearchive.h): plain (where the
// installation allows them) and encrypted links log in with the key read
// from its stored form; a refused login, a key that is no stored key, a
// plain link without the setting, a missing link key, an empty address and
// a closed port fail with their errors and leave no link.  The archive server's queue requests hold back and release
// one-way file data, which gets no answer; a closing link frees a held
// sender, which drops its data.  A program that opened a link ends although nothing stopped the
// links' handler (this program started again for one case of its own).
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/capturedlog.h"
#include "common/keynumber.h"
#include "common/programrun.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/testnativearchive.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/nativearchivelink.h"
#include "system/links/nativearchiveconnection.h"

namespace nativearchivelink_test {
namespace {

class NativeArchiveLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseInstallationSecretsKey();
        SetNativeArchivePlainLinkAllowed(true);
        m_sStored = StoredSecretUnderCurrentKey("link-key");
        ASSERT_TRUE(m_Archive.Start());
        m_Archive.AcceptKey("link-key");
    }
    void TearDown() override
    {
        CTestNativeArchive::ClearKey();
        SetNativeArchivePlainLinkAllowed(false);
        CEncryptedValue::ClearStoredSecretsKey();
    }
    CTestNativeArchive m_Archive;
    std::string m_sStored;
};

}  // namespace

TEST_F(NativeArchiveLink, PlainAndEncryptedLinksLogInWithTheKeyReadFromItsStoredForm)
{
    CTestNativeArchive::InstallTestKey();
    for (bool bEncrypted : {false, true}) {
        SCOPED_TRACE(bEncrypted);
        std::shared_ptr<CNativeArchiveConnection> pConnection;
        CApiError error;
        ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), pConnection, error, m_sStored.c_str(),
                                                bEncrypted))
            << error.m_sText;
        ASSERT_TRUE(pConnection);
        EXPECT_TRUE(pConnection->IsConnected());
        EXPECT_EQ(pConnection->LoginText(), "welcome");
        ASSERT_FALSE(m_Archive.Logins().empty());
        EXPECT_EQ(m_Archive.Logins().back().sKey, "link-key");
        EXPECT_TRUE(m_Archive.Logins().back().bAccepted);
        EXPECT_EQ(m_Archive.Logins().back().nOne, 1);
        // The last holder letting go closes the link.
        pConnection.reset();
        EXPECT_TRUE(WaitUntil([&] { return m_Archive.LiveConnections() == 0; }));
    }
}

TEST_F(NativeArchiveLink, FailuresLeaveNoLinkAndSayWhy)
{
    CTestNativeArchive closed;
    ASSERT_TRUE(closed.Start());
    const int nClosedPort = closed.Port();
    closed.Stop();

    const struct {
        const char* pszCase;
        std::string sAddress;
        int nPort;
        std::string sKey;
        bool bEncrypted;
        const char* pszKey;  // the error's key; null: the archive server's refusal
        bool bConnects;      // whether the archive server sees a connection
    } cases[] = {
        {"wrong key", "127.0.0.1", m_Archive.Port(), StoredSecretUnderCurrentKey("other"), false, nullptr, true},
        {"key in clear", "127.0.0.1", m_Archive.Port(), "link-key", false, "QVERR_NATIVE_ARCHIVE_KEY_UNREADABLE",
         false},
        {"stored key of another installation", "127.0.0.1", m_Archive.Port(),
         "aes-256-cbc$00112233445566778899aabbccddeeff", false, "QVERR_NATIVE_ARCHIVE_KEY_UNREADABLE", false},
        {"no key", "127.0.0.1", m_Archive.Port(), "", false, nullptr, true},
        {"no link key", "127.0.0.1", m_Archive.Port(), m_sStored, true, "QVERR_NATIVE_ARCHIVE_NO_LINK_KEY", false},
        {"no address", "", m_Archive.Port(), m_sStored, false, "QVERR_NATIVE_ARCHIVE_NO_ADDRESS", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const size_t nAccepted = m_Archive.AcceptedConnections();
        std::shared_ptr<CNativeArchiveConnection> pConnection;
        CApiError error;
        EXPECT_FALSE(OpenNativeArchiveConnection(c.sAddress, c.nPort, pConnection, error, c.sKey.c_str(),
                                                 c.bEncrypted));
        EXPECT_EQ(error.m_sText.find("link-key"), std::string::npos) << "the key is in the error";
        EXPECT_FALSE(pConnection);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
        } else {
            EXPECT_EQ(error.m_nNumber, CTestNativeArchive::kKeyRefused) << error.m_sText;
            EXPECT_FALSE(m_Archive.Logins().back().bAccepted);
        }
        EXPECT_EQ(m_Archive.AcceptedConnections(), nAccepted + (c.bConnects ? 1 : 0));
        EXPECT_TRUE(WaitUntil([&] { return m_Archive.LiveConnections() == 0; })) << "a link stayed open";
    }

    {
        // Without the installation's consent no plain link is opened.
        SetNativeArchivePlainLinkAllowed(false);
        const size_t nAccepted = m_Archive.AcceptedConnections();
        std::shared_ptr<CNativeArchiveConnection> pPlain;
        CApiError plainError;
        EXPECT_FALSE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), pPlain, plainError,
                                                 m_sStored.c_str(), false));
        EXPECT_TRUE(HasKey(plainError, "QVERR_NATIVE_ARCHIVE_PLAIN_LINK_REFUSED")) << plainError.m_sText;
        EXPECT_EQ(m_Archive.AcceptedConnections(), nAccepted);
        SetNativeArchivePlainLinkAllowed(true);
    }
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    CApiError error;
    EXPECT_FALSE(OpenNativeArchiveConnection("127.0.0.1", nClosedPort, pConnection, error, m_sStored.c_str(), false));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("127.0.0.1"), std::string::npos) << error.m_sText;
}
namespace {

// A one-chunk file of one byte, named by the caller.
Abstract_Api_Structure* OneChunk(const std::string& sName)
{
    auto* pChunk = new NativeArchiveFile_Request_Msg();
    pChunk->m_Header.m_lDirId = 5;
    pChunk->m_Header.m_sName = sName;
    pChunk->m_Header.m_nDataLength = 1;
    pChunk->m_Header.m_dLength = 1;
    pChunk->m_Header.m_Data[0] = 'x';
    return pChunk;
}

bool Arrived(CTestNativeArchive& archive, const std::string& sName)
{
    for (const CTestNativeArchive::Chunk& chunk : archive.Chunks())
        if (chunk.sName == sName)
            return true;
    return false;
}

}  // namespace

TEST_F(NativeArchiveLink, QueueRequestsHoldOneWayDataUntilReleasedOrTheWaitEnds)
{
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), pConnection, error, m_sStored.c_str(),
                                            false))
        << error.m_sText;
    // Ready from the start: the first data goes at once.
    EXPECT_TRUE(pConnection->IsReady());
    pConnection->PostWhenReady(OneChunk("first"), nativearchiveset::kChunkWhole);
    ASSERT_TRUE(WaitUntil([&] { return Arrived(m_Archive, "first"); }));
    EXPECT_EQ(m_Archive.Chunks().back().nOperation, nativearchiveset::kChunkWhole);

    // Held: a sender waits until the release, which sends at once.
    m_Archive.SendQueueState(0);
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsReady(); }));
    pConnection->SetReadyWait(std::chrono::minutes(5));
    auto held = std::async(std::launch::async, [&] { pConnection->PostWhenReady(OneChunk("held"), 1); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(Arrived(m_Archive, "held"));
    m_Archive.SendQueueState(1);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(WaitUntil([&] { return Arrived(m_Archive, "held"); }));
    EXPECT_TRUE(pConnection->IsReady());

    // Any state but 1 holds; without a release the data goes after the wait.
    m_Archive.SendQueueState(7);
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsReady(); }));
    pConnection->SetReadyWait(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    pConnection->PostWhenReady(OneChunk("late"), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(WaitUntil([&] { return Arrived(m_Archive, "late"); }));
    EXPECT_FALSE(pConnection->IsReady()) << "the wait's end does not release the hold";
    EXPECT_TRUE(pConnection->IsConnected()) << "the queue request was answered or broke the link";
}

// One-way data gets no answer from the archive server: a long run of
// whole-file chunks (far more than the answers a link drops quietly) leaves
// no unexpected-response error on the sending side.
TEST_F(NativeArchiveLink, OneWayChunksAreNotAnswered)
{
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), pConnection, error, m_sStored.c_str(),
                                            false))
        << error.m_sText;
    CCapturedLog log;
    constexpr int kChunks = 4 * static_cast<int>(Api_Manager::kQuietAnswersKept);
    for (int i = 0; i < kChunks; ++i)
        pConnection->PostWhenReady(OneChunk("one-way " + std::to_string(i)), nativearchiveset::kChunkWhole);
    ASSERT_TRUE(WaitUntil([&] { return Arrived(m_Archive, "one-way " + std::to_string(kChunks - 1)); }));
    // An awaited exchange after them: any answer to the chunks came first.
    NativeArchiveDir_Request_Msg dir;
    dir.m_Header.m_sPath = "after the chunks";
    NativeArchiveDir_Response_Msg answer;
    pConnection->Link()->CallOperation(&dir, &answer, 0, 0);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_NE(answer.m_Header.m_lDirId, 0);
    for (const std::string& sText : log.Texts(LOG_ERR)) {
        EXPECT_EQ(sText.find("Unexpected response"), std::string::npos) << sText;
        EXPECT_EQ(sText.find("UNEXPECTED_RESPONSE"), std::string::npos) << sText;
    }
    EXPECT_TRUE(pConnection->IsConnected());
}

TEST_F(NativeArchiveLink, ALinkThatClosesFreesAHeldSenderWhichDropsItsData)
{
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", m_Archive.Port(), pConnection, error, m_sStored.c_str(),
                                            false))
        << error.m_sText;
    m_Archive.SendQueueState(0);
    ASSERT_TRUE(WaitUntil([&] { return !pConnection->IsReady(); }));
    pConnection->SetReadyWait(std::chrono::minutes(5));
    auto held = std::async(std::launch::async, [&] { pConnection->PostWhenReady(OneChunk("lost"), 1); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    m_Archive.Stop();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(pConnection->IsConnected());
    EXPECT_TRUE(pConnection->IsReady());
    EXPECT_FALSE(Arrived(m_Archive, "lost"));
    // Later data on the dead link is dropped at once.
    pConnection->PostWhenReady(OneChunk("after"), 1);
}

// The port of the archive server the child program below links to.
constexpr const char* kChildPortVariable = "qvtest_native_archive_port";

// The child program: opens a link, lets it go and ends the program at once,
// without the stop of the links' handler that a server makes at the end of
// its run (or this program's main after its cases).
// Skipped in a run of its own.
TEST(NativeArchiveLinkChild, OpensALinkAndEndsWithoutStoppingItsHandler)
{
    const char* pszPort = std::getenv(kChildPortVariable);
    if (pszPort == nullptr)
        GTEST_SKIP() << "the child program of NativeArchiveLink.AProgramThatNeverStopsTheLinksHandlerStillEnds";
    UseInstallationSecretsKey();
    SetNativeArchivePlainLinkAllowed(true);
    std::shared_ptr<CNativeArchiveConnection> pConnection;
    CApiError error;
    ASSERT_TRUE(OpenNativeArchiveConnection("127.0.0.1", std::atoi(pszPort), pConnection, error,
                                            StoredSecretUnderCurrentKey("link-key").c_str(), false))
        << error.m_sText;
    pConnection.reset();
    std::fflush(nullptr);
    std::exit(0);
}

TEST_F(NativeArchiveLink, AProgramThatNeverStopsTheLinksHandlerStillEnds)
{
    CTestDir dir("qvnativelink_exit_");
    const CProgramRun run = RunProgramCaptured(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=NativeArchiveLinkChild.OpensALinkAndEndsWithoutStoppingItsHandler"},
        "", {std::string(kChildPortVariable) + "=" + std::to_string(m_Archive.Port())}, dir.Dir(),
        std::chrono::seconds(60));
    EXPECT_FALSE(run.bKilled) << "the program did not end: " << run.sOut << run.sErr;
    EXPECT_EQ(run.nStatus, 0) << run.sOut << run.sErr;
    EXPECT_EQ(m_Archive.Logins().size(), 1u);
}

}  // namespace nativearchivelink_test

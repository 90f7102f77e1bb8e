// The native-archive settings over the real server with logged-in consoles:
// NativeArchiveConfig saves after a trial login at the test native-archive
// server (common/testnativearchive.h), reads back without the key, and
// tries a login alone.  The row is read back by the test's own client; the
// archive server records the logins it got and reads their keys with the
// installation's stored-secrets key.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/opensslcli.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/testnativearchive.h"
#include "common/testrsakey.h"
#include "ombrixapi/operator/nativearchivemessages.h"

namespace opernativearchive_pg {
namespace {

const char kKey[] = "right-archive-key";

class OperNativeArchiveConfig : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped())
            return;
        UseInstallationSecretsKey();
        ASSERT_TRUE(m_Archive.Start());
        m_Archive.AcceptKey(kKey);
        // The trials below go over plain links.
        m_sConfigLines = "Native Archive Plain Link : 1\n";
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Root, "root"));
    }
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        COperatorServerTest::TearDown();
    }

    NativeArchiveConfigList Item(const char* pszKey, int nPort, int64_t nThreads = 2, int64_t nFlags = 0)
    {
        NativeArchiveConfigList item;
        item.m_sArchiveAddr = "127.0.0.1";
        item.m_lArchivePort = nPort;
        item.m_sArchiveKey = pszKey;
        item.m_lThreadDir = nThreads;
        item.m_lThreadSingle = nThreads + 1;
        item.m_lThreadMulti = nThreads + 2;
        item.m_lArchiveFlags = nFlags;
        return item;
    }
    CApiError Call(COperatorConsole& console, int nOperation, const std::vector<NativeArchiveConfigList>& items,
                   std::vector<NativeArchiveConfigList>* pAnswer = nullptr)
    {
        NativeArchiveConfig_Request_Msg request;
        for (const NativeArchiveConfigList& item : items)
            request.m_Items.push_back(item);
        NativeArchiveConfig_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        if (pAnswer != nullptr)
            pAnswer->assign(response.m_Items.begin(), response.m_Items.end());
        return response.m_Error;
    }
    std::string Row()
    {
        return Query("SELECT archive_addr, archive_port, archive_key, thread_dir, thread_single, thread_multi, "
                     "archive_flags FROM native_archive_config");
    }
    std::string StoredKey() { return QueryText("SELECT archive_key FROM native_archive_config"); }

    CTestNativeArchive m_Archive;
    COperatorConsole m_Root;
};

}  // namespace

TEST_F(OperNativeArchiveConfig, SavesAfterATrialLoginReadsBackWithoutTheKeyAndKeepsItWhenTheFieldIsEmpty)
{
    // Nothing stored yet: one empty item.
    std::vector<NativeArchiveConfigList> answer;
    ASSERT_EQ(Call(m_Root, 1, {}, &answer).m_nNumber, 0);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].m_sArchiveAddr, "");
    EXPECT_EQ(answer[0].m_lArchivePort, 0);

    const CApiError saved = Call(m_Root, 0, {Item(kKey, m_Archive.Port())});
    ASSERT_EQ(saved.m_nNumber, 0) << saved.m_sText;
    const std::string sPort = std::to_string(m_Archive.Port());
    const std::string sStored = StoredKey();
    EXPECT_EQ(sStored.rfind("aes-256-cbc$", 0), 0u) << "the key is not in its stored form";
    EXPECT_EQ(sStored.find(kKey), std::string::npos);
    EXPECT_EQ(Row(), "127.0.0.1|" + sPort + "|" + sStored + "|2|3|4|0\n");
    std::vector<CTestNativeArchive::Login> logins = m_Archive.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].bAccepted);
    EXPECT_EQ(logins[0].nOne, 1);
    EXPECT_EQ(logins[0].sKey, kKey) << "the trial's key is not the row's";
    EXPECT_FALSE(logins[0].sHostName.empty());
    EXPECT_FALSE(logins[0].sVersion.empty());

    // Read: the settings, the key field empty.
    ASSERT_EQ(Call(m_Root, 1, {}, &answer).m_nNumber, 0);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].m_sArchiveAddr, "127.0.0.1");
    EXPECT_EQ(answer[0].m_lArchivePort, m_Archive.Port());
    EXPECT_EQ(answer[0].m_sArchiveKey, "");
    EXPECT_EQ(answer[0].m_lThreadDir, 2);
    EXPECT_EQ(answer[0].m_lThreadSingle, 3);
    EXPECT_EQ(answer[0].m_lThreadMulti, 4);

    // The answer saved back with other thread counts: the stored key is
    // used for the trial and stays.
    NativeArchiveConfigList back = answer[0];
    back.m_lThreadDir = 7;
    const CApiError kept = Call(m_Root, 0, {back});
    ASSERT_EQ(kept.m_nNumber, 0) << kept.m_sText;
    EXPECT_EQ(Row(), "127.0.0.1|" + sPort + "|" + sStored + "|7|3|4|0\n");
    logins = m_Archive.Logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_TRUE(logins[1].bAccepted);
    EXPECT_EQ(logins[1].sKey, kKey);
}

TEST_F(OperNativeArchiveConfig, FailedTrialsLeaveTheRowAsItWasAndTheStoredKeyGoesOnlyToTheStoredServer)
{
    ASSERT_EQ(Call(m_Root, 0, {Item(kKey, m_Archive.Port())}).m_nNumber, 0);
    const std::string sRow = Row();
    CTestNativeArchive other;
    ASSERT_TRUE(other.Start());
    other.AcceptKey(kKey);
    NativeArchiveConfigList noAddress = Item("", 0);
    noAddress.m_sArchiveAddr.clear();

    const struct {
        const char* pszCase;
        int nOperation;
        std::vector<NativeArchiveConfigList> items;
        int32_t nNumber;  // the error number; 0: the key's
        const char* pszKey;
    } cases[] = {
        {"wrong key, save", 0, {Item("wrong-key", m_Archive.Port(), 9)}, CTestNativeArchive::kKeyRefused, nullptr},
        {"wrong key, trial", 2, {Item("wrong-key", m_Archive.Port(), 9)}, CTestNativeArchive::kKeyRefused, nullptr},
        {"no item", 0, {}, 0, "QVERR_NATIVE_ARCHIVE_NO_ADDRESS"},
        {"no address", 0, {noAddress}, 0, "QVERR_NATIVE_ARCHIVE_NO_ADDRESS"},
        {"stored key, other port, save", 0, {Item("", other.Port(), 9)}, 0, "QVERR_NATIVE_ARCHIVE_KEY_REQUIRED"},
        {"stored key, other port, trial", 2, {Item("", other.Port())}, 0, "QVERR_NATIVE_ARCHIVE_KEY_REQUIRED"},
        {"encrypted without the link key", 0, {Item(kKey, m_Archive.Port(), 9, 1)}, 0,
         "QVERR_NATIVE_ARCHIVE_NO_LINK_KEY"},
        {"unknown operation", 3, {Item(kKey, m_Archive.Port(), 9)}, 0, "QVERR_OPER_GET_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const size_t nLogins = m_Archive.Logins().size();
        const size_t nAccepted = m_Archive.AcceptedConnections();
        const CApiError error = Call(m_Root, c.nOperation, c.items);
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
        else
            EXPECT_EQ(error.m_nNumber, c.nNumber) << error.m_sText;
        EXPECT_EQ(Row(), sRow);
        if (c.pszKey != nullptr)
            EXPECT_EQ(m_Archive.AcceptedConnections(), nAccepted) << "a connection was made";
        else
            EXPECT_EQ(m_Archive.Logins().size(), nLogins + 1);
    }
    EXPECT_EQ(other.AcceptedConnections(), 0u) << "the stored key's server was not the one reached";

    // A trial elsewhere with its own key logs in there and stores nothing.
    const CApiError trial = Call(m_Root, 2, {Item(kKey, other.Port(), 5)});
    EXPECT_EQ(trial.m_nNumber, 0) << trial.m_sText;
    ASSERT_EQ(other.Logins().size(), 1u);
    EXPECT_TRUE(other.Logins()[0].bAccepted);
    EXPECT_EQ(Row(), sRow);
}

TEST_F(OperNativeArchiveConfig, OnlyTheAdministratorReadsSavesOrTries)
{
    COperatorConsole data, manager, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    for (COperatorConsole* pConsole : {&data, &manager, &viewer})
        for (int nOperation : {0, 1, 2}) {
            SCOPED_TRACE(nOperation);
            std::vector<NativeArchiveConfigList> answer;
            const CApiError error = Call(*pConsole, nOperation, {Item(kKey, m_Archive.Port())}, &answer);
            EXPECT_TRUE(HasKey(error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << error.m_sText;
            EXPECT_TRUE(answer.empty());
        }
    EXPECT_TRUE(m_Archive.Logins().empty());
    EXPECT_EQ(Row(), "");
}
// The archive server's public key comes from the file the configuration
// names: with it an encrypted trial logs in; a file that holds no key is
// reported at the start and leaves encrypted links refused.
class OperNativeArchiveKeyFile : public COperatorServerTest {
protected:
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        if (IsSkipped())
            return;
        UseInstallationSecretsKey();
        ASSERT_TRUE(m_Archive.Start());
        m_Archive.AcceptKey(kKey);
    }
    void TearDown() override
    {
        CEncryptedValue::ClearStoredSecretsKey();
        COperatorServerTest::TearDown();
    }
    CApiError EncryptedTrial(COperatorConsole& console)
    {
        NativeArchiveConfig_Request_Msg request;
        NativeArchiveConfigList item;
        item.m_sArchiveAddr = "127.0.0.1";
        item.m_lArchivePort = m_Archive.Port();
        item.m_sArchiveKey = kKey;
        item.m_lArchiveFlags = 1;
        request.m_Items.push_back(item);
        NativeArchiveConfig_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 2, 0);
        return response.m_Error;
    }

    CTestNativeArchive m_Archive;
};

TEST_F(OperNativeArchiveKeyFile, TheNamedKeyFileLetsAnEncryptedTrialLogIn)
{
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", TestRsaKey().m_sPemPath, "-pubout", "-outform", "DER", "-out",
                            Path("archive.der")}));
    ASSERT_EQ(chmod(Path("archive.der").c_str(), 0600), 0);
    m_sConfigLines = "Native Archive Public Key File : " + Path("archive.der") + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const CApiError error = EncryptedTrial(root);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(m_Archive.Logins().size(), 1u);
    EXPECT_TRUE(m_Archive.Logins()[0].bAccepted);
    EXPECT_EQ(m_Archive.Logins()[0].sKey, kKey);

    // Without "Native Archive Plain Link" a plain trial connects nowhere.
    const size_t nAccepted = m_Archive.AcceptedConnections();
    NativeArchiveConfig_Request_Msg request;
    NativeArchiveConfigList item;
    item.m_sArchiveAddr = "127.0.0.1";
    item.m_lArchivePort = m_Archive.Port();
    item.m_sArchiveKey = kKey;
    item.m_lArchiveFlags = 0;
    request.m_Items.push_back(item);
    NativeArchiveConfig_Response_Msg response;
    root.Client().Manager()->CallOperation(&request, &response, 2, 0);
    EXPECT_TRUE(HasKey(response.m_Error, "QVERR_NATIVE_ARCHIVE_PLAIN_LINK_REFUSED")) << response.m_Error.m_sText;
    EXPECT_EQ(m_Archive.AcceptedConnections(), nAccepted);
}

TEST_F(OperNativeArchiveKeyFile, AFileWithoutAKeyIsReportedAndEncryptedLinksStayRefused)
{
    const std::string sFile = Path("not-a-key.der");
    std::ofstream(sFile) << "not a key";
    ASSERT_EQ(chmod(sFile.c_str(), 0600), 0);
    m_sConfigLines = "Native Archive Public Key File : " + sFile + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(EventsBecome("QVERR_NATIVE_ARCHIVE_LINK_KEY_UNUSABLE", "|\n"))
        << EventsOf("QVERR_NATIVE_ARCHIVE_LINK_KEY_UNUSABLE");
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const CApiError error = EncryptedTrial(root);
    EXPECT_TRUE(HasKey(error, "QVERR_NATIVE_ARCHIVE_NO_LINK_KEY")) << error.m_sText;
    EXPECT_EQ(m_Archive.AcceptedConnections(), 0u);
}
}  // namespace opernativearchive_pg

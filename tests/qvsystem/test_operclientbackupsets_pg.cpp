// The client backup-set list body against a database and storage of the
// test's own: the listing and its filters, and the reconciliation before
// it, which makes a removed set inactive but changes no row when the
// client's location is unreachable or its folder cannot be listed.  Then a
// console against the real server with a set the test client backed up.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverstoragefixture.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "qvsystem/operator/clients/operclientbackupsets.h"

namespace operclientbackupsets_pg {

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 9301;

class OperClientBackupSetsPg : public CServerStorageTest {
protected:
    OperClientBackupSetsPg() : CServerStorageTest("qvbsetlist_") {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'ACC3'), (4, 'ACC4')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (9301, 'ACC3', 'C30'), "
                              "(9302, 'ACC3', 'C31'), (9401, 'ACC4', 'C40')"));
        // Client C30: sets 1 and 2 stored, 3 active in the database only;
        // set 1's type carries bits above the low 16.  Its library size is
        // 0: the client has no library files, and a library calculation the
        // listing may start writes their share (0) whenever it runs.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name, set_type) VALUES "
                              "(9301, 1, 1, 'Beta', 65538), (9301, 2, 1, 'Alpha', 1), (9301, 3, 1, 'Gone', 1), "
                              "(9302, 1, 1, 'Other', 0), (9401, 1, 1, 'Far', 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size, "
                              "zek_prot_size, zek_qv_size) VALUES (9301, 1, 120, 0, 300, 400, 5, 6), "
                              "(9301, 3, 7, 0, 7, 7, 0, 0)"));
        for (int64_t nSet : {1, 2}) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
            std::filesystem::create_directories(LocationRoot() + "/" + sPath);
        }
    }

    static ClientBackupSets_Response_Msg Ask(const char* pszClient, int64_t nReqId = 0, const char* pszAccount = "",
                                             int nOperation = 0)
    {
        ClientBackupSets_Request_Msg request;
        std::strncpy(request.m_Header.m_szBoxSnum, pszClient, sizeof(request.m_Header.m_szBoxSnum) - 1);
        std::strncpy(request.m_Header.m_szAccountNum, pszAccount, sizeof(request.m_Header.m_szAccountNum) - 1);
        request.m_Header.m_nReqId = nReqId;
        ClientBackupSets_Response_Msg response;
        OperOnClientBackupSets(nullptr, nullptr, &request, &response, nOperation);
        return response;
    }
    static std::string Listed(const ClientBackupSets_Response_Msg& response)
    {
        std::string sText;
        for (const ClientBackupSetsList& item : response.m_Items)
            sText += std::string(item.m_szBoxSnum) + "/" + std::to_string(item.m_nReqId) + " " + item.m_sSetName +
                     ";";
        return sText;
    }
    std::string Rows()
    {
        return m_Db.Query("SELECT box_id, req_id, active FROM backup_sets ORDER BY box_id, req_id") + "sizes " +
               m_Db.Query("SELECT box_id, req_id FROM qvset_size ORDER BY box_id, req_id");
    }
    std::string ClientFolder()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient);
        sPath = LocationRoot() + "/" + sPath;
        while (!sPath.empty() && sPath.back() == '/')
            sPath.pop_back();
        return sPath;
    }
};

// A set gone from storage turns inactive and loses its size row before the
// list is read; the list is ordered by name and carries the sizes.
TEST_F(OperClientBackupSetsPg, ARemovedSetTurnsInactiveBeforeTheListing)
{
    const ClientBackupSets_Response_Msg response = Ask("C30");
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Listed(response), "C30/2 Alpha;C30/1 Beta;");
    EXPECT_EQ(Rows(), "9301|1|1\n9301|2|1\n9301|3|0\n9302|1|1\n9401|1|1\nsizes 9301|1\n");
    ASSERT_EQ(response.m_Items.size(), 2u);
    const ClientBackupSetsList& beta = response.m_Items[1];
    EXPECT_EQ(beta.m_dStoredSize, 120.0);
    EXPECT_EQ(beta.m_dProtSize, 300.0);
    EXPECT_EQ(beta.m_dNativeSize, 400.0);
    EXPECT_EQ(beta.m_dZekProtSize, 5.0);
    EXPECT_EQ(beta.m_dZekQvSize, 6.0);
    EXPECT_EQ(beta.m_nSetType, 2);
    // No size row: every size 0.
    EXPECT_EQ(response.m_Items[0].m_dStoredSize, 0.0);
    EXPECT_EQ(response.m_Items[0].m_dProtSize, 0.0);
}

// Storage that cannot be trusted proves nothing gone: the list is answered
// from the rows as they are and none of them changes.
TEST_F(OperClientBackupSetsPg, AnUnreachableLocationOrAFailedListingChangesNoRow)
{
    const std::string sBefore = Rows();
    // Each case moves a folder away, the second leaving a file in its place.
    struct Case {
        const char* pszName;
        std::string sMoved;
        bool bFileInPlace;
    };
    const Case cases[] = {{"the location's root renamed", LocationRoot(), false},
                          {"the client's folder a file", ClientFolder(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::rename(c.sMoved, c.sMoved + ".away");
        if (c.bFileInPlace)
            std::ofstream(c.sMoved) << "not a folder";
        const ClientBackupSets_Response_Msg response = Ask("C30");
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(Listed(response), "C30/2 Alpha;C30/1 Beta;C30/3 Gone;");
        EXPECT_EQ(Rows(), sBefore);
        std::filesystem::remove(c.sMoved);
        std::filesystem::rename(c.sMoved + ".away", c.sMoved);
    }
    // Storage back: the reconciliation takes place.
    EXPECT_EQ(Listed(Ask("C30")), "C30/2 Alpha;C30/1 Beta;");
}

// The filters, the lookup that comes first with request id 0, and the
// refusals, which change nothing.
TEST_F(OperClientBackupSetsPg, FiltersAndRefusals)
{
    const std::string sBefore = Rows();
    // A request id skips the reconciliation and narrows the list.
    EXPECT_EQ(Listed(Ask("C30", 3)), "C30/3 Gone;");
    // The account filter takes effect together with a request id.
    EXPECT_EQ(Listed(Ask("", 1, "ACC3")), "C30/1 Beta;C31/1 Other;");
    // The client number wins over the account number.
    EXPECT_EQ(Listed(Ask("C40", 1, "ACC3")), "C40/1 Far;");
    // A customer's sets, or every set, without a request id: the rows as
    // they are, by client and name.
    EXPECT_EQ(Listed(Ask("", 0, "ACC3")), "C30/2 Alpha;C30/1 Beta;C30/3 Gone;C31/1 Other;");
    EXPECT_EQ(Listed(Ask("", 0, "")), "C30/2 Alpha;C30/1 Beta;C30/3 Gone;C31/1 Other;C40/1 Far;");
    EXPECT_EQ(Rows(), sBefore);

    struct Refusal {
        const char* pszClient;
        const char* pszAccount;
        int nOperation;
        const char* pszKey;
    };
    for (const Refusal& r : {Refusal{"NOSUCH", "", 0, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
                             Refusal{"C30", "", 1, "QVERR_INVALID_OPERATION"}}) {
        SCOPED_TRACE(std::string(r.pszClient) + " " + r.pszAccount + " " + std::to_string(r.nOperation));
        const ClientBackupSets_Response_Msg response = Ask(r.pszClient, 0, r.pszAccount, r.nOperation);
        EXPECT_TRUE(HasKey(response.m_Error, r.pszKey)) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, 769);
        EXPECT_TRUE(response.m_Items.empty());
    }
    EXPECT_EQ(Rows(), sBefore);
}

}  // namespace operclientbackupsets_pg

namespace operclientbackupsets_console {

constexpr int kCallMs = 60000;
const backupclient::SScriptClient kClient{7311, 7411, "BSETS-CLIENT", "BSETSACC"};
constexpr int64_t kStoredSet = 3;

class OperClientBackupSetsConsole : public COperatorServerTest {
protected:
    // Backs up an empty set kStoredSet with the test client and waits for
    // its row.
    void BackUpOneSet()
    {
        for (const std::string& sStatement : backupclient::ClientRegistrationStatements(kClient))
            ASSERT_TRUE(m_Install.Database().Exec(sStatement)) << sStatement;
        CTestClient client;
        CApiError error;
        ASSERT_TRUE(client.Connect(m_nClientPort, error)) << error.m_sText;
        TestClientLogin login;
        login.sClientNumber = kClient.sClientNumber;
        login.sAccountNumber = kClient.sAccountNumber;
        login.nKind = backupclient::kScriptClientKind;
        login.nPlatform = backupclient::kScriptClientPlatform;
        backupclient::FillCookie(login.aPrivateCookie, backupclient::kPrivateCookieSeed);
        backupclient::FillCookie(login.aAccountCookie, backupclient::kAccountCookieSeed);
        backupclient::FillCookie(login.aHardware, backupclient::kHardwareSeed);
        const TestClientLoginAnswers answers = client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr);
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
        backupclient::CSessionSender sender(client);
        const auto pStarted = sender.Start(backupclient::FileSetStart(kStoredSet, "Stored", time(nullptr), 0));
        ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
        sender.Directory(1, 5, "Documents");
        const auto pComplete = sender.Complete(0);
        ASSERT_NE(pComplete, nullptr);
        ASSERT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
        sender.End();
        ASSERT_TRUE(WaitUntil([&] {
            return Query("SELECT active FROM backup_sets WHERE box_id = " + std::to_string(kClient.nBox) +
                         " AND req_id = 3") == "1\n";
        }));
    }
    static ClientBackupSets_Response_Msg Ask(COperatorConsole& console, const std::string& sClient)
    {
        ClientBackupSets_Request_Msg request;
        std::strncpy(request.m_Header.m_szBoxSnum, sClient.c_str(), sizeof(request.m_Header.m_szBoxSnum) - 1);
        ClientBackupSets_Response_Msg response;
        EXPECT_TRUE(console.Client().Manager()->CallOperationWithin(&request, &response, 0, 0, kCallMs));
        return response;
    }
};

// The set the client backed up is listed; a row whose set storage does not
// hold turns inactive; a viewer may read the list.
TEST_F(OperClientBackupSetsConsole, AViewerListsTheStoredSetAndARemovedSetTurnsInactive)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(BackUpOneSet());
    const std::string sClient = std::to_string(kClient.nBox);
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO backup_sets (box_id, req_id, active, set_name) VALUES (" +
                                          sClient + ", 8, 1, 'Removed')"));
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO qvset_size (box_id, req_id, qv_size) VALUES (" + sClient +
                                          ", 8, 5)"));

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const ClientBackupSets_Response_Msg response = Ask(viewer, kClient.sClientNumber);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_EQ(response.m_Items[0].m_nReqId, kStoredSet);
    EXPECT_STREQ(response.m_Items[0].m_szBoxSnum, kClient.sClientNumber.c_str());
    EXPECT_EQ(Query("SELECT req_id, active FROM backup_sets WHERE box_id = " + sClient + " ORDER BY req_id"),
              "3|1\n8|0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qvset_size WHERE box_id = " + sClient + " AND req_id = 8"), "0\n");

    // An unknown client: the refusal as the server set it.
    const ClientBackupSets_Response_Msg unknown = Ask(viewer, "NO-SUCH-CLIENT");
    EXPECT_TRUE(HasKey(unknown.m_Error, "QVERR_FAILED_TO_GET_QVBOX_INFO")) << unknown.m_Error.m_sText;
    EXPECT_EQ(unknown.m_Error.m_nType, 769);
    EXPECT_TRUE(unknown.m_Items.empty());
}

}  // namespace operclientbackupsets_console

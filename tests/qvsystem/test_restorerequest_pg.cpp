// RestoreRequest and the restore file lists against the real server program
// over the loopback: the refusals that change nothing, the file lists
// refused outside a restore session, and a media order that writes its
// persistent lock, its cdrequests row and its audit row and is closed as
// received when the client's connection ends, the lock left for the media
// work.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/keynumber.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/records/restorerecords.h"
#include "serverprogramfixture.h"

namespace restorerequestprogram_pg {

class RestoreRequestProgramTest : public CServerProgramTest {
protected:
    RestoreRequestProgramTest() : CServerProgramTest("qvrestorerequestprogram_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        ASSERT_TRUE(Db().Exec("INSERT INTO cdspecs (media, type, capacity, unitprice, fixedprice) "
                              "VALUES ('BD', 2, 25000, 20, 5.5)"));
        StartServer();
        ConnectAndLogInClient(m_pClient);
    }
    void TearDown() override
    {
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    static RestoreRequestReq MediaOrder(int32_t nFlags)
    {
        RestoreRequestReq header;
        header.m_nBackupSetId = 3;
        header.m_sBackupSetName = "Photos";
        header.m_nOptions = nFlags;
        header.m_nStrictSync = 0;   // the set has no description: the check is forgotten
        snprintf(header.m_szUserName, sizeof header.m_szUserName, "%s", "bob");
        snprintf(header.m_szMedia, sizeof header.m_szMedia, "%s", "BD");
        return header;
    }
    CApiError Ask(const RestoreRequestReq& header, int nOperation)
    {
        RestoreRequest_Request_Msg request;
        request.m_Header = header;
        return m_pClient->Call<RestoreRequest_Response_Msg>(request, nOperation)->m_Error;
    }
    std::string Rows(const char* pszTable) { return Db().Query(std::string("SELECT count(*) FROM ") + pszTable); }

    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(RestoreRequestProgramTest, RefusalsAndFileListsOutsideASessionChangeNothing)
{
    EXPECT_EQ(Ask(MediaOrder(kRestoreOptMediaOrder), 1).m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    const CApiError shared = Ask(MediaOrder(kRestoreOptMediaOrder | kRestoreOptDisabledA), 0);
    EXPECT_EQ(shared.m_nNumber, KeyNumber("RODOZIRIZ_DISABLED_FEATURE_ERR"));
    EXPECT_NE(shared.m_sText.find("Shared/Attached"), std::string::npos) << shared.m_sText;

    for (int nOperation : {1, 2}) {
        RestoreReqFiles_Request_Msg files;
        files.m_Items.emplace_back().m_nFileId = 7;
        const CApiError error = m_pClient->Call<RestoreReqFiles_Response_Msg>(files, nOperation)->m_Error;
        EXPECT_EQ(error.m_nNumber,
                  KeyNumber(nOperation == 1 ? "QVERR_OPERATION_UNEXPECTED" : "QVERR_INVALID_OPERATION"))
            << nOperation << ": " << error.m_sText;
    }
    RestoreReqFLR_Request_Msg parts;
    parts.m_Items.emplace_back().m_dLength = 512.0;
    EXPECT_EQ(m_pClient->Call<RestoreReqFLR_Response_Msg>(parts, 0)->m_Error.m_nNumber,
              KeyNumber("QVERR_INVALID_OPERATION"));

    EXPECT_EQ(m_pClient->Connection().KeepAlive().m_nNumber, 0);
    EXPECT_EQ(Rows("persistent_locks"), "0\n");
    EXPECT_EQ(Rows("cdrequests"), "0\n");
    EXPECT_EQ(Rows("qv_audit WHERE table_id = 25"), "0\n");
}

TEST_F(RestoreRequestProgramTest, AMediaOrderLeavesItsLockRowAndAuditRowAndStopsWithTheConnection)
{
    // 0x800 is tested before 0x2000: this is a media order.
    const CApiError error = Ask(MediaOrder(kRestoreOptMediaOrder | kRestoreOptRefused), 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText << ReadFile(ErrorFile());
    EXPECT_EQ(Db().Query("SELECT account_id, box_id, req_id, lock_type FROM persistent_locks"), "1|20|3|2\n");
    EXPECT_EQ(Db().Query("SELECT username, accountid, accountnum, boxid, qvboxnumber, setid, bsetname, state, price, "
                         "media, producetime FROM cdrequests"),
              "bob|1|ACC|20|C-20|3|Photos|0|25.5|BD|00/00/0000 00:00:00\n");
    EXPECT_EQ(Db().Query("SELECT userid, type, table_name FROM qv_audit WHERE table_id = 25"), "C-20|1|cdrequests\n");

    // While the order's activity runs the connection starts nothing else.
    EXPECT_EQ(Ask(MediaOrder(kRestoreOptMediaOrder), 0).m_nNumber,
              KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"));
    EXPECT_EQ(Rows("cdrequests"), "1\n");

    // The client goes without its Complete: the order is stopped, its lock
    // stays until the order is deleted.
    m_pClient.reset();
    EXPECT_TRUE(WaitUntil([&] { return Db().Query("SELECT state FROM cdrequests") == "-2\n"; }, kServerRunDeadline))
        << Db().Query("SELECT state FROM cdrequests");
    EXPECT_EQ(Db().Query("SELECT requestfinishtime > 0 FROM cdrequests"), "t\n");
    EXPECT_EQ(Rows("persistent_locks"), "1\n");
}

}  // namespace restorerequestprogram_pg

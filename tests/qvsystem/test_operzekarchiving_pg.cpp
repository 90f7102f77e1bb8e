// StartZekArchiving (4196 v3) against the real server program: the lock
// test takes the set's archiving lock and leaves none, or answers the
// director's refusal when the set already has one; the run is a data
// operator's, and without an archiving link every client is refused,
// leaving no lock or request behind; a set whose view cannot be built is
// answered at once.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekarchivingmessages.h"

namespace {

constexpr int kZekLockTest = 0;
constexpr int kZekRun = 1;

CApiError AskArchiving(COperatorConsole& console, int nOperation, int64_t nSetId, int32_t nOptions = 0)
{
    StartZekArchiving_Request_Msg request;
    request.m_Header.m_nAccountId = 41;
    request.m_Header.m_nBoxId = 141;
    request.m_Header.m_nSetId = nSetId;
    request.m_Header.m_nOptions = nOptions;
    request.m_Header.m_sLabel = "yearly";
    StartZekArchivingList& item = request.m_Items.emplace_back();
    item.m_sPath = "C:\\data";
    item.m_nSelector = -1;
    StartZekArchiving_Response_Msg response;
    return console.Call(request, response, nOperation);
}

class OperZekArchiving : public COperatorServerTest {};

}  // namespace

TEST_F(OperZekArchiving, TheLockTestLeavesNoLockAndTheRunIsRefusedWithoutAnArchivingLink)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num) VALUES (41, 'ZKACC')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (141, 'ZKACC', 'ZK-1', 1)"));
    // Set 9 has an archiving request and its lock, which the director loads
    // at its start.
    ASSERT_TRUE(db.Exec("INSERT INTO archive_request (box_id, set_id) VALUES (141, 9)"));
    ASSERT_TRUE(db.Exec("INSERT INTO persistent_locks (account_id, box_id, req_id, lock_type, status, message) "
                        "VALUES (41, 141, 9, 7, 0, 'held')"));
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sLocks = "SELECT account_id, box_id, req_id, lock_type, message FROM persistent_locks "
                               "ORDER BY req_id";
    ASSERT_EQ(Query(sLocks), "41|141|9|7|held\n");
    const std::string sRequests = "SELECT count(*) FROM archive_request";

    COperatorConsole viewer, dataop;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(dataop, "dataop"));
    // The lock test is any operator's: a free set (asked twice: a lock the
    // first left behind would refuse the second), then the held one.
    for (int64_t nSet : {0, 3, 3}) {
        const CApiError free = AskArchiving(viewer, kZekLockTest, nSet);
        EXPECT_EQ(free.m_nNumber, 0) << "set " << nSet << ": " << free.m_sText;
        EXPECT_EQ(Query(sLocks), "41|141|9|7|held\n") << "set " << nSet;
    }
    const CApiError held = AskArchiving(viewer, kZekLockTest, 9);
    EXPECT_TRUE(HasKey(held, "ACCESS_DENIED_LOCKED_ERR")) << held.m_sText;
    EXPECT_EQ(Query(sLocks), "41|141|9|7|held\n");

    // The run: rights first, then the missing link's refusal, whatever the
    // options; nothing is left behind.
    struct Run {
        COperatorConsole* pConsole;
        int32_t nOptions;
        const char* pszKey;
    };
    const Run runs[] = {
        {&viewer, 0, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {&dataop, 0, "QVERR_CLN_ZEK_NOT_ALLOWED"},
        {&dataop, 1, "QVERR_CLN_ZEK_NOT_ALLOWED"},
    };
    for (const Run& r : runs) {
        const CApiError error = AskArchiving(*r.pConsole, kZekRun, 0, r.nOptions);
        EXPECT_TRUE(HasKey(error, r.pszKey)) << r.pszKey << ": " << error.m_sText;
    }
    // With a set, its view comes first: a set that cannot be read answers
    // at once instead of holding the worker while its view is asked for.
    const CApiError withSet = AskArchiving(dataop, kZekRun, 5);
    EXPECT_TRUE(HasKey(withSet, "QVERR_FATAL_ERROR_ON_BROWSE")) << withSet.m_sText;
    EXPECT_EQ(Query(sLocks), "41|141|9|7|held\n");
    EXPECT_EQ(Query(sRequests), "1\n");
}

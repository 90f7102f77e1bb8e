// StartZekArchiving (4196 v3) against the real server program: the lock
// test and the run are a data operator's; the lock test leaves no lock, or
// answers the director's refusal when the set already has one; without an
// archiving link every client is refused, leaving no lock or request
// behind; a set whose view cannot be built is answered at once.  In one
// process, with a director of the test's own: the lock test never stops a
// running backup, whose lock refuses it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/directorleaf.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/zekarchivingmessages.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/stored/operzekarchiving.h"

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
    // The lock test is a data operator's: a free set (asked twice: a lock
    // the first left behind would refuse the second), then the held one.
    const CApiError notAllowed = AskArchiving(viewer, kZekLockTest, 3);
    EXPECT_TRUE(HasKey(notAllowed, "QVERR_USER_NOT_ALLOWED_OPERATION")) << notAllowed.m_sText;
    for (int64_t nSet : {0, 3, 3}) {
        const CApiError free = AskArchiving(dataop, kZekLockTest, nSet);
        EXPECT_EQ(free.m_nNumber, 0) << "set " << nSet << ": " << free.m_sText;
        EXPECT_EQ(Query(sLocks), "41|141|9|7|held\n") << "set " << nSet;
    }
    const CApiError held = AskArchiving(dataop, kZekLockTest, 9);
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

namespace operzekarchiving_probe {

// The built-in priorities of a backup's lock (type 2) and of archiving's
// (type 9): archiving's number is the smaller, so its lock would displace
// a running backup.
class CBuiltInPriorities : public ILockPriorities {
public:
    int32_t GetLockPriority(int64_t /*nClientId*/, int32_t nLockType) override { return nLockType == 2 ? 12 : 2; }
    void Invalidate() override {}
};

// A backup that stops when asked, letting its lock go.
class CStoppingBackup : public ILockHolderActivities {
public:
    void StopForConflict(int64_t /*nActivityId*/, const std::string& sRequester, bool /*bRecordConflict*/) override
    {
        m_sAskedBy = sRequester;
        m_pLock.reset();
    }
    std::shared_ptr<CBackupSetLock> m_pLock;
    std::string m_sAskedBy;
};

}  // namespace operzekarchiving_probe

TEST(OperZekArchivingProbe, TheLockTestNeverStopsARunningBackup)
{
    CDirectorUnderTest under(false);
    CLocalQvDirector& director = under.Director();
    operzekarchiving_probe::CBuiltInPriorities priorities;
    operzekarchiving_probe::CStoppingBackup backup;
    director.AttachLockPriorities(&priorities);
    director.LockTable().AttachHolderActivities(&backup);
    CApiError error;
    ASSERT_TRUE(director.LockBackupSet(41, 141, 3, kLockModeReadWrite, 2, "Backup", backup.m_pLock, error, 7))
        << error.m_sText;

    CApiError refused;
    EXPECT_FALSE(ProbeZekArchivingLock(director, 41, 141, 3, refused));
    EXPECT_TRUE(HasKey(refused, "ACCESS_DENIED_LOCKED_ERR")) << refused.m_sText;
    EXPECT_NE(refused.m_sText.find("Backup"), std::string::npos) << refused.m_sText;
    EXPECT_EQ(backup.m_sAskedBy, "") << "the backup was asked to stop";
    EXPECT_TRUE(backup.m_pLock) << "the backup lost its lock";
    EXPECT_TRUE(director.LockTable().PersistentEntries().empty());

    // Another set of the client is free, and stays so.
    CApiError free;
    EXPECT_TRUE(ProbeZekArchivingLock(director, 41, 141, 4, free)) << free.m_sText;
    EXPECT_TRUE(director.LockTable().PersistentEntries().empty());
    EXPECT_TRUE(backup.m_pLock);
    director.LockTable().AttachHolderActivities(nullptr);
    director.AttachLockPriorities(nullptr);
}

// The stored archive requests in one process on the test PostgreSQL
// (archive_request, customer, qvbox, qv_audit and persistent_locks
// shadowed by each case's rows), with the process's director: a deletion is
// refused while the request's lock is held (by an activity working on it)
// and changes nothing, and is granted once the lock is let go; the option
// bits of a request started again.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "activity/archiving/archiverequests.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"

namespace archiverequests_pg {

class ArchiveRequestsPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"archive_request", "customer", "qvbox", "qv_audit", "persistent_locks"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num) VALUES (61, 'AR61')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (161, 'AR61', 'QV161')");
        Exec("INSERT INTO archive_request (archive_id, request_time, box_id, set_id, session_label) "
             "VALUES (701, 100, 161, 2, 'nightly')");
    }
};

}  // namespace archiverequests_pg

using archiverequests_pg::ArchiveRequestsPg;

TEST_F(ArchiveRequestsPg, ADeletionIsRefusedWhileTheRequestsLockIsHeldAndGrantedOnceItIsLetGo)
{
    // What the activity working on request 701 holds.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSetNow(-2, -2, -701, kLockModeGeneric, kArchiveRequestLockType,
                                                 "archiving", pHeld, error))
        << error.m_sText;
    CApiError refused;
    EXPECT_FALSE(DeleteArchiveRequest(701, "opdata", refused));
    EXPECT_TRUE(HasKey(refused, "RODOZIRIZ_ACCESS_REVOKED_ERR")) << refused.m_nNumber << " " << refused.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "1\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");

    // Another request's lock is no obstacle; the held one, let go, neither.
    pHeld.reset();
    std::shared_ptr<CBackupSetLock> pOther;
    CApiError other;
    ASSERT_TRUE(GetQvDirector().LockBackupSetNow(-2, -2, -702, kLockModeGeneric, kArchiveRequestLockType,
                                                 "archiving", pOther, other))
        << other.m_sText;
    CApiError granted;
    EXPECT_TRUE(DeleteArchiveRequest(701, "opdata", granted)) << granted.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM archive_request", 1), "0\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_id, remark FROM qv_audit", 4),
              "opdata|2|21|Delete: archive_id='701', box_id='161', set_id='2', session_label='nightly', "
              "zek_archive_id='0'\n");
}

TEST(ArchiveRequestOptions, AStartAgainKeepsTheStoredBitsButTheRunsOwnAndTakesTheGivenOnes)
{
    struct Case {
        int64_t nStored;
        int64_t nGiven;
        int64_t nExpected;
    };
    const Case cases[] = {
        {0, 0, 0x20000},
        {0x7E, 0, 0x20004},             // 0x02, 0x08, 0x10, 0x20, 0x40 dropped, 0x04 kept
        {0x4, 0x7E, 0x20004 | 0x08 | 0x10},  // 0x08 wins over 0x02; 0x20 and 0x40 never given
        {0, 0x02, 0x20002},
        {0x08, 0x02, 0x20002},          // the stored 0x08 gives way to the given 0x02
        {0, 0x10, 0x20010},
        {0x10000 | 0x1, 0x20000, 0x30001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestartedArchiveOptions(c.nStored, c.nGiven), c.nExpected)
            << std::hex << c.nStored << " / " << c.nGiven;
}

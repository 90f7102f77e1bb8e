// The director's persistent locks in table persistent_locks on the test
// PostgreSQL server: they survive a restart of the director (saved, a new
// director, loaded), stale rows of types 2 and 7 and rows of unknown types
// vanish at the load, removals and status changes reach the rows, and a
// table that cannot be read or written refuses without changing anything.
//
// Each test makes its own temporary tables on the one connection of its
// database manager.  The locks are asked of the director itself and through
// an in-process leaf (its remote director over a real link to a director
// node running that director); what the director is given and its table in
// memory are always its own.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/directorleaf.h"
#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/keytext.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"

namespace {

class CPersistentRecoveryOn : public ILockRecoveryState {
public:
    bool IsRecoveryEnabled() override { return true; }
    int32_t GetRecoveryState(int64_t, int64_t) override { return 0; }
};

class DirectorPersistentLocks : public CPgTestFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"persistent_locks", "cdrequests", "archive_request"})
            Exec(std::string("CREATE TEMP TABLE ") + pszTable + " (LIKE public." + pszTable + " INCLUDING ALL)");
    }

    // A director that keeps its persistent locks in the test's table, with
    // its callers (Local: itself; Leaf: through an in-process leaf).
    std::unique_ptr<CDirectorUnderTest> StoredDirector()
    {
        auto pUnder = std::make_unique<CDirectorUnderTest>(GetParam());
        EXPECT_TRUE(pUnder->Ready());
        pUnder->Director().LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        return pUnder;
    }

    // The stored rows as "account|client|set|type|status|message", ordered.
    std::string Rows()
    {
        std::unique_ptr<ApiResultSet> rows(m_pDb->ExecuteQuery(
            "SELECT account_id, box_id, req_id, lock_type, status, message FROM persistent_locks "
            "ORDER BY account_id, box_id, req_id, lock_type"));
        EXPECT_TRUE(rows) << m_pDb->GetErrorString();
        std::string sRows;
        while (rows && rows->Next() == 0) {
            for (int n = 0; n < 6; ++n) {
                std::string sValue;
                rows->getString(n, sValue);
                sRows += (n == 0 ? "" : "|") + sValue;
            }
            sRows += "\n";
        }
        return sRows;
    }

    // The locks in memory in the form of Rows, ordered the same way.
    static std::string Entries(CLocalQvDirector& director)
    {
        std::set<std::string> lines;
        for (const PersistentLockEntry& entry : director.LockTable().PersistentEntries())
            lines.insert(std::to_string(entry.ids.nAccountId) + "|" + std::to_string(entry.ids.nClientId) + "|" +
                         std::to_string(entry.ids.nSetId) + "|" + std::to_string(entry.nType) + "|" +
                         std::to_string(entry.nStatus) + "|" + entry.sMessage + "\n");
        std::string sEntries;
        for (const std::string& sLine : lines)
            sEntries += sLine;
        return sEntries;
    }

    // Whether a read/write lock of the set is granted (and let go again).
    static bool CanWrite(CQvDirector& director, int64_t nAccount, int64_t nClient, int64_t nSet, CApiError& error)
    {
        std::shared_ptr<CBackupSetLock> pLock;
        return director.LockBackupSet(nAccount, nClient, nSet, kLockModeReadWrite, 10, "Backup", pLock, error);
    }
};

INSTANTIATE_TEST_SUITE_P(Callers, DirectorPersistentLocks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Leaf" : "Local"; });

TEST_P(DirectorPersistentLocks, LocksSurviveARestartAndStaleRowsVanishAtTheLoad)
{
    {
        auto pDirector = StoredDirector();
        CApiError error;
        ASSERT_TRUE(pDirector->Caller().PersistentLock(4, 7, 12, kPersistentLockGeneral, 10, "Held by the operator", error,
                                              false))
            << error.m_sText;
        ASSERT_TRUE(pDirector->Caller().PersistentLock(4, 7, 13, kPersistentLockMediaRequest, 10, "Media export", error,
                                              false));
        ASSERT_TRUE(pDirector->Caller().PersistentLock(5, 8, 1, kPersistentLockArchiveRequest, 10, "Archiving", error,
                                              false));
        ASSERT_TRUE(pDirector->Caller().PersistentLock(5, 8, 2, kPersistentLockArchiveRequest, 10, "Archived before",
                                              error, false));
        ASSERT_TRUE(pDirector->Caller().PersistentLock(6, 0, 0, kPersistentLockMediaRequest, 10, "Exported before", error,
                                              false));
        EXPECT_EQ(Rows(), "4|7|12|1|0|Held by the operator\n4|7|13|2|0|Media export\n5|8|1|7|0|Archiving\n"
                          "5|8|2|7|0|Archived before\n6|0|0|2|0|Exported before\n");
    }
    // While the server is down: the requests of two locks remain, a row of
    // an unknown type appears.
    Exec("INSERT INTO cdrequests (boxid, setid) VALUES (7, 13)");
    Exec("INSERT INTO cdrequests (boxid, setid) VALUES (8, 2)");   // another client's set 2
    Exec("INSERT INTO archive_request (box_id, set_id) VALUES (8, 1)");
    Exec("INSERT INTO persistent_locks (account_id, box_id, req_id, lock_type, status, message) "
         "VALUES (9, 9, 9, 3, 0, 'unknown type')");

    auto pDirector = StoredDirector();
    CApiError error;
    EXPECT_FALSE(CanWrite(pDirector->Caller(), 4, 7, 12, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("ACCESS_DENIED_LOCKED_ERR"));
    EXPECT_EQ(error.m_sText, TranslateKey("ACCESS_DENIED_LOCKED_ERR").m_sText + " (Held by the operator)");
    EXPECT_EQ(Entries(pDirector->Director()), "4|7|12|1|0|Held by the operator\n4|7|13|2|0|Media export\n5|8|1|7|0|Archiving\n");
    EXPECT_EQ(Rows(), "4|7|12|1|0|Held by the operator\n4|7|13|2|0|Media export\n5|8|1|7|0|Archiving\n");
    EXPECT_FALSE(CanWrite(pDirector->Caller(), 5, 8, 0, error)) << "a client lock meets the set's persistent lock";
    EXPECT_TRUE(CanWrite(pDirector->Caller(), 5, 8, 2, error)) << error.m_sText;
    EXPECT_TRUE(CanWrite(pDirector->Caller(), 6, 1, 1, error)) << error.m_sText;
}

TEST_P(DirectorPersistentLocks, RemovalAndStatusReachTheRows)
{
    auto pDirector = StoredDirector();
    CPersistentRecoveryOn recovery;
    pDirector->Director().LockTable().AttachRecoveryState(&recovery);
    CApiError error;
    ASSERT_TRUE(pDirector->Caller().PersistentLock(4, 7, 12, kPersistentLockGeneral, 10, "First", error, false));
    EXPECT_FALSE(pDirector->Caller().PersistentLock(4, 7, 12, kPersistentLockGeneral, 10, "Second", error, false));
    EXPECT_EQ(error.m_sText, TranslateKey("ACCESS_DENIED_LOCKED_ERR").m_sText + " (First)");
    ASSERT_TRUE(pDirector->Caller().PersistentLock(4, 7, 12, kPersistentLockMediaRequest, 10, "Media", error, false));
    Exec("INSERT INTO cdrequests (boxid, setid) VALUES (7, 12)");
    ASSERT_TRUE(pDirector->Caller().PersistentLock(4, 8, 1, kPersistentLockGeneral, 10, "Other client", error, false));
    ASSERT_TRUE(pDirector->Caller().PersistentLock(5, 1, 1, kPersistentLockGeneral, 10, "Other account", error, false));

    pDirector->Caller().setPersistentLockStatus(4, 7, 0, 2);
    EXPECT_EQ(Rows(), "4|7|12|1|2|First\n4|7|12|2|2|Media\n4|8|1|1|0|Other client\n5|1|1|1|0|Other account\n");
    pDirector->Caller().setPersistentLockStatus(4, 0, 0, 3);
    EXPECT_EQ(Rows(), "4|7|12|1|3|First\n4|7|12|2|3|Media\n4|8|1|1|3|Other client\n5|1|1|1|0|Other account\n");
    EXPECT_FALSE(pDirector->Caller().IsPersistentLockValid(4, 8, 1, kPersistentLockGeneral, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_PERSISTENT_LOCK"));

    pDirector->Caller().PersistentUnlock(4, 7, 0, kPersistentLockGeneral);   // not these ids
    pDirector->Caller().PersistentUnlock(4, 7, 12, kPersistentLockGeneral);
    EXPECT_EQ(Rows(), "4|7|12|2|3|Media\n4|8|1|1|3|Other client\n5|1|1|1|0|Other account\n");

    // A restart with the recovery on reads the statuses back.
    auto pRestarted = StoredDirector();
    pRestarted->Director().LockTable().AttachRecoveryState(&recovery);
    EXPECT_FALSE(pRestarted->Caller().IsPersistentLockValid(4, 7, 12, kPersistentLockMediaRequest, error));
    EXPECT_TRUE(pRestarted->Caller().IsPersistentLockValid(5, 1, 1, kPersistentLockGeneral, error));
    // With the recovery off statuses are taken as valid.
    auto pPlain = StoredDirector();
    EXPECT_FALSE(CanWrite(pPlain->Caller(), 4, 8, 1, error)) << "the invalid mark counts only in recovery";
    EXPECT_EQ(Entries(pPlain->Director()), "4|7|12|2|0|Media\n4|8|1|1|0|Other client\n5|1|1|1|0|Other account\n");
}

TEST_P(DirectorPersistentLocks, TableThatFailsRefusesAndChangesNothing)
{
    auto pDirector = StoredDirector();
    CApiError error;
    ASSERT_TRUE(pDirector->Caller().PersistentLock(4, 7, 12, kPersistentLockGeneral, 10, "First", error, false));

    // A failed insert: neither the table in memory nor the rows change.
    Exec("ALTER TABLE persistent_locks ADD CONSTRAINT no_second CHECK (account_id <> 5)");
    EXPECT_FALSE(pDirector->Caller().PersistentLock(5, 1, 1, kPersistentLockGeneral, 10, "Refused", error, false));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_sText.find("(Refused)"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Entries(pDirector->Director()), "4|7|12|1|0|First\n");
    EXPECT_TRUE(CanWrite(pDirector->Caller(), 5, 1, 1, error));

    // A failed deletion leaves the row, which the next use reads back; a
    // load that fails while a lock is removed is reported.
    static std::vector<std::string> s_Reported;
    s_Reported.clear();
    SetLockFailureSink([](const CApiError& failure, const char* pszOperation) {
        s_Reported.push_back(std::string(pszOperation) + " " + std::to_string(failure.m_nType));
    });
    Exec("ALTER TABLE persistent_locks RENAME COLUMN lock_type TO lock_type_away");
    pDirector->Caller().PersistentUnlock(4, 7, 12, kPersistentLockGeneral);
    EXPECT_EQ(Entries(pDirector->Director()), "");
    EXPECT_TRUE(s_Reported.empty());
    pDirector->Caller().PersistentUnlock(4, 7, 12, kPersistentLockGeneral);
    EXPECT_EQ(s_Reported, std::vector<std::string>{"PersistentUnlock 772"});
    SetLockFailureSink(nullptr);
    Exec("ALTER TABLE persistent_locks RENAME COLUMN lock_type_away TO lock_type");
    EXPECT_FALSE(CanWrite(pDirector->Caller(), 4, 7, 12, error)) << "the row is read back";
    EXPECT_EQ(Entries(pDirector->Director()), "4|7|12|1|0|First\n");

    // A table that cannot be read refuses every lock with the database's
    // error, read-only ones too.
    Exec("ALTER TABLE persistent_locks RENAME COLUMN message TO message_away");
    auto pRestarted = StoredDirector();
    std::shared_ptr<CBackupSetLock> pLock;
    EXPECT_FALSE(pRestarted->Caller().LockBackupSet(6, 1, 1, kLockModeReadOnly, 10, "Restore", pLock, error));
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_TRUE(pRestarted->Director().LockTable().Entries().empty());
    // Except the location-wide lock that ignores recovery.
    EXPECT_TRUE(pRestarted->Caller().LockBackupSet(0, 0, 3, kLockModeReadOnly, 17, "Scan", pLock, error, -1, true));
    Exec("ALTER TABLE persistent_locks RENAME COLUMN message_away TO message");
    pLock.reset();
    EXPECT_FALSE(CanWrite(pRestarted->Caller(), 4, 7, 12, error)) << "read once the table is back";
}

}  // namespace

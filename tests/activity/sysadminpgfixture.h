// Test support: a case of the client administration on the test database.
// The tables it reads and writes are shadowed (the size store's too, which
// is read again at the start and at the end of the case: the shared tables
// hold the rows of other processes' cases), client 4 (customer C4) has
// the active set 5, and the live path manager has one storage location,
// id 1 at loc1/ below a fresh temporary directory (CPgStorageTest); the
// location set and the link cache are cleared again at the end of the case.
//
//   class MyCase : public CSysAdminPgTest {
//   protected:
//       MyCase() : CSysAdminPgTest("sysadmin_mycase_") {}
//   };
#pragma once

#include <gtest/gtest.h>

#include "common/pgstoragefixture.h"
#include "qvsystem/director/director.h"

class CSysAdminPgTest : public CPgStorageTest {
protected:
    explicit CSysAdminPgTest(const char* pszPrefix) : CPgStorageTest(pszPrefix) {}
    // A case that overrides it calls it first and returns when the case is
    // skipped or has failed.
    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // What the store holds of earlier cases goes where it came from.
        GetQvDirector().InvalidateInternalCustomerList();
        m_bSizesLoaded = true;
        for (const char* pszTable :
             {"backup_sets", "qvbox", "storage", "connection_log", "lib_files", "qvset_size", "qvbox_size"})
            ShadowTable(pszTable);
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (4, 'A3', 'C4')");
        Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (4, 5, 'set', 1)");
    }
    // The size store forgets the case's rows before the shadows go.
    void TearDown() override
    {
        if (m_bSizesLoaded)
            GetQvDirector().InvalidateInternalCustomerList();
        CPgStorageTest::TearDown();
    }

private:
    bool m_bSizesLoaded = false;
};

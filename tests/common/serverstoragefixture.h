// Test support: a case with a server database of its own (the server's
// tables, with bSeed a fresh installation's rows; common/serverconnection.h)
// and the live storage (g_sPathManager) over locations below a fresh test
// directory (common/livelocations.h: loc<id>/ with its data folder, the
// first the default); skipped without a test server.  The locations go at
// the end of the case.
//
//   class MyCase : public CServerStorageTest {
//   protected:
//       MyCase() : CServerStorageTest("qvmycase_") {}
//       void SetUp() override
//       {
//           CServerStorageTest::SetUp();
//           if (IsSkipped() || HasFatalFailure())
//               return;
//           ...
//       }
//   };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/buildpaths.h"
#include "common/livelocations.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"

class CServerStorageTest : public CServerDatabaseTest, protected CTestDir {
protected:
    // vIds: the locations made at SetUp (none: the case makes its own with
    // m_Locations).
    explicit CServerStorageTest(const char* pszPrefix, bool bSeed = false, std::vector<int64_t> vIds = {1})
        : CServerDatabaseTest(buildpaths::SqlDir(), bSeed), CTestDir(pszPrefix), m_vIds(std::move(vIds))
    {
    }

    // A fixture that prepares more calls this first and returns when the
    // case is skipped or has failed.
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        if (!m_vIds.empty())
            m_Locations.Make(*this, m_vIds);
    }
    void TearDown() override { m_Locations.Clear(); }

    // The root of location nId, without the trailing separator.
    std::string LocationRoot(int64_t nId = 1) const { return Path("loc" + std::to_string(nId)); }

    // The rows of one client's set: customer nAccount (account number
    // "A<nAccount>"), its client nClient ("C<nClient>") and the client's
    // active set nSet named sSetName.  A fatal failure of the case when a
    // row cannot be written.
    void AddClientSet(int64_t nAccount, int64_t nClient, int64_t nSet, const std::string& sSetName)
    {
        const std::string sAccount = "'A" + std::to_string(nAccount) + "'";
        for (const std::string& sSQL :
             {"INSERT INTO customer (account_id, account_num) VALUES (" + std::to_string(nAccount) + ", " + sAccount +
                  ")",
              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + std::to_string(nClient) + ", " +
                  sAccount + ", 'C" + std::to_string(nClient) + "')",
              "INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (" + std::to_string(nClient) + ", " +
                  std::to_string(nSet) + ", '" + sSetName + "', 1)"})
            ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL;
    }

    CLiveLocations m_Locations;

private:
    std::vector<int64_t> m_vIds;
};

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

    CLiveLocations m_Locations;

private:
    std::vector<int64_t> m_vIds;
};

// Test support: a case whose process database manager holds one connection
// to the test server (common/pgtestfixture.h) and whose live storage
// (g_sPathManager) is locations below a fresh test directory
// (common/livelocations.h: loc<id>/ with its data folder, the first the
// default); skipped without a test server.  The locations go at the end of
// the case.
//
//   class MyCase : public CPgStorageTest {
//   protected:
//       MyCase() : CPgStorageTest("qvmycase_") {}
//       void SetUp() override
//       {
//           CPgStorageTest::SetUp();
//           if (IsSkipped() || HasFatalFailure())
//               return;
//           ShadowTable("backup_sets");
//       }
//   };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/livelocations.h"
#include "common/pgtestfixture.h"
#include "common/tempdir.h"

class CPgStorageTest : public CPgTestFixture, protected CTestDir {
protected:
    // pszPrefix names the test directory; vIds: the locations made at SetUp
    // (none: the case makes its own with m_Locations).
    explicit CPgStorageTest(const char* pszPrefix, std::vector<int64_t> vIds = {1})
        : CTestDir(pszPrefix), m_vIds(std::move(vIds))
    {
    }

    // The connection, then the test directory and the locations.  A fixture
    // that prepares more calls this first and returns when the case is
    // skipped or has failed.
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        if (!m_vIds.empty())
            m_Locations.Make(*this, m_vIds);
    }
    // The locations cleared, then the process manager taken away.
    void TearDown() override
    {
        m_Locations.Clear();
        CPgTestFixture::TearDown();
    }

    CLiveLocations m_Locations;

private:
    std::vector<int64_t> m_vIds;
};

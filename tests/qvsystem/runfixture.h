// A whole run of a stand-alone server on a database of the test's own:
// the server's tables and a fresh installation's rows, the database
// manager connected through the real plug-in, one storage location under
// the test's directory, listener ports that nothing listens on, and the
// temp root in the test's directory.  A fixture adds configuration lines
// with ExtraConfig; the run itself is the test's (m_Application.Run on a
// thread, SetStopState to end it).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/loopback.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "common/buildpaths.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "util/config/configfile.h"

class CRunFixture : public CServerDatabaseTest, protected CTestDir {
protected:
    explicit CRunFixture(const char* pszPrefix) : CServerDatabaseTest(buildpaths::SqlDir(), true), CTestDir(pszPrefix) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, total_size, guard_size, ext_group_id) VALUES ('" +
                              Path("storage") + "/', 1000000, 0, 0)"));
        const std::string sFile = ExtraConfig() + "Qv-Client Port : " + std::to_string(ClosedPort()) +
                                  "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                  "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n";
        CConfigFile file;
        file.ParseText(sFile.data(), sFile.size());
        g_Configure.SetServicePortLookup(&NoService);
        CApiError error;
        ASSERT_TRUE(g_Configure.ReadConfigFile(file, error)) << error.m_sText;
        g_Configure.SetTempRoot(Path("temp"));
    }
    void TearDown() override
    {
        g_Configure.SetServicePortLookup(nullptr);
        g_sPathManager.GetExtendFS()->ClearLocations();
    }

    // Lines of the configuration file ahead of the ports, each ending with
    // a line end.
    virtual std::string ExtraConfig() const { return ""; }

    CQvSystemApplication m_Application;

private:
    // No service names: the ports are the file's.
    static bool NoService(const char*, int&) { return false; }
};

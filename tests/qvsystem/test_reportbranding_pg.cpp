// The report logos of a fresh installation: an empty report_branding gets
// the installation's "logo_*.png" files (names compared ignoring case); a
// file too large or unreadable is reported and skipped; a table that holds
// a logo gets nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/eventlog.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "common/buildpaths.h"
#include "cluster/clustermanager.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/reports/reportbranding.h"

namespace {

class ReportBranding : public CServerDatabaseTest, protected CTestDir {
protected:
    ReportBranding() : CServerDatabaseTest(buildpaths::SqlDir(), true), CTestDir("qvbranding_") {}

    void Put(const std::string& sName, const std::string& sBytes)
    {
        std::ofstream(Path(sName), std::ios::binary | std::ios::trunc) << sBytes;
    }
    std::string Logos()
    {
        return m_Db.Query("SELECT description, logo_type, is_default, length(logo), update_time > 0 "
                          "FROM report_branding ORDER BY description");
    }
};

} // namespace

TEST_F(ReportBranding, AnEmptyTableGetsTheLogoFilesOfTheDirectory)
{
    ASSERT_TRUE(IsCreated());
    Put("logo_Acme.png", "PNG-1");
    Put("LOGO_wide.PNG", std::string(20000, 'w'));  // more than one read
    Put("logo_.png", "too short a name");
    Put("logo_x.jpg", "not a png");
    Put("mylogo_x.png", "not the prefix");
    Put("logo_edge.png", std::string(kLargestLogoBytes, 'e'));
    Put("logo_big.png", std::string(kLargestLogoBytes + 1, 'b'));
    std::filesystem::create_directory(Path("logo_dir.png"));

    SeedReportBrandingLogos(Dir());
    EXPECT_EQ(Logos(), "Acme|1|1|5|t\nedge|1|1|" + std::to_string(kLargestLogoBytes) + "|t\nwide|1|1|20000|t\n");
    FlushEventLog();
    // The file too large and the directory that cannot be read as a file,
    // each with its path.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type = 2 AND error = " +
                         std::to_string(CTranslatedLocalizedString("QVERR_LOGO_SIZE_TOO_LARGE").m_nNumber) +
                         " AND ev_text LIKE '%logo_big.png'"),
              "1\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE type > 0"), "2\n")
        << m_Db.Query("SELECT error, ev_text FROM event_log");

    // A table with logos is left alone.
    Put("logo_new.png", "PNG-2");
    SeedReportBrandingLogos(Dir());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM report_branding"), "3\n");
}

TEST_F(ReportBranding, AMissingDirectorySeedsNothingSilently)
{
    SeedReportBrandingLogos(Path("missing"));
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM report_branding"), "0\n");
    FlushEventLog();
    // No event of the seeding (a row another case's thread queued before
    // this database took the writer's rows is none of its business).
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE ev_text LIKE '%missing%' OR ex_text LIKE "
                         "'%missing%' OR error IN (" +
                         std::to_string(CTranslatedLocalizedString("QVERR_LOGO_SIZE_TOO_LARGE").m_nNumber) + ")"),
              "0\n")
        << m_Db.Query("SELECT error, ev_text, ex_text FROM event_log");
}

TEST_F(ReportBranding, ALeafSeedsNothingAndTheDirectorSeeds)
{
    ASSERT_TRUE(IsCreated());
    Put("logo_A.png", "PNG-A");
    Put("LOGO_b.PNG", "PNG-b");
    Put("logo.png", "too short a name");
    Put("logo_c.jpg", "not a png");
    struct CRoleReset {
        ~CRoleReset()
        {
            g_ClusterManager.SetDirector(false);
            g_ClusterManager.SetClusterConfiguration(0, {});
        }
    } reset;
    g_ClusterManager.SetClusterConfiguration(2, {"node-a", "node-b"});
    g_ClusterManager.SetDirector(false);
    SeedReportBrandingLogos(Dir());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM report_branding"), "0\n") << "a leaf";

    g_ClusterManager.SetDirector(true);
    SeedReportBrandingLogos(Dir());
    EXPECT_EQ(m_Db.Query("SELECT description, is_default FROM report_branding ORDER BY description"), "A|1\nb|1\n")
        << "the director: both files, both default";
}

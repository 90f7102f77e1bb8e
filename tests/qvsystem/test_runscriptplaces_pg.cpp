// scripts/run.sh as root from a checkout the account postgres cannot reach
// (in root's home, say): the run directory and the folder of the cluster
// templates lie in a directory of mode 0700.  The script makes its cluster,
// and the template it copies, where that account reaches, says where once,
// and the server serves; a second start finds the same cluster again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/backupclient/scriptserver.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "common/testclient.h"

namespace runscriptplaces_pg {
namespace {

namespace fs = std::filesystem;
using backupclient::CScriptServer;

// Removes the cluster's place (outside the test's directory) at the end.
struct SPlaceRemoval {
    std::string sPlace;
    ~SPlaceRemoval()
    {
        std::error_code ec;
        if (!sPlace.empty())
            fs::remove_all(sPlace, ec);
    }
};

bool PostgresReads(const std::string& sPath)
{
    std::string sOut;
    return RunProgram({"runuser", "-u", "postgres", "--", "test", "-r", sPath}, "", sOut);
}

size_t Count(const std::string& sText, const std::string& sPart)
{
    size_t n = 0;
    for (size_t nAt = sText.find(sPart); nAt != std::string::npos; nAt = sText.find(sPart, nAt + 1))
        ++n;
    return n;
}

TEST(RunScriptPlaces, AClusterThePostgresAccountCannotReachGoesToAPlaceOfItsOwnAndTheServerServes)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the cluster runs as another account only when the script runs as root";
    if (backupclient::PostgresServerBin().empty())
        GTEST_SKIP() << "no PostgreSQL server binaries for scripts/run.sh";
    CTestDir dir("qvrunplaces_");
    ASSERT_TRUE(dir.IsCreated());
    ASSERT_EQ(chmod(dir.Dir().c_str(), 0700), 0);
    ASSERT_FALSE(PostgresReads(dir.Dir())) << "the account postgres reaches the test's directory";
    backupclient::SScriptRun run{dir.Path("run"), dir.Path("run.err"), 2, std::chrono::seconds(300)};
    run.sPgTemplates = dir.Path("templates");
    CScriptServer server(run, backupclient::SScriptClient{511, 611, "PLACE-CLIENT", "PLACEACC"});
    SPlaceRemoval removal;
    const std::string sSaid = "the account postgres cannot reach " + dir.Path("run") + ": its PostgreSQL cluster is in ";

    std::string sWhy;
    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    const fs::path link = dir.Path("run/pg");
    ASSERT_TRUE(fs::is_symlink(link)) << server.StartOutput();
    removal.sPlace = fs::read_symlink(link).string();
    EXPECT_EQ(removal.sPlace.rfind("/var/tmp/qvrun-", 0), 0u) << removal.sPlace;
    EXPECT_TRUE(PostgresReads(removal.sPlace + "/data/PG_VERSION"));
    EXPECT_EQ(Count(server.StartOutput(), sSaid + removal.sPlace + "\n"), 1u) << server.StartOutput();
    EXPECT_NE(ReadFile(dir.Path("run/qvsys.cfg")).find("Database Host          : " + removal.sPlace + "/socket\n"),
              std::string::npos);
    // The template made for the run lies in its folder, complete.
    size_t nTemplates = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path("templates"))) {
        EXPECT_NE(e.path().filename().string().rfind(".build", 0), 0u) << e.path();
        EXPECT_TRUE(fs::exists(e.path() / "data" / "PG_VERSION")) << e.path();
        ++nTemplates;
    }
    EXPECT_EQ(nTemplates, 1u);
    // The database answers and the client port serves.
    ASSERT_TRUE(server.Register(sWhy)) << sWhy;
    {
        CTestClient client;
        ASSERT_TRUE(server.LogIn(client, sWhy)) << sWhy;
    }
    server.BeginStop();
    ASSERT_TRUE(server.WaitStopped(sWhy)) << sWhy;

    // Started again: the same cluster, with the client registered before.
    ASSERT_TRUE(server.Start(sWhy)) << sWhy;
    EXPECT_EQ(fs::read_symlink(link).string(), removal.sPlace);
    EXPECT_EQ(Count(server.StartOutput(), sSaid + removal.sPlace + "\n"), 1u) << server.StartOutput();
    {
        CTestClient again;
        EXPECT_TRUE(server.LogIn(again, sWhy)) << sWhy;
    }
    server.BeginStop();
    EXPECT_TRUE(server.WaitStopped(sWhy)) << sWhy;
}

} // namespace
} // namespace runscriptplaces_pg

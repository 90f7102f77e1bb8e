/*
 * Runs a benchmark over a list of sizes inside a temporary directory and database, and times SQL
 * statements through psql for comparison. RunSizes owns the set-up and the clean-up; PsqlSeconds
 * can be called from its callback with the database and directory handed over there, both of which
 * last only until RunSizes returns.
 */
#include "benchserverdb.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "benchcluster.h"
#include "common/buildpaths.h"
#include "common/runprogram.h"
#include "common/serverconnection.h"

namespace benchserverdb {

int RunSizes(const char* pszName, const std::vector<int64_t>& sizes,
             const std::function<bool(CServerDatabase& db, const std::string& sDir, int64_t nSize)>& runSize)
{
    std::string sDir = "/tmp/" + std::string(pszName) + "_XXXXXX";
    if (mkdtemp(sDir.data()) == nullptr)
        return 1;
    std::string sClusterDir;
    const std::string sClusterTemplate = "/tmp/" + std::string(pszName) + "_pg_XXXXXX";
    // Stays 1 until a connection exists, so a failed cluster or database still passes through the
    // clean-up below. An empty list of sizes gives 0.
    int nResult = 1;
    if (benchcluster::StartClusterUnlessNamed(sClusterTemplate.c_str(), sClusterDir)) {
        CServerDatabase db;
        CServerConnection connection;
        if (!db.Create(buildpaths::SqlDir(), true) || !connection.Connect(db)) {
            std::fprintf(stderr, "no server database: %s\n", connection.Error().c_str());
        } else {
            nResult = 0;
            for (const int64_t nSize : sizes)
                if (!runSize(db, sDir, nSize)) {
                    nResult = 1;
                    break;
                }
        }
    }
    // The block above has already destroyed the connection and the database object, which need the
    // cluster running.
    if (!sClusterDir.empty())
        benchcluster::StopCluster(sClusterDir);
    std::error_code ec;
    std::filesystem::remove_all(sDir, ec);
    return nResult;
}

double PsqlSeconds(CServerDatabase& db, const std::string& sDir, const char* pszScript, const std::string& sSQL,
                   const std::vector<std::string>& extraArguments)
{
    const std::string sScript = sDir + "/" + pszScript;
    {
        // The inner scope closes the file, so psql finds the whole script on disk.
        std::ofstream out(sScript);
        out << "\\o /dev/null\n\\timing on\n" << sSQL << ";\n";
    }
    std::string sOutput;
    std::vector<std::string> arguments = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-f", sScript};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    if (!RunProgram(arguments, "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return -1;
    }
    const size_t nAt = sOutput.find("Time: ");
    if (nAt == std::string::npos) {
        std::fprintf(stderr, "psql gave no time: %s\n", sOutput.c_str());
        return -1;
    }
    // Skips the six characters of the label; atof stops at the unit, so "Time: 1234.5 ms" gives
    // 1.2345.
    return std::atof(sOutput.c_str() + nAt + 6) / 1000.0;
}

}  // namespace benchserverdb

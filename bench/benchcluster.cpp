#include "benchcluster.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "benchpaths.h"
#include "common/runprogram.h"

namespace benchcluster {

std::string Env(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? pszValue : "";
}

bool StartCluster(const std::string& sDir)
{
    std::string sExports;
    if (!RunProgram({std::string(benchpaths::SourceDir()) + "/scripts/pg-cluster.sh", "start", sDir}, "", sExports))
        return false;
    // "export NAME=value NAME=value ..."
    size_t nPos = sExports.find("export ");
    if (nPos == std::string::npos)
        return false;
    nPos += 7;
    while (nPos < sExports.size()) {
        size_t nEnd = sExports.find_first_of(" \n", nPos);
        if (nEnd == std::string::npos)
            nEnd = sExports.size();
        const std::string sPair = sExports.substr(nPos, nEnd - nPos);
        const size_t nEq = sPair.find('=');
        if (nEq != std::string::npos)
            setenv(sPair.substr(0, nEq).c_str(), sPair.substr(nEq + 1).c_str(), 1);
        nPos = nEnd + 1;
    }
    return !Env("PGHOST").empty();
}

bool StartClusterUnlessNamed(const char* pszTemplate, std::string& sDir)
{
    sDir.clear();
    if (!Env("PGHOST").empty())
        return true;
    std::string sMade = pszTemplate;
    if (mkdtemp(sMade.data()) == nullptr || !StartCluster(sMade)) {
        std::fprintf(stderr, "no PostgreSQL server\n");
        return false;
    }
    sDir = sMade;
    return true;
}

void StopCluster(const std::string& sDir)
{
    std::string sOutput;
    RunProgram({std::string(benchpaths::SourceDir()) + "/scripts/pg-cluster.sh", "stop", sDir}, "", sOutput);
}

} // namespace benchcluster

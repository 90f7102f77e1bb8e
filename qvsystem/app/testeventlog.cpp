#include "qvsystem/app/testeventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cluster/clusterbroadcast.h"
#include "cluster/clustermanager.h"

void ApplyTestEventLog()
{
    const char* pszPath = std::getenv("QV_TEST_CLUSTER_EVENT_LOG");
    if (pszPath == nullptr || *pszPath == 0)
        return;
    const std::string sPath = pszPath;
    SetClusterEventObserver([sPath](int64_t nEvent, const std::string& sText, bool bApplied) {
        std::string sLine = std::to_string(g_ClusterManager.GetClusterID()) + " " + std::to_string(nEvent) + " " +
                            (bApplied ? "1" : "0") + " " + sText;
        for (char& c : sLine)
            if (c == '\n')
                c = ' ';
        sLine += '\n';
        const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const ssize_t nWritten = write(fd, sLine.data(), sLine.size());
        (void)nWritten;
        close(fd);
    });
}

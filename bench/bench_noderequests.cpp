// bench_noderequests: an operator's QvSGetDirs listing of every entry of a
// directory (operation 2) asked of the director and forwarded to a leaf, over
// directories of 1,000, 10,000 and 100,000 entries (one in ten a directory),
// against `find DIR -mindepth 1 -maxdepth 1 -printf '%y %f\n'` of the same
// directory, in the same run.  The director is this process's cluster
// manager, the leaf a cluster manager of its own whose node service runs the
// handler on its end of a loopback cluster link, encrypted as the cluster's
// links are; the answer carries every entry back to the operator's response.
//
// ratio = server time / find time (medians of --reps, 5); the growth columns
// give each size's time over the one ten times smaller.
//
// Usage: bench_noderequests [--reps N] [--quick]   (--quick: 1,000 and 10,000, once)
//
// The forwarded listing takes 1.5 to 2 times find's: the handler looks each
// entry up with stat by its path, where find takes the kind from the
// directory entry, and the answer crosses the link and its cipher once more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/runprogram.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/storage/operbrowse.h"
#include "system/chain/apiapplication.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void MakeDirectory(const std::string& sDir, int nEntries)
{
    fs::create_directories(sDir);
    for (int n = 0; n < nEntries; ++n) {
        const std::string sPath = sDir + "/entry-" + std::to_string(n);
        if (n % 10 == 0)
            fs::create_directory(sPath);
        else
            std::ofstream(sPath) << "x";
    }
}

} // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    if (!InstallBenchResources())
        return 1;
    int nReps = 5;
    std::vector<int> sizes = {1000, 10000, 100000};
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--reps" && i + 1 < argc)
            nReps = std::atoi(argv[++i]);
        else if (sArg == "--quick") {
            nReps = 1;
            sizes = {1000, 10000};
        } else {
            std::cerr << "usage: bench_noderequests [--reps N] [--quick]\n";
            return 2;
        }
    }

    // The director: the process's cluster manager, node 1 of 2.
    const std::vector<std::string> hosts = {"director", "leaf"};
    g_ClusterManager.SetClusterConfiguration(1, hosts);
    g_ClusterManager.SetDirector(true);
    g_ClusterManager.SetJoined(true);
    CApiApplication directorApp;
    CActivityArray directorProxies(directorApp.Activities());
    CNodeService directorService(g_ClusterManager, directorApp, directorProxies);
    CNodeLinkListener listener(directorService);
    if (!listener.Start()) {
        std::cerr << "the director's listener did not start\n";
        return 1;
    }
    // The leaf: node 2, its link to the director, the handler on its workers.
    CClusterManager leafCluster;
    leafCluster.SetClusterConfiguration(2, hosts);
    leafCluster.SetJoined(true);
    CApiApplication leafApp;
    CActivityArray leafProxies(leafApp.Activities());
    CClusterRequestHandlers handlers;
    handlers.Set(QvSGetDirs_Request_Msg::MESSAGE_ID, &OperOnQvSGetDirs);
    CNodeService::SSettings settings;
    settings.pHandlers = &handlers;
    CNodeService leafService(leafCluster, leafApp, leafProxies, settings);
    std::shared_ptr<CNodeDispatcher> pLeafDispatcher = leafService.MakeDispatcher(nullptr);
    CListenerTestClient link(NodeMessages(), pLeafDispatcher);
    CApiError error;
    if (!link.ConnectEncrypted(listener.Port(), CHANNEL_ALLOW_SALSA20, error)) {
        std::cerr << "no link: " << error.m_sText << "\n";
        return 1;
    }
    pLeafDispatcher->BindConnection(link.Manager());
    leafCluster.SetDirectorConnection(link.Manager());
    leafCluster.SetDirectorNodeId(1);
    if (!ListenerWaitUntil([&] { return listener.Accepted() != nullptr; })) {
        std::cerr << "the director did not accept the link\n";
        return 1;
    }
    g_ClusterManager.SetNodeConnection(2, listener.Accepted());

    COperatorServerManager op(nullptr, OperatorMessages());
    op.SetLoginEx("bench", "", "");
    op.SetRoleBits(COperatorServerManager::kRoleAdministrator);

    char szTemplate[] = "/tmp/qvbenchnodereq_XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) {
        std::cerr << "no directory\n";
        return 1;
    }
    const std::string sRoot = szTemplate;

    std::printf("QvSGetDirs operation 2 forwarded to a leaf, against find -printf '%%y %%f\\n' (median of %d)\n",
                nReps);
    std::printf("%10s %12s %12s %8s %14s %14s\n", "entries", "server ms", "find ms", "ratio", "server growth",
                "find growth");
    double dPrevServer = 0;
    double dFirstPerEntry = 0;
    double dPrevFind = 0;
    int nStatus = 0;
    for (const int nEntries : sizes) {
        const std::string sDir = sRoot + "/d" + std::to_string(nEntries);
        MakeDirectory(sDir, nEntries);
        std::vector<double> server;
        std::vector<double> reference;
        for (int r = 0; r < nReps; ++r) {
            QvSGetDirs_Request_Msg request;
            request.m_Header.m_sPath = sDir;
            request.m_Header.m_nNodeId = 2;
            QvSGetDirs_Response_Msg response;
            Clock::time_point t = Clock::now();
            op.Dispatch(nullptr, &request, &response, 2);
            server.push_back(SecondsSince(t));
            if (response.m_Error.m_nNumber != 0 || response.m_Items.size() != static_cast<size_t>(nEntries)) {
                std::cerr << nEntries << " entries: " << response.m_Items.size() << " items, "
                          << response.m_Error.m_sText << "\n";
                nStatus = 1;
            }
            std::string sOutput;
            t = Clock::now();
            if (!RunProgram({"find", sDir, "-mindepth", "1", "-maxdepth", "1", "-printf", "%y %f\n"}, "", sOutput)) {
                std::cerr << "find failed\n";
                nStatus = 1;
            }
            reference.push_back(SecondsSince(t));
        }
        const double dServer = Median(server);
        const double dFind = Median(reference);
        char szServerGrowth[32] = "-";
        char szFindGrowth[32] = "-";
        if (dPrevServer > 0) {
            std::snprintf(szServerGrowth, sizeof szServerGrowth, "x%.1f", dServer / dPrevServer);
            std::snprintf(szFindGrowth, sizeof szFindGrowth, "x%.1f", dFind / dPrevFind);
        }
        std::printf("%10d %12.2f %12.2f %8.2f %14s %14s\n", nEntries, dServer * 1000, dFind * 1000,
                    dFind > 0 ? dServer / dFind : 0.0, szServerGrowth, szFindGrowth);
        if (dFirstPerEntry == 0)
            dFirstPerEntry = dServer / nEntries;
        NoteRatio("forwarded QvSGetDirs listing, " + std::to_string(nEntries) + " entries", "find -maxdepth 1",
                  dFind > 0 ? dServer / dFind : 0.0, dServer / nEntries / dFirstPerEntry);
        dPrevServer = dServer;
        dPrevFind = dFind;
    }
    std::error_code ec;
    fs::remove_all(sRoot, ec);

    g_ClusterManager.SetNodeConnection(2, nullptr);
    leafCluster.SetDirectorConnection(nullptr);
    link.Close();
    listener.Finish();
    g_ClusterManager.SetClusterConfiguration(0, {});
    if (nStatus == 0)
        PrintRatioLines();
    return nStatus;
}

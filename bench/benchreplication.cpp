#include "benchreplication.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/asynchandler.h"
#include "api/managercleanup.h"
#include "benchcluster.h"
#include "benchcommon.h"
#include "common/buildpaths.h"
#include "common/cleanuppoolend.h"
#include "common/filetree.h"
#include "common/testrsakey.h"
#include "extendfs/dirdesc.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "group/groupconnection.h"
#include "group/groupmessages.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/serverhooks.h"
#include "system/chain/activity.h"
#include "system/stores/blockstore.h"
#include "system/stores/filestore.h"
#include "util/configids.h"

namespace benchreplication {

std::vector<STree> BenchTrees(bool bQuick)
{
    std::vector<STree> trees = {{"small", 1000, kSmallFile, kFilesPerDirectory},
                                {"small", 10000, kSmallFile, kFilesPerDirectory}};
    if (!bQuick)
        trees.push_back({"small", 100000, kSmallFile, kFilesPerDirectory});
    trees.push_back({"large", 4, (bQuick ? 16u : 64u) << 20, 4});
    return trees;
}

replicationsender::SendFile FileOf(const STree& tree, int64_t i)
{
    const int64_t nDirectory = i / tree.nPerDirectory;
    replicationsender::SendFile file;
    file.nAppId = 1 + nDirectory / kDirectoriesPerApplication;
    file.nDirId = 1 + nDirectory % kDirectoriesPerApplication;
    file.nFileId = 1 + i % tree.nPerDirectory;
    file.nGenId = 1;
    file.nFileType = 1;
    return file;
}

int64_t DirectoriesOf(const STree& tree)
{
    return (tree.nFiles + tree.nPerDirectory - 1) / tree.nPerDirectory;
}

int64_t ApplicationsOf(const STree& tree)
{
    return (DirectoriesOf(tree) + kDirectoriesPerApplication - 1) / kDirectoriesPerApplication;
}

CStoredContents::CStoredContents(const STree& tree)
{
    const size_t nKinds = tree.nFiles < 16 ? static_cast<size_t>(tree.nFiles) : 16;
    for (size_t n = 0; n < nKinds; ++n)
        m_Contents.push_back(replicationsender::StoredFile(tree.nSize, static_cast<int>(n)));
}

bool CGroupServerSide::Start(const std::string& sDir, const std::string& sCustomers, const std::string& sClients,
                             long nSendWorkers, long nRecvWorkers, int64_t nServerId)
{
    if (!m_Db.Create(buildpaths::SqlDir(), false) || !m_Connection.Connect(m_Db) || !m_Connection.AddPooled(m_Db, 8)) {
        std::fprintf(stderr, "no server database: %s\n", m_Connection.Error().c_str());
        return false;
    }
    m_sLocation = sDir + "/loc1";
    std::filesystem::create_directories(m_sLocation + "/data");
    extendfs::g_ExtLinkCache.Clear();
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, m_sLocation, 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    if (!replicationsender::AddGroupAndClients(m_Db, sCustomers, sClients))
        return false;
    replicationsender::JoinGroup(m_Settings, nServerId);
    if (nSendWorkers > 0)
        m_Settings.SetLong(configid::kReplicationSendThreads, nSendWorkers);
    if (nRecvWorkers > 0)
        m_Settings.SetLong(configid::kReplicationReceiveThreads, nRecvWorkers);
    m_pListener = replicationsender::StartReceiving<CRunningListener<CQvSysGroupServer>>(m_Settings, m_Starter);
    return m_pListener != nullptr;
}

CGroupServerSide::~CGroupServerSide()
{
    replicationsender::EndReceiving(m_pListener, m_Activities, "end of benchmark");
    g_sPathManager.GetExtendFS()->ClearLocations();
}

std::string CGroupServerSide::Folder(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp, int64_t nDir,
                                     int64_t nFile, int64_t nGen) const
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccount, nClient, nSet, nApp, nDir, nFile, nGen);
    return m_sLocation + "/" + sPath;
}

bool CGroupServerSide::WriteStoredTree(const STree& tree, const CStoredContents& contents, int64_t nAccount,
                                       int64_t nClient, int64_t nSet)
{
    if (!DescribeTree(tree, nAccount, nClient, nSet))
        return false;
    for (int64_t i = 0; i < tree.nFiles; ++i) {
        const replicationsender::SendFile f = FileOf(tree, i);
        std::ofstream out(Folder(nAccount, nClient, nSet, f.nAppId, f.nDirId, f.nFileId, 1),
                          std::ios::binary | std::ios::trunc);
        const std::string& s = contents.Of(i);
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write stored file %lld\n", static_cast<long long>(i));
            return false;
        }
    }
    return true;
}

bool CGroupServerSide::DescribeTree(const STree& tree, int64_t nAccount, int64_t nClient, int64_t nSet)
{
    const int64_t nDirectories = DirectoriesOf(tree);
    const int64_t nApplications = ApplicationsOf(tree);
    if (!Describe(nAccount, nClient, nSet, 0, 0, "Bench" + std::to_string(nSet), 1000))
        return false;
    for (int64_t a = 1; a <= nApplications; ++a) {
        if (!Describe(nAccount, nClient, nSet, a, 0, "app" + std::to_string(a), 900))
            return false;
        for (int64_t d = 1; d <= kDirectoriesPerApplication && (a - 1) * kDirectoriesPerApplication + d <= nDirectories;
             ++d)
            if (!Describe(nAccount, nClient, nSet, a, d, "dir" + std::to_string(d), 800))
                return false;
    }
    return m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type) VALUES (" + std::to_string(nClient) +
                     ", " + std::to_string(nSet) + ", 'Bench" + std::to_string(nSet) + "', 7)");
}

std::string CGroupServerSide::StoredBytes(int64_t nAccount, int64_t nClient, int64_t nSet,
                                          const replicationsender::SendFile& f) const
{
    std::ifstream in(Folder(nAccount, nClient, nSet, f.nAppId, f.nDirId, f.nFileId, f.nGenId), std::ios::binary);
    if (in)
        return ReadRestText(in);
    CFileStore store(&g_sPathManager);
    CApiError error;
    std::vector<char> buffer(stores::kMaxDataLength);
    if (!store.Open(nAccount, nClient, nSet, f.nAppId, f.nDirId, error, CFileStore::MODE_READ))
        return std::string();
    const int32_t nLength = store.ReadEntry(static_cast<int32_t>(f.nFileId), static_cast<int32_t>(f.nGenId),
                                            buffer.data(), error);
    return nLength < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(nLength));
}

bool CGroupServerSide::Describe(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp, int64_t nDir,
                                const std::string& sName, int64_t nTime)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccount, nClient, nSet, nApp, nDir);
    std::error_code ec;
    std::filesystem::create_directories(m_sLocation + "/" + sPath, ec);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = sName;
    desc.syncTime = nTime;
    desc.headerValue3 = 7;
    CApiError error;
    if (!desc.Save(sPath, error)) {
        std::fprintf(stderr, "cannot describe %s: %s\n", sPath.c_str(), error.m_sText.c_str());
        return false;
    }
    return true;
}

bool InstallMemberProcess()
{
    InstallKeyTranslator();
    InstallServerHooks();
    if (!InstallBenchResources())
        return false;
    // An activity's final status line waits a second for the monitor; that
    // wait is not the work measured here.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    return true;
}

bool StartRun(const std::string& sBase, const char* pszName, std::string& sDir, std::string& sClusterDir)
{
    if (!InstallMemberProcess())
        return false;
    sDir = sBase + "/" + pszName + "_XXXXXX";
    if (mkdtemp(sDir.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a directory below %s\n", sBase.c_str());
        return false;
    }
    const std::string sTemplate = "/tmp/" + std::string(pszName) + "_pg_XXXXXX";
    return benchcluster::StartClusterUnlessNamed(sTemplate.c_str(), sClusterDir);
}

void FinishRun(const std::string& sDir, const std::string& sClusterDir)
{
    g_AsyncHandler.Stop();
    if (!FinishCleanupPool(g_ManagerCleanup))
        std::fprintf(stderr, "the clean-up pool did not finish\n");
    if (!sClusterDir.empty())
        benchcluster::StopCluster(sClusterDir);
    std::error_code ec;
    if (!sDir.empty())
        std::filesystem::remove_all(sDir, ec);
}

CResultTable::CResultTable(bool bSenderCpu, const std::string& sWhat) : m_bSenderCpu(bSenderCpu), m_sWhat(sWhat)
{
    std::printf("%-6s %7s %9s %9s", "tree", "files", "ours s", "rsync s");
    if (m_bSenderCpu)
        std::printf(" %8s", "send cpu");
    std::printf(" %9s %9s %10s %10s %8s\n", "ours MB/s", "rsync MB/s", "ours f/s", "rsync f/s", "ratio");
}

void CResultTable::Row(const STree& tree, double dOurs, double dRsync, double dSenderCpu)
{
    const double dBytes = static_cast<double>(tree.nSize) * static_cast<double>(tree.nFiles);
    const double dFiles = static_cast<double>(tree.nFiles);
    std::printf("%-6s %7lld %9.3f %9.3f", tree.pszName, static_cast<long long>(tree.nFiles), dOurs, dRsync);
    if (m_bSenderCpu)
        std::printf(" %8.3f", dSenderCpu);
    std::printf(" %9.1f %9.1f %10.0f %10.0f %8.2f\n", dBytes / dOurs / 1e6, dBytes / dRsync / 1e6, dFiles / dOurs,
                dFiles / dRsync, dOurs / dRsync);
    std::fflush(stdout);
    if (tree.nSize == kSmallFile)
        m_PerFile.emplace_back(tree.nFiles, dOurs / dFiles, dRsync / dFiles);
    const std::string sWhat = m_sWhat + ", " + tree.pszName + " tree (" + std::to_string(tree.nFiles) + " files)";
    if (tree.nSize == kSmallFile)
        NoteRatio(sWhat, "rsync daemon", dOurs / dRsync, dOurs / dFiles / std::get<1>(m_PerFile.front()));
    else
        NoteRatio(sWhat, "rsync daemon", dOurs / dRsync);
}

void CResultTable::Growth() const
{
    if (m_PerFile.empty())
        return;
    std::printf("\n%7s %10s %10s %10s %10s %10s %10s\n", "files", "ours us/f", "rsync us/f", "ours gr", "rsync gr",
                "ours step", "rsync step");
    const auto& first = m_PerFile.front();
    for (size_t n = 0; n < m_PerFile.size(); ++n) {
        const auto& [nFiles, dOurs, dRsync] = m_PerFile[n];
        const auto& previous = m_PerFile[n == 0 ? 0 : n - 1];
        std::printf("%7lld %10.1f %10.1f %10.2f %10.2f %10.2f %10.2f\n", static_cast<long long>(nFiles), dOurs * 1e6,
                    dRsync * 1e6, dOurs / std::get<1>(first), dRsync / std::get<2>(first),
                    dOurs / std::get<1>(previous), dRsync / std::get<2>(previous));
    }
}

}  // namespace benchreplication

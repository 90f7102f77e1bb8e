/*
 * Watches whether the file systems below the storage locations are still mounted and stops the
 * server when they stay away. A check writes a probe file into the locations, reads the mount
 * table and compares it with the list stored in the database; failures are logged and retried
 * after a random pause. The list, the counters and the replaceable functions share m_Lock, which
 * is not recursive: CheckMounts must not hold it when it calls GetMountedFileSystems. Saving a
 * list does not activate it; Reload or Invalidate does.
 */
#include "extendfs/filesysmonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string_view>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "platform/sysprobe.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "util/md5.h"

// Its constructor reads the host name and the machine id files, so this happens during static
// initialisation.
CQvFileSysMonitor g_FileSysMonitor;

namespace {

// Not owned: whoever registers the object must keep it alive until another pointer or null is set.
// The atomic covers the pointer itself, not the calls made through it.
std::atomic<IMountFailureStop*> g_pMountFailureStop{nullptr};

// Longest component the path comparisons look at.
constexpr size_t kMaxComponent = 1023;
// System-log level of the stop's line.
constexpr int kLogError = 2;

// Every location of the live storage but those of the deleted group.
std::vector<const extendfs::CStorageLocation*> ProbedLocations(extendfs::CExtendFSManager& fs,
                                                              extendfs::LocationMap& locations)
{
    fs.GetLocationMap(locations);
    std::vector<const extendfs::CStorageLocation*> probed;
    for (const auto& entry : locations) {
        const extendfs::CStorageLocation* pLocation = entry.second;
        // Locations of the deleted group get no probe file, so an unwritable one cannot fail the
        // check.
        if (pLocation != nullptr && pLocation->GetExtGroupId() != extendfs::CStorageLocation::kDeletedGroup)
            probed.push_back(pLocation);
    }
    return probed;
}

// Unlike ProbedLocations this includes the deleted group, so the file systems of those locations
// still count as holding a location.
std::vector<std::string> LocationRoots(extendfs::CExtendFSManager& fs)
{
    extendfs::LocationMap locations;
    fs.GetLocationMap(locations);
    std::vector<std::string> roots;
    for (const auto& entry : locations)
        if (entry.second != nullptr)
            roots.push_back(entry.second->GetRootPath());
    return roots;
}

bool HoldsLocation(const std::string& sMountPoint, const std::vector<std::string>& roots)
{
    // A mount point counts if it lies above, at or below a root. For the root "/data/a" these are
    // for instance "/", "/data" and "/data/a/x", but not "/db".
    for (const std::string& sRoot : roots)
        if (CQvFileSysMonitor::IsSameBranch(sMountPoint, sRoot))
            return true;
    return false;
}

// Creates, closes and deletes one probe file below the root: 0 or errno.
int ProbeLocation(const std::string& sRoot, const std::string& sLockFileName)
{
    std::string sProbe = sRoot;
    if (sProbe.empty() || sProbe.back() != '/')
        sProbe += '/';
    sProbe += sLockFileName + "_" + std::to_string(static_cast<long>(std::time(nullptr)));
    // Without O_EXCL a leftover of the same name is reused instead of being reported as an error.
    const int fd = ::open(sProbe.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    int nError = fd < 0 ? errno : 0;
    // A network file system may report a failed write only on close, so its result counts as part
    // of the probe.
    if (fd >= 0 && ::close(fd) != 0)
        nError = errno;
    // Another process of this host (another node, a second run) may probe
    // the same location in the same second under the same name and remove
    // the file first: the location was written, and the file is gone.
    if (fd >= 0 && ::unlink(sProbe.c_str()) != 0 && nError == 0 && errno != ENOENT)
        nError = errno;
    return nError;
}

void DefaultPause(int nSeconds)
{
    PlatformSleep(nSeconds);
}

// 1 to 10.
int RandomPauseSeconds()
{
    // One generator per thread, so no lock is needed; the remainder 0 to 9 plus 1 gives the range.
    thread_local std::minstd_rand random(std::random_device{}());
    return 1 + static_cast<int>(random() % 10);
}

}  // namespace

void SetMountFailureStop(IMountFailureStop* pStop)
{
    g_pMountFailureStop.store(pStop);
}

IMountFailureStop* GetMountFailureStop()
{
    return g_pMountFailureStop.load();
}

CQvFileSysMonitor::CQvFileSysMonitor() : m_sHost(GetHostName()), m_Pause(&DefaultPause)
{
    m_sLockFileName = MakeHostLockFileName(
        m_sHost, ReadMachineId(std::vector<std::string>(std::begin(kMachineIdPaths), std::end(kMachineIdPaths))));
}

std::string CQvFileSysMonitor::ReadMachineId(const std::vector<std::string>& paths)
{
    // The first file with a non-blank first line wins; unreadable or blank ones are passed over.
    // An empty result means that no id was found, and the lock name then rests on the host name
    // alone.
    for (const std::string& sPath : paths) {
        std::ifstream in(sPath);
        std::string sLine;
        if (!in || !std::getline(in, sLine))
            continue;
        while (!sLine.empty() && (sLine.back() == ' ' || sLine.back() == '\t' || sLine.back() == '\r'))
            sLine.pop_back();
        if (!sLine.empty())
            return sLine;
    }
    return std::string();
}

std::string CQvFileSysMonitor::MakeHostLockFileName(const std::string& sHost, const std::string& sMachineId)
{
    // The machine id separates hosts that share a name, which would otherwise use the same probe
    // names in a shared location.
    const std::string sSeed = sMachineId.empty() ? sHost : sHost + ":" + sMachineId;
    unsigned char seed[kLockSeedBytes] = {};
    // At most kLockSeedBytes - 1 bytes are copied, so the last byte stays zero. The full buffer is
    // hashed later, so the zero padding is needed for the same host to get the same name on each
    // start.
    std::memcpy(seed, sSeed.data(), sSeed.size() < kLockSeedBytes ? sSeed.size() : kLockSeedBytes - 1);
    return MakeLockFileName(sHost, seed);
}

std::string CQvFileSysMonitor::MakeLockFileName(const std::string& sHost, const unsigned char* pSeed)
{
    // The 16 digest bytes become 32 upper-case hex digits, high half first: 0xAF gives "AF". pSeed
    // must point to kLockSeedBytes readable bytes, whatever the length of the text in it.
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, pSeed, static_cast<uint32_t>(kLockSeedBytes));
    unsigned char digest[16];
    Md5ContextFinish(digest, context);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string sHex;
    for (unsigned char c : digest) {
        sHex += kDigits[c >> 4];
        sHex += kDigits[c & 0x0F];
    }
    return "_" + sHost + "_" + sHex + ".lock";
}

// ---- paths ----------------------------------------------------------------

void CQvFileSysMonitor::SplitPath(const std::string& sPath, std::vector<std::string>& components)
{
    components.clear();
    size_t nAt = 0;
    while (nAt < sPath.size()) {
        const size_t nEnd = sPath.find('/', nAt);
        const size_t nStop = nEnd == std::string::npos ? sPath.size() : nEnd;
        // Empty components are dropped, so "/a//b/" equals "/a/b". Longer components are cut, so
        // two that differ only after 1023 characters compare as equal.
        if (nStop > nAt)
            components.push_back(sPath.substr(nAt, std::min(nStop - nAt, kMaxComponent)));
        nAt = nStop + 1;
    }
}

// Compares as many components as the shorter path has, so the order of the arguments does not
// matter. "/data" and "/data/a" match, "/data" and "/data2" do not, and "/" matches any path
// because it has no components.
bool CQvFileSysMonitor::IsSameBranch(const std::string& a, const std::string& b)
{
    std::vector<std::string> first;
    std::vector<std::string> second;
    SplitPath(a, first);
    SplitPath(b, second);
    const size_t nCommon = std::min(first.size(), second.size());
    for (size_t n = 0; n < nCommon; ++n)
        if (first[n] != second[n])
            return false;
    return true;
}

// The one-way form of the test: "/data/a" is below "/data", but not the reverse. Equal paths count
// as below.
bool CQvFileSysMonitor::IsPathBelow(const std::string& sPath, const std::string& sBase)
{
    std::vector<std::string> path;
    std::vector<std::string> base;
    SplitPath(sPath, path);
    SplitPath(sBase, base);
    if (path.size() < base.size())
        return false;
    for (size_t n = 0; n < base.size(); ++n)
        if (path[n] != base[n])
            return false;
    return true;
}

// Gives the answer of IsPathBelow without building component lists, by walking both strings in
// step. Components are compared at full length here. A path that ends before the root yields an
// empty component, which differs from the root's and returns false.
bool CQvFileSysMonitor::IsPathInside(const std::string& sPath, const std::string& sRoot)
{
    // The next non-empty component from nPos on; empty at the end.
    auto next = [](const std::string& s, size_t& nPos) {
        while (nPos < s.size() && s[nPos] == '/')
            ++nPos;
        const size_t nStart = nPos;
        while (nPos < s.size() && s[nPos] != '/')
            ++nPos;
        return std::string_view(s).substr(nStart, nPos - nStart);
    };
    size_t nPath = 0;
    size_t nRoot = 0;
    for (;;) {
        const std::string_view root = next(sRoot, nRoot);
        if (root.empty())
            return true;
        if (next(sPath, nPath) != root)
            return false;
    }
}

// ---- the check ------------------------------------------------------------

void CQvFileSysMonitor::CheckMounts()
{
    PauseFunction pause;
    {
        // The pause function is copied so that it can run without the lock; otherwise other users
        // of the monitor would wait up to ten seconds.
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_nChecks;
        pause = m_Pause;
    }
    int nAttemptsLeft = kAttempts;
    bool bProblem = true;
    CApiError error;
    for (;;) {
        if (!bProblem)
            return;
        if (nAttemptsLeft <= 0) {
            // In debug mode the server is never stopped by the monitor.
            if (!g_Debug.IsEnabled())
                StopServer(error);
            return;
        }
        // Drops the previous round's error, so the stop message carries the text of the last
        // failure.
        error.Clear();
        std::vector<std::string> mounted;
        // Must run before the lock is taken, because the called method locks m_Lock itself.
        bool bFailed = !GetMountedFileSystems(mounted, error);
        if (!bFailed) {
            std::unique_lock<std::mutex> lock(m_Lock);
            // The list is loaded on the first check and again after Invalidate, not in each round.
            if (!m_bLoaded) {
                std::vector<std::string> loaded;
                // A list that cannot be read says nothing about the mounts, so the check ends with
                // a log entry and does not lead to a stop.
                if (!LoadFileSystems(loaded, error)) {
                    lock.unlock();
                    LogApiError(error, "", 0, m_sLockFileName.c_str());
                    return;
                }
                m_MonitoredFileSystems = std::move(loaded);
                m_bLoaded = true;
            }
            const std::set<std::string> present(mounted.begin(), mounted.end());
            // Names are compared as exact text with the mount points, and the first missing one is
            // reported.
            for (const std::string& sMonitored : m_MonitoredFileSystems) {
                if (present.count(sMonitored) == 0) {
                    SetKeyError(error, kErrorType, "QVERR_FS_UMOUNTED", sMonitored.c_str());
                    bFailed = true;
                    break;
                }
            }
            if (!bFailed) {
                // Leads back to the top of the loop, where the cleared flag ends the check.
                bProblem = false;
                --nAttemptsLeft;
                continue;
            }
        }
        LogApiError(error, "", 0, m_sLockFileName.c_str());
        // The last attempt is followed by the stop, so there is no pause after it.
        if (nAttemptsLeft >= 2)
            pause(RandomPauseSeconds());
        --nAttemptsLeft;
        bProblem = true;
    }
}

// Reports first and stops afterwards: the log line and the mail go out while the server still
// works. A mail that fails is logged and does not hold up the stop. Without a registered stop
// object the text goes to the event log and the program runs on.
void CQvFileSysMonitor::StopServer(const CApiError& lastError)
{
    const CTranslatedLocalizedString subject("QVERR_FS_UNMOUNT_STOP_SUBJ", CFormattableData(m_sHost.c_str()));
    const CTranslatedLocalizedString body("QVERR_FS_UNMOUNT_STOP", CFormattableData(lastError.m_sText.c_str()));
    g_PlatformLogger.LogMessage(body.m_sText.c_str(), body.m_nNumber, kLogError);
    IMountFailureStop* pStop = GetMountFailureStop();
    if (pStop == nullptr) {
        // A program without a server to stop: the stop's text is all there is.
        CApiError stopError;
        stopError.SetError(body.m_nNumber != 0 ? body.m_nNumber : -1, body.m_sText.c_str(),
                           static_cast<short>(kErrorType));
        LogApiError(stopError, "", 0, m_sLockFileName.c_str());
        return;
    }
    CApiError mailError;
    if (!pStop->SendStopMail(subject.m_sText, body.m_sText, mailError))
        LogApiError(mailError, "", 0, m_sLockFileName.c_str());
    pStop->StopActivities(kStopReason);
    pStop->SetStopState(kStopState);
}

int64_t CQvFileSysMonitor::CheckCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nChecks;
}

void CQvFileSysMonitor::Invalidate()
{
    // The old list stays in place, so GetMonitoredFileSystems still returns it until the next
    // check or Reload replaces it.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bLoaded = false;
    ++m_nInvalidations;
}

int64_t CQvFileSysMonitor::InvalidationCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nInvalidations;
}

void CQvFileSysMonitor::SetMountTableSource(MountTableSource source)
{
    // The source is later called with m_Lock held, so it must not call back into methods of this
    // monitor that take the lock. An empty source restores the default mount table.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_MountTableSource = std::move(source);
}

void CQvFileSysMonitor::SetPause(PauseFunction pause)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // An empty function restores the default, so CheckMounts can call m_Pause without testing it.
    m_Pause = pause ? std::move(pause) : PauseFunction(&DefaultPause);
}

// ---- the monitored list ---------------------------------------------------

bool CQvFileSysMonitor::LoadFileSystems(std::vector<std::string>& out, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT filesys FROM qv_filesys";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    std::vector<std::string> rowTexts;
    while (rows->Next() == 0)
        rowTexts.push_back(sysdb::ColumnText(*rows, 0));
    const std::vector<std::string> roots = LocationRoots(*g_sPathManager.GetExtendFS());
    out.clear();
    // Rows that hold no location are dropped. GetMountedFileSystems filters the same way, so a row
    // kept here would be missing there and be reported as unmounted.
    for (const std::string& sRow : rowTexts)
        if (HoldsLocation(sRow, roots))
            out.push_back(sRow);
    return true;
}

bool CQvFileSysMonitor::Reload(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Loaded into a local list first, so a failure leaves the current list and its flag untouched.
    std::vector<std::string> loaded;
    if (!LoadFileSystems(loaded, error))
        return false;
    m_MonitoredFileSystems = std::move(loaded);
    m_bLoaded = true;
    return true;
}

std::vector<std::string> CQvFileSysMonitor::GetMonitoredFileSystems()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_MonitoredFileSystems;
}

// Replaces the stored list in one transaction but leaves the list in memory alone, so checks go on
// with the old one until Reload or Invalidate.
bool CQvFileSysMonitor::SaveFileSystems(const std::vector<std::string>& fileSystems, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // All or nothing: a list that cannot be stored whole leaves the old one.
    sysdb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error))
        return false;
    ApiPreparedStatement clear;
    clear.m_sSQL = "DELETE FROM qv_filesys";
    if (!sysdb::Execute(*pDatabase, clear, error))
        return false;
    std::set<std::string> stored;
    for (const std::string& sFileSystem : fileSystems) {
        // A repeated name is skipped: "/a", "/b", "/a" stores two rows.
        if (!stored.insert(sFileSystem).second)
            continue;
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO qv_filesys(filesys) VALUES (:FileSys)";
        insert.SetString(":FileSys", sFileSystem);
        if (!sysdb::Execute(*pDatabase, insert, error)) {
            // Adds the name, so the message shows which entry could not be stored.
            error.AddErrorText(sFileSystem.c_str());
            return false;
        }
    }
    return transaction.Commit(error);
}

// ---- probes and the mount table -------------------------------------------

bool CQvFileSysMonitor::GetMountedFileSystems(std::vector<std::string>& out, CApiError& error)
{
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    extendfs::LocationMap locations;
    const std::vector<const extendfs::CStorageLocation*> probed = ProbedLocations(fs, locations);
    const std::vector<std::string> roots = LocationRoots(fs);
    // Taken after the storage manager has been asked. It covers the lock file name, the mount
    // table source and the block probe for the rest of the call.
    std::lock_guard<std::mutex> lock(m_Lock);
    bool bProbesFailed = false;
    // Goes on after a failure so that one error names all the roots concerned. The number and text
    // come from the first failure; later ones add only their root.
    for (const extendfs::CStorageLocation* pLocation : probed) {
        const int nError = ProbeLocation(pLocation->GetRootPath(), m_sLockFileName);
        if (nError == 0)
            continue;
        if (!bProbesFailed)
            error.SetError(nError, std::strerror(nError), static_cast<short>(kProbeErrorType));
        error.AddErrorText(pLocation->GetRootPath().c_str());
        bProbesFailed = true;
    }
    // A location that cannot be written is a failure by itself, so the mount table is not read.
    if (bProbesFailed)
        return false;
    std::vector<SMountedFileSystem> entries;
    const bool bRead = m_MountTableSource ? m_MountTableSource(roots, entries, error)
                                          : ReadDefaultMountTable(roots, entries, error);
    if (!bRead)
        return false;
    out.clear();
    // Walks backwards, so the last entry of the table comes first. Entries with zero blocks are
    // left out, as pseudo file systems such as proc report none.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->nTotalBlocks != 0 && HoldsLocation(it->sMountPoint, roots))
            out.push_back(it->sMountPoint);
    return true;
}

bool CQvFileSysMonitor::ReadDefaultMountTable(const std::vector<std::string>& roots,
                                              std::vector<SMountedFileSystem>& entries, CApiError& error)
{
    std::vector<MountTableEntry> table;
    if (!ReadMountTable(table)) {
        SetKeyError(error, kErrorType, "QVERR_FS_MOUNT_TABLE_UNREADABLE", kProcMountinfoPath);
        return false;
    }
    // Only the file systems that could be offered are asked: one that holds
    // no location (a network mount elsewhere) cannot fail the check.
    std::vector<std::string> asked;
    for (const MountTableEntry& entry : table)
        if (HoldsLocation(entry.sMountPoint, roots))
            asked.push_back(entry.sMountPoint);
    std::vector<uint64_t> blocks;
    // Asking a dead network mount for its size can hang, so the probe gets a time limit. Each
    // outcome without an answer sets its own error and returns false, which CheckMounts treats as
    // a failed round.
    switch (m_BlocksProbe.Probe(asked, s_StatWait.Get(), blocks)) {
    case CMountBlocksProbe::kAnswered:
        break;
    case CMountBlocksProbe::kTimedOut:
        SetKeyError(error, kErrorType, "QVERR_FS_STAT_TIMEOUT", static_cast<int64_t>(s_StatWait.Get().count()));
        return false;
    case CMountBlocksProbe::kBusy:
        SetKeyError(error, kErrorType, "QVERR_FS_STAT_BUSY");
        return false;
    case CMountBlocksProbe::kNoThread:
        SetKeyError(error, kErrorType, "QVERR_FS_STAT_NO_THREAD");
        return false;
    }
    entries.clear();
    // The answers belong to the names by position; the double bound keeps the index inside both
    // lists.
    for (size_t n = 0; n < asked.size() && n < blocks.size(); ++n)
        entries.push_back({asked[n], blocks[n]});
    return true;
}

bool CQvFileSysMonitor::WriteMountMarkers(CApiError& error)
{
    return WriteMountMarkers(*g_sPathManager.GetExtendFS(), error);
}

// Tests that the locations can be written and leaves no marker behind, since ProbeLocation deletes
// its file. Unlike GetMountedFileSystems it stops at the first failure, so the error names one
// root.
bool CQvFileSysMonitor::WriteMountMarkers(extendfs::CExtendFSManager& fs, CApiError& error)
{
    extendfs::LocationMap locations;
    const std::vector<const extendfs::CStorageLocation*> probed = ProbedLocations(fs, locations);
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const extendfs::CStorageLocation* pLocation : probed) {
        const int nError = ProbeLocation(pLocation->GetRootPath(), m_sLockFileName);
        if (nError != 0) {
            error.SetError(nError, std::strerror(nError), static_cast<short>(kProbeErrorType));
            error.AddErrorText(pLocation->GetRootPath().c_str());
            return false;
        }
    }
    return true;
}

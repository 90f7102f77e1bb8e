/*
 * Exchanges files with an outside snapshot agent so that a backup set can be read from a snapshot.
 * Lock runs WriteRequest, WaitForResponse and LoadResponse in that order; once all three succeed
 * it sets m_bResponseReady and gives up the persistent lock, and that flag later tells Unlock
 * which clean-up is due. A resumed request skips Lock: the flag comes in through the constructor
 * and LoadResponse alone fills m_PathManager. Stop meets the waiting thread through m_bStop,
 * m_StopMutex and m_StopWake only.
 */
#include "system/lockers/snapshotlocker.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/genericactivity.h"
#include "system/lockers/archiverequestlock.h"
#include "system/lockers/pitcfiles.h"

namespace {

constexpr int32_t kSnapInfoType = 0x101;
constexpr int32_t kSnapErrorType = 0x301;
// The request lines are formed in a buffer of this size.
constexpr size_t kRequestLineBuffer = 4096;

// Whether the path names something (a failure to look counts as present:
// the agent has not answered as far as we know).
bool Exists(const std::string& sPath)
{
    platformfs::_tag_stat_struct st;
    CApiError error;
    if (platformfs::FileStatNoFollow(sPath.c_str(), st, error))
        return true;
    return error.m_nNumber != ENOENT;
}

// Whether the path is a real directory (no symbolic link at its end).
bool IsRealDirectory(std::string sPath)
{
    // A trailing slash would make the system follow a link at the end of the path, so it is cut
    // first; "/" itself stays.
    while (sPath.size() > 1 && sPath.back() == '/')
        sPath.pop_back();
    platformfs::_tag_stat_struct st;
    CApiError error;
    return platformfs::FileStatNoFollow(sPath.c_str(), st, error) && st.kind == 1;
}

// Deletes the file when it exists; true when it is gone.
bool RemoveIfPresent(const std::string& sFile, CApiError& error)
{
    if (sFile.empty() || !Exists(sFile))
        return true;
    return platformfs::FileDelete(sFile.c_str(), error);
}

// One request line; false with ENAMETOOLONG when it does not fit the buffer.
bool AppendRequestLine(std::string& sOut, int64_t nLocationId, const std::string& sFolder, CApiError& error)
{
    char szLine[kRequestLineBuffer];
    const int nLength = snprintf(szLine, sizeof(szLine), "%lld %s\n", static_cast<long long>(nLocationId),
                                 sFolder.c_str());
    // snprintf returns the length the whole line needs, even when it was cut. With 4096 bytes and
    // the closing null, 4095 characters including the line feed still fit; a longer line is
    // refused rather than sent with a shortened path.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(szLine)) {
        extendfs::SetSystemErrorNumber(error, ENAMETOOLONG, sFolder.c_str());
        return false;
    }
    sOut.append(szLine, static_cast<size_t>(nLength));
    return true;
}

// Adds a separator only when the root lacks one: "/data" and "/data/" with "1/12/34/" both give
// "/data/1/12/34/".
std::string JoinRoot(const std::string& sRoot, const std::string& sSetPath)
{
    if (!sRoot.empty() && sRoot.back() == '/')
        return sRoot + sSetPath;
    return sRoot + "/" + sSetPath;
}

}  // namespace

CSnapshotLocker::CSnapshotLocker(int64_t nRequestId, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                 bool bResponseReady, CGenericActivity* pOwner)
    : m_nRequestId(nRequestId),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_nSetId(nSetId),
      m_bResponseReady(bResponseReady),
      m_pOwner(pOwner),
      m_PathManager(nAccountId, nClientId, nSetId)
{
}

CSnapshotLocker::~CSnapshotLocker() = default;

void CSnapshotLocker::TellOwner(const char* pszKey, const std::string& sArgument, bool bStatus)
{
    if (!m_pOwner)
        return;
    CApiError info;
    if (sArgument.empty())
        SetKeyError(info, kSnapInfoType, pszKey);
    else
        SetKeyError(info, kSnapInfoType, pszKey, sArgument);
    m_pOwner->AddError(info);
    if (bStatus)
        m_pOwner->SetStatusText(0, CFixedLocalizedString(info.m_nNumber, info.m_sText));
}

void CSnapshotLocker::ReleasePersistentLock()
{
    ReleaseArchiveRequestLock(m_nRequestId, m_nAccountId, m_nClientId, m_nSetId);
}

// Forms all lines in memory, writes them under the temporary name and renames last, because the
// final name is the agent's cue to start reading.
bool CSnapshotLocker::WriteRequest(CApiError& error)
{
    const std::string sFolder = GetPitcFolder();
    if (sFolder.empty()) {
        SetKeyError(error, kSnapErrorType, "QVERR_SNAP_FOLDER_UNKNOWN");
        return false;
    }
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, m_nAccountId, m_nClientId, m_nSetId);
    extendfs::CExtendFSManager* pLive = g_sPathManager.GetExtendFS();
    extendfs::LocationMap locations;
    pLive->GetLocationMap(locations);
    const std::string sRequest = GetPitcRequestFileName(m_nRequestId);
    const std::string sTemporary = sRequest + ".tmp";
    TellOwner("QVERR_CREATING_SNAP_REQUEST_FILE", sRequest, false);

    // The exchange folder is the server's and the agent's only.
    if (!platformfs::DirectoryCreate(sFolder.c_str(), error))
        return false;
    platformfs::_tag_stat_struct folder;
    if (!platformfs::FileStat(sFolder.c_str(), folder, error))
        return false;
    if (folder.kind != 1) {
        extendfs::SetSystemErrorNumber(error, ENOTDIR, sFolder.c_str());
        return false;
    }

    // The whole request is formed first, so that a failure leaves no file.
    extendfs::CStorageLocation* pHolder = nullptr;
    extendfs::CStorageLocation* pLink = nullptr;
    if (!pLive->LocateFileSystemEntry(locations, sSetPath.c_str(), pHolder, pLink, error,
                                      extendfs::g_DefaultScanModeInfo, nullptr)) {
        error.AddErrorText(sSetPath.c_str());
        return false;
    }
    // The lookup can succeed without a holder. That has to end here, since the first request line
    // takes its id and root from the holder.
    if (!pHolder) {
        extendfs::SetSystemErrorNumber(error, ENOENT, sSetPath.c_str());
        return false;
    }
    std::string sText;
    if (!AppendRequestLine(sText, pHolder->GetId(), JoinRoot(pHolder->GetRootPath(), sSetPath), error))
        return false;
    // The holder already has the first line, so the loop passes over it. With locations 5, 7 and
    // 9, holder 7 and no set folder on 9, the request lists 7, then 5.
    for (const auto& [nId, pLocation] : locations) {
        if (!pLocation || pLocation == pHolder)
            continue;
        const std::string sSetFolder = JoinRoot(pLocation->GetRootPath(), sSetPath);
        if (IsRealDirectory(sSetFolder) && !AppendRequestLine(sText, nId, sSetFolder, error))
            return false;
    }

    int fd = -1;
    if (!platformfs::FileOpen(sTemporary.c_str(), platformfs::FileModeWrite | platformfs::FileModeTruncate, fd,
                              error))
        return false;
    // Takes the errors of the clean-up steps, so that a failed write still reports its own cause
    // after the close and the deletion.
    CApiError ignored;
    // An earlier file of that name keeps its mode through the truncation.
    bool bWritten = platformfs::FileSetAttr(fd, 0600, error) &&
                    platformfs::FileWrite(fd, sText.data(), static_cast<unsigned>(sText.size()), error);
    if (!bWritten)
        error.AddErrorText(sTemporary.c_str());
    if (!platformfs::FileClose(fd, bWritten ? error : ignored) && bWritten) {
        error.AddErrorText(sTemporary.c_str());
        bWritten = false;
    }
    if (!bWritten || !platformfs::FileMove(sRequest.c_str(), sTemporary.c_str(), error)) {
        platformfs::FileDelete(sTemporary.c_str(), ignored);
        return false;
    }
    return true;
}

bool CSnapshotLocker::WaitForResponse(CApiError& error)
{
    const std::string sRequest = GetPitcRequestFileName(m_nRequestId);
    TellOwner("QVERR_WAIT_FOR_SNAP_RESPONSE", GetPitcResponseFileName(m_nRequestId), true);
    // At least one step, because with none the loop would test the file without a pause and never
    // look at the stop flag.
    const int nSteps = m_Pacing.nStepsPerCheck > 0 ? m_Pacing.nStepsPerCheck : 1;
    // With the default pacing the file is looked at after about 0, 10, 20 seconds and so on: a
    // request removed at second 11 is noticed at 20. A request found gone ends the wait with true,
    // even after a Stop.
    while (Exists(sRequest)) {
        for (int nStep = 0; nStep < nSteps; ++nStep) {
            std::unique_lock<std::mutex> lock(m_StopMutex);
            if (m_bStop.load()) {
                SetKeyError(error, kSnapErrorType, "QVERR_NO_SNAP_BECAUSE_OF_STOP");
                return false;
            }
            // The mutex is released during the wait. The predicate sends spurious wake-ups back to
            // sleep and returns at once when the flag is already set.
            m_StopWake.wait_for(lock, m_Pacing.step, [this] { return m_bStop.load(); });
        }
    }
    return true;
}

bool CSnapshotLocker::Lock(CApiError& error)
{
    if (!WriteRequest(error) || !WaitForResponse(error) || !LoadResponse(error))
        return false;
    TellOwner("QVERR_SNAP_WAS_CREATED", std::string(), true);
    // Set only after the response is loaded. From here on Unlock no longer releases the persistent
    // lock, so the release has to happen in this method.
    m_bResponseReady = true;
    ReleasePersistentLock();
    return true;
}

bool CSnapshotLocker::LoadResponse(CApiError& error)
{
    const std::string sResponse = GetPitcResponseFileName(m_nRequestId);
    if (sResponse.empty()) {
        SetKeyError(error, kSnapErrorType, "QVERR_SNAP_FOLDER_UNKNOWN");
        return false;
    }
    return m_PathManager.LoadSnapshotInfo(sResponse, error);
}

bool CSnapshotLocker::Unlock(CApiError& error)
{
    const std::string sResponse = GetPitcResponseFileName(m_nRequestId);
    if (m_bResponseReady)
        return RemoveIfPresent(sResponse, error);
    ReleasePersistentLock();
    bool bRemoved = RemoveIfPresent(GetPitcRequestFileName(m_nRequestId), error);
    // A response that was never taken (an invalid one, one that came after
    // a stop): its snapshot is not used either.
    CApiError responseError;
    // The response is tried even when the request could not be deleted, but the request's error
    // takes precedence over the response's.
    if (!RemoveIfPresent(sResponse, responseError) && bRemoved) {
        error = responseError;
        bRemoved = false;
    }
    return bRemoved;
}

void CSnapshotLocker::Stop()
{
    std::lock_guard<std::mutex> lock(m_StopMutex);
    // Changed under the mutex so that it cannot fall between the waiter's test and its sleep,
    // where the notification would be lost. The flag is never cleared.
    m_bStop = true;
    m_StopWake.notify_all();
}

bool CSnapshotLocker::GetPathManager(CBasicPathManager*& pOut, CApiError&)
{
    pOut = &m_PathManager;
    return true;
}

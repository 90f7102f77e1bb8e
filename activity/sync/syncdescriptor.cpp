// The synchronisation's directory descriptors: read from the set's
// directory store, asked of the client (FullSyncInfo) when missing or a
// placeholder, made up as a placeholder when the client cannot tell, and
// checked against the set's type.
#include <cstdio>
#include <string>

#include "activity/sync/syncactivity.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/backupsets.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/dirstore.h"

namespace {

constexpr int32_t kDescErrorType = 0x301;

}  // namespace

int64_t CSyncActivity::DefaultDirType(int64_t nSetType)
{
    switch (nSetType) {
    case 1: case 4: case 11: case 12: case 15: return 4;
    case 2: return 6;
    case 3: return 5;
    case 6: return 14;
    case 7: return 15;
    case 9: return 16;
    case 10: return 18;
    case 16: return 13;
    case 17: return 17;
    case 18: return 19;
    case 34: return 27;
    case 35: return 50;
    case 36: return 56;
    default: return 0;
    }
}

bool CSyncActivity::CheckDirType(int64_t nSetType, int64_t nDirType, CApiError& error)
{
    bool bAccepted = false;
    switch (nSetType & 0xFF) {
    case 6: bAccepted = nDirType == 14; break;
    case 7: bAccepted = nDirType == 15; break;
    case 9: bAccepted = nDirType == 16; break;
    case 16: bAccepted = nDirType == 13; break;
    case 17: bAccepted = nDirType == 17; break;
    case 34: bAccepted = nDirType == 27; break;
    case 35: case 36: bAccepted = true; break;
    default:
        bAccepted = !((nDirType >= 13 && nDirType <= 17) || nDirType == 27 || (nDirType >= 50 && nDirType <= 68));
        break;
    }
    if (!bAccepted)
        SetKeyError(error, kDescErrorType, "QVERR_WRONG_DIR_TYPE", nDirType, nSetType);
    return bAccepted;
}

std::string CSyncActivity::RecoveryDirName(const std::string& sParent, int64_t nDirectoryId)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "\\_RECOVER_DIR_%-ld_\\", static_cast<long>(nDirectoryId));
    return sParent + sz;
}

std::string CSyncActivity::RecoveryDirNameInShare(int64_t nShareId, int64_t nDirectoryId)
{
    char sz[96];
    std::snprintf(sz, sizeof(sz), "_RECOVER_SHARE_%-ld_\\_RECOVER_DIR_%-ld_\\", static_cast<long>(nShareId),
                  static_cast<long>(nDirectoryId));
    return sz;
}

std::string CSyncActivity::RecoveryShareName(int64_t nShareId)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "_RECOVER_SHARE_%-ld_", static_cast<long>(nShareId));
    return sz;
}

void CSyncActivity::ApplyFullSyncInfo(CDirDesc& desc, const FullSyncInfoResp& answer)
{
    desc.text1 = answer.m_sName;
    desc.headerValue3 = answer.m_nField1;
    desc.trailerValues[0] = answer.m_nField2;
    desc.syncTime = answer.m_nField3;
    desc.trailerValues[1] = answer.m_nField4;
    desc.trailerValues[2] = answer.m_nField5;
    desc.trailerValues[4] = answer.m_nField6;
    desc.trailerValues[3] = answer.m_nField7;
    desc.text2 = answer.m_sField8;
    desc.text3 = answer.m_sField9;
    uint64_t nFlags = desc.flags & ~(kDescFromClient1 | kDescFromClient2 | kDescPlaceholder);
    if ((answer.m_nFlags & 0x80) != 0)
        nFlags |= kDescFromClient1;
    if ((answer.m_nFlags & 0x200) != 0)
        nFlags |= kDescFromClient2;
    desc.flags = nFlags;
}

void CSyncActivity::ResolveDirDesc(CDirDesc& desc, int64_t nShareId, int64_t nDirectoryId,
                                   const std::string* pParentName)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));

    CApiError error;
    bool bFound = m_pDirStore && m_pDirStore->GetEntry(nShareId,
                                                       nDirectoryId, desc, error);
    if (bFound && (desc.flags & kDescPlaceholder) == 0) {
        // Found whole: used as it is, never saved again.
    } else {
        if (!bFound)
            desc.Clear();
        bool bNeeded = true;
        std::shared_ptr<IClientFileQueue> pQueue = FileQueue();
        if (pQueue && IsUp()) {
            FullSyncInfo_Request_Msg request;
            if (nDirectoryId > 0) {
                request.m_Header.m_nKind = 3;
                request.m_Header.m_nItemId = nDirectoryId;
            } else if (nShareId > 0) {
                request.m_Header.m_nKind = 2;
                request.m_Header.m_nItemId = nShareId;
            } else {
                request.m_Header.m_nKind = 1;
                request.m_Header.m_nItemId = m_nSetId;
            }
            FullSyncInfo_Response_Msg answer;
            // A client that never answers holds this call until its
            // connection ends; a stop meanwhile closes the connection.
            m_bAwaitingClient.store(true);
            if (IsStopRequested())
                pQueue->CloseClientConnection();
            pQueue->CallFileRequest(request, answer, kFullSyncInfoOperation);
            m_bAwaitingClient.store(false);
            if (answer.m_Error.m_nNumber == 0) {
                ApplyFullSyncInfo(desc, answer.m_Header);
                bNeeded = false;
            }
        }
        if (bNeeded) {
            if (nDirectoryId > 0) {
                desc.text1 = pParentName ? RecoveryDirName(*pParentName, nDirectoryId)
                                         : RecoveryDirNameInShare(nShareId, nDirectoryId);
                desc.headerValue3 = DefaultDirType(m_nSetType);
            } else if (nShareId > 0) {
                desc.text1 = RecoveryShareName(nShareId);
                desc.headerValue3 = DefaultDirType(m_nSetType);
            } else {
                std::string sName;
                int64_t nType = 0;
                if (!GetBackupSetNameAndType(m_nAccountID, m_nClientID, m_nSetId, sName, nType)) {
                    CApiError missing;
                    SetKeyError(missing, kDescErrorType, "QVERR_MISSING_BS_DESCRIPTOR");
                    missing.AddErrorText(sPath.c_str());
                    Report(missing);
                    StopWithReason(kStopReasonNoSetDescription, nullptr);
                    return;
                }
                desc.text1 = sName;
                desc.headerValue3 = nType;
            }
            desc.syncTime = m_nRequestTime;
            desc.flags |= kDescPlaceholder;
            CApiError made;
            SetKeyError(made, kDescErrorType, "QVERR_DIR_DESCRIPTOR_MISSING");
            made.AddErrorText(sPath.c_str());
            Report(made);
        }
        if (desc.syncTime == 0)
            desc.syncTime = m_nRequestTime;
        CApiError saveError;
        if (m_pDirStore && !m_pDirStore->PutEntry(nShareId, nDirectoryId,
                                                  desc, saveError))
            Report(saveError);
    }

    if (nShareId == 0 && nDirectoryId == 0) {
        m_nSetType = desc.headerValue3;
        return;
    }
    CApiError typeError;
    if (!CheckDirType(m_nSetType, desc.headerValue3, typeError)) {
        typeError.AddErrorText(sPath.c_str());
        Report(typeError);
        desc.headerValue3 = DefaultDirType(m_nSetType);
    }
}

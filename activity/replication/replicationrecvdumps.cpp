// The dump session of ReplicationRecvActivity (a set id of 0 or below): the
// client's database dumps as the sender's client-database replication sends
// them.  The sender numbers the dump names; the number is GrpCheckDir's
// DirID and GrpFileData's application, directory and file id, the dump's
// name is GrpCheckDir's DirName and its backup times the GenIDs listed.
#include "activity/replication/replicationrecvactivity.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/fileheaderinterpret.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/clntdbbackuplist.h"

namespace {

constexpr int kDumpCheckDirId = 4422;
constexpr int kDumpFileDataId = 4428;
constexpr int kDumpCompleteId = 4436;
// The file id under which a dump is stored beside the client's folder.
constexpr int64_t kDumpFileId = -2;

// The listed items whose backup time no dump of the name has here.
void AnswerDumpCheck(const std::vector<ClntDBBackupEntry>& dumps, GrpCheckDir_Request_Msg& request,
                     GrpCheckDir_Response_Msg& response)
{
    std::set<int64_t> held;
    for (const ClntDBBackupEntry& dump : dumps)
        if (dump.sName == request.m_Header.m_sDirName)
            held.insert(dump.nBackupTime);
    for (const GrpCheckDirList& item : request.m_Items)
        if (held.count(item.m_nGenId) == 0)
            response.m_Items.push_back(item);
}

}  // namespace

void ReplicationRecvActivity::ReceiveClientDatabases()
{
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        m_Sizes.SetBackupSet(m_nBoxId, m_nReqId);
    }
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_REPLICATION"));
    // A client that has no set here yet has no folder either.
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, m_nAccId, m_nBoxId);
    CSimpleErrorHolder failures;
    if (!g_sPathManager.GetExtendFS()->CreateDirectory(sFolder.c_str(), &failures, static_cast<long>(m_nExtGroupId),
                                                       0, false))
        for (const CApiError& failure : failures.m_Errors)
            AddError(failure);
    CClntDBBackupList list;
    list.Load(m_nAccId, m_nBoxId);
    std::vector<ClntDBBackupEntry> dumps;
    list.CopyEntries(dumps);
    std::map<int64_t, std::unique_ptr<CClientDataFile>> open;
    int64_t nSenderErrors = -1;
    while (!IsStopRequested() && IsConnected()) {
        std::unique_ptr<ReplicationRecvEntry> pEntry;
        {
            std::unique_lock<std::mutex> lock(m_ReadyMutex);
            while (!IsStopRequested() && !m_bLinkLost.load() && m_Messages.empty()) {
                if (m_Wake.wait_for(lock, std::chrono::seconds(120)) == std::cv_status::timeout) {
                    lock.unlock();
                    AdjustPending(0);
                    if (!IsConnected())
                        break;
                    lock.lock();
                }
            }
            if (!lock.owns_lock() || IsStopRequested() || m_bLinkLost.load() || m_Messages.empty())
                break;
            pEntry = std::move(m_Messages.front());
            m_Messages.pop_front();
        }
        AdjustPending(-1);
        try {
            const int nId = pEntry->pRequest->m_nMessageId;
            if (nId == kDumpCheckDirId) {
                AnswerDumpCheck(dumps, static_cast<GrpCheckDir_Request_Msg&>(*pEntry->pRequest),
                                static_cast<GrpCheckDir_Response_Msg&>(*pEntry->pResponse));
                SendResponse(std::move(pEntry->pResponse), pEntry->nOperation);
            } else if (nId == kDumpFileDataId) {
                auto& request = static_cast<GrpFileData_Request_Msg&>(*pEntry->pRequest);
                GrpFileDataReq& block = request.m_Header;
                CApiError error;
                if (!CheckGrpFileIds(block, error)) {
                    AddError(error);
                    continue;
                }
                std::unique_ptr<CClientDataFile>& pWriter = open[block.m_nDirId];
                if (!pWriter)
                    pWriter = std::make_unique<CClientDataFile>(this, CClientDataFile::kOwnerNoLibrary);
                auto* pData = reinterpret_cast<unsigned char*>(block.m_Data);
                const auto* pSignature = reinterpret_cast<const unsigned char*>(block.m_Signature);
                if (block.m_nSeqId == 0) {
                    extendfs::CDataHeader header;
                    std::string sName;
                    if (!InterpretFileHeader(pData, block.m_nDataLength, header, sName, error, 0, 0)) {
                        AddError(error);
                        continue;
                    }
                    StoredFileKey key;
                    key.nAccountId = m_nAccId;
                    key.nBoxId = m_nBoxId;
                    key.nApplicationId = block.m_nDirId;
                    key.nDirectoryId = block.m_nDirId;
                    key.nFileId = kDumpFileId;
                    key.nGeneration = header.backupTime;
                    // A dump counts as held only once it lasts a crash: the
                    // close forces the file and its directory to disk, and a
                    // close that fails is an error the complete's answer counts.
                    pWriter->Open(key, sName, 0, 0, CClientDataFile::kOpenDurable, m_nExtGroupId, false);
                }
                if (pEntry->nOperation == kGrpFileDataCancel) {
                    pWriter->Abort();
                } else {
                    const bool bLast = pEntry->nOperation == kGrpFileDataLast;
                    pWriter->Write(pData, block.m_nDataLength, 0, bLast, 0, nullptr);
                    pWriter->AddReceived(block.m_nDataLength);
                    if (bLast) {
                        if (pWriter->Close(pSignature)) {
                            // Counted by its header (kind and protected size)
                            // and by what was written for it.
                            extendfs::CDataHeader stored;
                            pWriter->GetFileInfo(stored);
                            AddFileReceived(stored.fileFlags, static_cast<int64_t>(stored.fileSize),
                                            pWriter->GetWritten());
                        }
                    }
                }
            } else if (nId == kDumpCompleteId) {
                nSenderErrors = static_cast<GrpComplete_Request_Msg&>(*pEntry->pRequest).m_Header.m_nErrorCount;
                if (pEntry->pResponse) {
                    auto& response = static_cast<GrpComplete_Response_Msg&>(*pEntry->pResponse);
                    response.m_Header.m_nErrorCount = GetErrorCount() + (IsStopRequested() ? 1 : 0);
                    SendResponse(std::move(pEntry->pResponse), pEntry->nOperation);
                }
            }
        } catch (const std::exception& e) {
            CApiError error;
            error.SetError(-1, e.what(), 773);
            AddError(error);
            break;
        }
    }
    EndIntake();
    const bool bStopped = IsStopRequested();
    if (!bStopped) {
        CClntDBBackupList current;
        current.Load(m_nAccId, m_nBoxId);
        current.Prune();
    }
    {
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
        m_Messages.clear();
    }
    open.clear();
    ReleaseSession(bStopped);
    SetResultCode(nSenderErrors);
}

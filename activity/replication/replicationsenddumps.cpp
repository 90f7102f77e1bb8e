// The client level of a replication send: the client's database dumps, each
// name asked about once with all its backup times, the ones the partner
// lacks sent whole on the run's own thread.
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "activity/replication/replicationsendactivity.h"
#include "activity/replication/replicationsendsupport.h"
#include "api/apimanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "group/filesendcache.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/clntdbbackuplist.h"
#include "system/stores/storedrecordio.h"

bool ReplicationSendActivity::SendClientDatabaseFile(unsigned char* pBuffer, const std::string& sFileName,
                                                     int64_t nDump, int64_t nBackupTime, CFileSendCache& cache,
                                                     CApiError& error)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID);
    sPath += sFileName;
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));
    QvDataReaderHold reader;
    reader.Reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error));
    if (reader.Get() == nullptr) {
        extendfs::AddPathText(error, sPath.c_str());
        return false;
    }
    cache.BeginFile(nDump, nDump, nDump, nBackupTime, 0);
    int64_t nRead = 0;
    for (;;) {
        const int64_t nCount = storeditems::ReadAll(*reader.Get()->Get(), pBuffer, kGrpFileDataMax, error);
        if (nCount < 0)
            break;
        if (nCount == 0) {
            if (!cache.Flush(kGrpFileDataLast, error))
                break;
            AddSentFile(0, 0, nRead);
            return true;
        }
        if (Interrupted()) {
            SetKeyError(error, replsend::kKeyErrorType, "QVERR_REPLICATION_INTERRUPTED");
            extendfs::AddPathText(error, sPath.c_str());
            return false;
        }
        if (!cache.AddData(pBuffer, static_cast<uint32_t>(nCount), error))
            break;
        nRead += nCount;
    }
    if (cache.Template().m_nSeqId > 0) {
        CApiError ignored;
        cache.Flush(kGrpFileDataCancel, ignored);
    }
    extendfs::AddPathText(error, sPath.c_str());
    return false;
}

void ReplicationSendActivity::ReplicateClientDatabases()
{
    SetStatusText(kMonitorKindStatus,
                  CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY",
                                             replsend::ActivityName(kActivityKey).c_str()));
    std::unique_ptr<unsigned char[]> pBuffer = NewSendBuffer();
    if (!pBuffer)
        return;
    CFileSendCacheReplic cache(m_pConnection);

    CClntDBBackupList list;
    list.Load(m_nAccountID, m_nClientID);
    std::vector<ClntDBBackupEntry> dumps;
    list.CopyEntries(dumps);
    // Numbers by first appearance; the names go out in byte order.
    std::map<std::string, int64_t> numbers;
    int64_t nNext = 1;
    for (const ClntDBBackupEntry& dump : dumps)
        if (numbers.emplace(dump.sName, nNext).second)
            ++nNext;

    for (const auto& [sName, nDump] : numbers) {
        if (Interrupted())
            return;
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_FILE_IN_PROCESS", sName.c_str()));
        GrpCheckDir_Request_Msg check;
        check.m_Header.m_nAppId = 0;
        check.m_Header.m_nDirId = nDump;
        check.m_Header.m_sDirName = sName;
        for (const ClntDBBackupEntry& dump : dumps) {
            if (dump.sName != sName)
                continue;
            GrpCheckDirList item;
            item.m_nFileId = nDump;
            item.m_nGenId = dump.nBackupTime;
            check.m_Items.push_back(item);
        }
        GrpCheckDir_Response_Msg wanted;
        CallGroupSession(*GetPartnerManager(), &check, &wanted, 0);
        if (wanted.m_Error.m_nNumber != 0) {
            CApiError error = wanted.m_Error;
            error.AddErrorText(sName.c_str());
            CGenericSystemActivity::AddError(error);
            StopWithReason(kStopReasonErrors, "");
            return;
        }
        for (const GrpCheckDirList& item : wanted.m_Items) {
            if (Interrupted())
                return;
            for (const ClntDBBackupEntry& dump : dumps) {
                if (dump.sName != sName || dump.nBackupTime != item.m_nGenId)
                    continue;
                CApiError error;
                if (!SendClientDatabaseFile(pBuffer.get(), dump.sFileName, nDump, dump.nBackupTime, cache, error))
                    CGenericSystemActivity::AddError(error);
                break;
            }
        }
    }
}

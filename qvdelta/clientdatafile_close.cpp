// The closes of the client data file: the delta-chain check, the commit,
// the session's bookkeeping, Abort and the library queues.
#include "qvdelta/clientdatafile.h"

#include <cstring>

#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "qvdelta/backupsessionbookkeeping.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/lefttemporary.h"
#include "qvlocale/keyerror.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/streams/stoppable.h"
#include "system/stores/dirstore.h"
#include "system/stores/headerpatch.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubcache.h"
#include "platform/qvdebug.h"

namespace {

constexpr int32_t kCloseWarningType = 0x201;

// The activity the recycle pass reports to and polls for a stop: the
// owner itself when it is one, else a stand-in that hands the owner every
// error and never asks to stop.
class COwnerActivity : public IStoppableErrorHolder {
public:
    explicit COwnerActivity(CApiErrorHolder* pOwner)
        : m_pOwner(pOwner), m_pActivity(dynamic_cast<IStoppableErrorHolder*>(pOwner))
    {
    }
    IStoppableErrorHolder* Get() { return m_pActivity != nullptr ? m_pActivity : this; }
    void AddError(const CApiError& error) override
    {
        if (m_pOwner)
            m_pOwner->AddError(error);
    }
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }

private:
    CApiErrorHolder* m_pOwner;
    IStoppableErrorHolder* m_pActivity;
};
constexpr int64_t kCloseFirstSizeOffset = 35;

void PutCloseLE64(unsigned char* p, uint64_t nValue)
{
    for (int n = 0; n < 8; ++n)
        p[n] = static_cast<unsigned char>(nValue >> (8 * n));
}

} // namespace

bool CClientDataFile::CheckDeltaChain()
{
    if (m_bFailed) {
        DiscardWriter();
        return false;
    }
    if (!m_pWriter) {
        SetError(__LINE__, "QVERR_BUFFER_WITHOUT_OPEN_FILE");
        return Fail();
    }
    if (m_Header.fileFlags & extendfs::kFileFlagDelta) {
        if (m_nPreviousId == 0)
            SetError(__LINE__, "QVERR_DELTA_WITHOUT_PREVIOUS");
        else if (m_nPreviousId == m_Key.nGeneration)
            SetError(__LINE__, "QVERR_DELTA_LINK_LOOP");
    } else if ((m_Header.fileFlags & extendfs::kFileFlagMasterDelta) && m_nPreviousId != 0) {
        SetError(__LINE__, "QVERR_MASTER_WITH_PREVIOUS");
    }
    if (m_LastError.m_nNumber != 0) {
        Fail();
        DiscardWriter();
        return false;
    }
    if (m_bRewriteHeader) {
        unsigned char sizes[16];
        PutCloseLE64(sizes, m_Header.fileSize);
        PutCloseLE64(sizes + 8, m_Header.streamSize);
        const int64_t nEnd = m_pWriter->GetPosition();
        bool bOk = m_pWriter->Seek(kCloseFirstSizeOffset, 0, m_LastError);
        bOk = bOk && m_pWriter->Write(sizes, sizeof(sizes), m_LastError);
        bOk = bOk && m_pWriter->Seek(nEnd, 0, m_LastError);
        if (!bOk) {
            Fail();
            DiscardWriter();
            return false;
        }
        m_bRewriteHeader = false;
    }
    if (m_Header.fileSize > kAbnormalSize || m_Header.streamSize > kAbnormalSize) {
        CApiError warning;
        SetKeyError(warning, kCloseWarningType, "QVERR_ABNORMAL_FILE_SIZE", static_cast<int64_t>(m_Header.fileSize),
                    static_cast<int64_t>(m_Header.streamSize));
        AddCheckpointText(warning, __FILE__, __LINE__);
        warning.AddErrorText(m_sPath.c_str());
        Report(warning);
    }
    if ((m_Header.fileFlags & extendfs::kFileFlagDelta) && !(m_nAttributes & kAttrNoPreviousCheck) &&
        !CheckPreviousGeneration()) {
        Fail();
        DiscardWriter();
        return false;
    }
    return true;
}

bool CClientDataFile::CheckPreviousGeneration()
{
    std::string sPrevious;
    g_sPathManager.GetSetPath(sPrevious, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                              m_Key.nDirectoryId, m_Key.nFileId, m_nPreviousId);
    extendfs::CDataHeader previous;
    if (!g_sPathManager.GetExtendFS()->CheckExists(sPrevious.c_str(), m_LastError) ||
        !LoadFileHeaderByPath(sPrevious, previous, m_LastError, 0, nullptr)) {
        AddCheckpointText(m_LastError, __FILE__, __LINE__);
        return false;
    }
    if (!(previous.fileFlags & extendfs::kFileFlagsDelta))
        SetError(__LINE__, "RODOZIRIZ_PREV_NOT_DELTA_ERR");
    else if (m_nPreviousBackupTime != 0 && m_nPreviousBackupTime != previous.backupTime) {
        if (g_Debug.IsEnabled()) {
            g_Debug << "Dela times do not match. Previous Gen: " << sPrevious.c_str()
                << " m_tLastBackup:" << m_nPreviousBackupTime << " Previous gen backup time: "
                    << previous.backupTime;
            g_Debug.EndLine();
        }
        SetError(__LINE__, "RODOZIRIZ_INVALID_LINK_ERR");
    } else if (std::memcmp(previous.encryptIv, m_Header.encryptIv, 16) != 0) {
        SetError(__LINE__, "QVERR_ENCRYPT_IV_INCOMPATIBLE");
    } else if (!SetHeaderLinkId(sPrevious, static_cast<int32_t>(m_Key.nGeneration), previous.backupTime,
                                m_LastError)) {
        AddCheckpointText(m_LastError, __FILE__, __LINE__);
    } else {
        return true;
    }
    m_LastError.AddErrorText(sPrevious.c_str());
    return false;
}

bool CClientDataFile::Commit()
{
    CSimpleErrorHolder holder;
    const bool bOk = m_pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &holder);
    extendfs::CStorageLocation* pLocation = m_pWriter->GetLocation();
    const std::string sTemp = m_pWriter->GetTempPath();
    m_pWriter.reset();
    if (bOk)
        return true;
    // A move that failed leaves the temporary file behind, charged to its
    // location: a file that failed its commit is given up, so it goes.
    RemoveLeftTemporary(pLocation, sTemp);
    for (const CApiError& error : holder.m_Errors)
        Report(error);
    SetError(__LINE__, "QVERR_FILE_CLOSE_FAILED");
    if (!holder.m_Errors.empty())
        m_LastError.AddErrorText(holder.m_Errors.front().m_sText.c_str());
    return Fail();
}

void CClientDataFile::Record(StoredFileRecord& record, const unsigned char* pDigest, int64_t nLink) const
{
    std::memcpy(record.ids, &m_Key, sizeof(record.ids));
    record.nSize = static_cast<int64_t>(m_Header.fileSize);
    record.nBackupTime = m_Header.backupTime;
    record.nLinkId = nLink;
    record.nAttributeFlags = m_nAttributes;
    std::memcpy(record.trailer, m_Trailer, 16);
    if (pDigest)
        std::memcpy(record.digest, pDigest, 16);
}

void CClientDataFile::AfterCommit(const unsigned char* pDigest)
{
    if (m_pDirEntry)
        m_pDirEntry->AddEntry(m_Key.nFileId, m_Key.nGeneration);
    if ((m_nAttributes & kAttrLibraryCandidate) && !(m_nOwnerOptions & kOwnerNoLibrary)) {
        if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues()) {
            StoredFileRecord record;
            Record(record, pDigest, -1);
            pQueues->AddLibraryCandidate(record);
        }
    }
}

bool CClientDataFile::Close(const unsigned char* pDigest)
{
    const bool bOk = CheckDeltaChain() && Commit();
    if (bOk)
        AfterCommit(pDigest);
    // The temporary file a row would name is gone either way.
    if ((m_nOptions & kOpenResumable) && !UpkeepRow(kRowDelete))
        Report(m_LastError);
    return bOk;
}

void CClientDataFile::DropReplaced(IBackupSessionBookkeeping& session, ZekStubCache* pStubs, int64_t nGeneration,
                                   int& nStateOut)
{
    IBackupSessionBookkeeping::GenerationChange change;
    CApiError error;
    if (!session.DropReplacedGeneration(m_Key.nApplicationId, m_Key.nDirectoryId, m_Key.nFileId, nGeneration,
                                        change, error)) {
        // The new generation is in place: the old one merely stays.
        error.AddErrorText(m_sPath.c_str());
        Report(error);
        return;
    }
    nStateOut = change.nState;
    if (change.nState == 2) {
        CApiError stubError;
        if (pStubs && !MarkDeletedInStub(*pStubs, m_Key, nGeneration, stubError))
            Report(stubError);
        nStateOut = 1;
    }
    m_nReplacedStored -= change.nSizeChange;
    m_nReplacedProtected -= change.nProtectedChange;
    m_nSizeRemoved += change.nSizeChange;
    if (m_pDirEntry && nStateOut == 1)
        m_pDirEntry->RemoveEntry(m_Key.nFileId, nGeneration);
}

bool MarkDeletedInStub(ZekStubCache& stubs, const StoredFileKey& key, int64_t nGeneration, CApiError& error)
{
    const uint32_t nPushTime =
        CZekStub(&g_sPathManager)
            .ReadPushTime(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId, 0,
                          extendfs::g_DefaultScanModeInfo);
    if (nPushTime == 0)
        return true;   // no stub
    std::shared_ptr<CZekStub> pStub =
        stubs.GetStub(key.nApplicationId, key.nDirectoryId, 0, nPushTime, extendfs::g_DefaultScanModeInfo);
    if (!pStub)
        return true;   // none that opens: nothing stands in it for the generation
    return pStub->Remove(key.nFileId, nGeneration, error);
}

bool CClientDataFile::CloseBackupFile(const unsigned char* pDigest, int64_t nPreviousId, int64_t nPreviousBackupTime,
                                      IBackupSessionBookkeeping& session, ZekStubCache* pStubs,
                                      int64_t nGenerationOverride, int& nStateOut, CDirStore* pDirStore)
{
    nStateOut = 0;
    m_nPreviousId = nPreviousId;
    m_nPreviousBackupTime = nPreviousBackupTime;
    bool bOk = CheckDeltaChain();

    std::string sDirectoryName;
    if (bOk && pDirStore) {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError ignored;
        if (pDirStore->GetEntry(m_Key.nApplicationId, m_Key.nDirectoryId,
                                desc, ignored))
            sDirectoryName = desc.text1;
    }
    // The commit comes before the bookkeeping: the bookkeeping may drop
    // the generation the new one replaces, which must stay while the new
    // one is not in place.
    bOk = bOk && Commit();
    if (bOk) {
        IBackupSessionBookkeeping::GenerationChange change;
        if (!session.RecordNewGeneration(m_Key.nApplicationId, m_Key.nDirectoryId, m_Key.nFileId, m_Key.nGeneration,
                                         sDirectoryName, change, m_LastError)) {
            AddCheckpointText(m_LastError, __FILE__, __LINE__);
            bOk = Fail();
        } else {
            nStateOut = change.nState;
            if (change.nState == 2) {
                // Records of this very generation in the archive stub are
                // stale now.
                CApiError stubError;
                if (pStubs && !MarkDeletedInStub(*pStubs, m_Key, m_Key.nGeneration, stubError))
                    Report(stubError);
                nStateOut = 1;
            }
            if (change.nSizeChange > 0)
                m_nSizeAdded += change.nSizeChange;
            else
                m_nSizeRemoved += change.nSizeChange;
            m_nItemChange += change.nItemChange;
            if (nGenerationOverride != 0 && nGenerationOverride != m_Key.nGeneration)
                DropReplaced(session, pStubs, nGenerationOverride, nStateOut);
            AfterCommit(pDigest);
            session.LogDeltaChainChange(m_Key.nApplicationId, m_Key.nDirectoryId);
        }
    }

    if (m_nOptions & kOpenResumable) {
        if (!UpkeepRow(kRowDelete))
            Report(m_LastError);
    }
    if (bOk && (m_nOptions & kOpenRebuildMaster)) {
        // The recycle pass over the file's generations; it sends its size
        // changes to the director itself (the out size stays 0).
        RecycleFlags flags;
        flags.bAllowPass = 1;
        int64_t nPassSize = 0;
        COwnerActivity activity(m_pOwner);
        if (RecycleMasterFile(flags, m_Key, nPassSize, activity.Get())) {
            if (nPassSize > 0)
                m_nSizeAdded += nPassSize;
            else
                m_nSizeRemoved += nPassSize;
        }
        if (flags.bDeletedFailed != 0)
            session.SetMasterRebuildNotice(1);
    }
    return bOk;
}

bool CClientDataFile::Abort()
{
    if (!m_pWriter)
        return true;
    if ((m_nOptions & kOpenResumable) && !UpkeepRow(kRowDelete))
        Report(m_LastError);
    m_pDirEntry.reset();
    return DiscardWriter();
}

bool CClientDataFile::QueueReceivedFile(const unsigned char* pDigest)
{
    if (!(m_nAttributes & kAttrReceivedQueue) && !(m_Header.fileFlags & extendfs::kFileFlagsLibrary))
        return false;
    std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
    if (!pQueues)
        return false;
    StoredFileRecord record;
    Record(record, pDigest, m_Header.libraryLinkId);
    pQueues->AddReceivedFile(record);
    return true;
}

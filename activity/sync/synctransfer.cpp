// The synchronisation's file transfer: every stored version of a pending
// directory (its generations, its file store, its archive stub) as one file
// record, streamed to the client through a CFileRecordSender; the listed
// files of the listed-files mode.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/sync/syncactivity.h"
#include "activity/sync/syncdirorder.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/iditerator.h"
#include "extendfs/linktargetset.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/directorservices.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/librarylink.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/zekstub.h"
#include "system/stores/zekstubformat.h"
#include "activity/sync/syncfilerecord.h"
#include "util/unicodeconv.h"

namespace {

constexpr int32_t kTransferErrorType = 0x301;
constexpr int kSyncOpenFlags = 12;
constexpr int kSyncRestoredOutput = 2;
constexpr size_t kSyncContentStep = 8192;
constexpr uint64_t kSyncLargestContent = 0x7FFFFFFF;
// What the restored client stream puts before the stored stream: the header
// re-encoded (79 or 96 bytes) and the signature (16).
constexpr uint64_t kSyncContentFraming = 96 + 16;

// Reads exactly nCount bytes; false on a short read or an error.
bool SyncReadExactly(QvDataReader& reader, void* pBuffer, uint64_t nCount, CApiError& error)
{
    auto* p = static_cast<unsigned char*>(pBuffer);
    uint64_t nDone = 0;
    while (nDone < nCount) {
        const uint64_t nAsk = std::min<uint64_t>(nCount - nDone, 1u << 20);
        const int32_t n = reader.Read(p + nDone, static_cast<int32_t>(nAsk), error);
        if (n <= 0)
            return false;
        nDone += static_cast<uint64_t>(n);
    }
    return true;
}

void SyncSetKeyIfEmpty(CApiError& error, const char* pszKey)
{
    if (error.m_nNumber == 0)
        SetKeyError(error, kTransferErrorType, pszKey);
}

size_t SyncRoundUp1024(uint64_t n)
{
    return static_cast<size_t>((n + 1023) / 1024 * 1024);
}

}  // namespace

std::string CSyncActivity::VersionPath(const VersionKey& key)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, key.nShareId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    return sPath;
}

void CSyncActivity::KeepBrokenVersion(const std::string& sPath, const CApiError& error)
{
    CApiError report = error;
    report.AddErrorText(sPath.c_str());
    Report(report);
    CApiError kept;
    SetKeyError(kept, 0x201, "QVERR_SYNC_BROKEN_VERSION_KEPT");
    kept.AddErrorText(sPath.c_str());
    Report(kept);
    if (!m_bHealingQueued) {
        m_bHealingQueued = true;
        if (IDirectorServices* pServices = GetDirectorServices())
            pServices->AddHealingSet(m_nClientID, m_nSetId);
    }
}

int CSyncActivity::BuildFileRecord(QvDataReader& file, const extendfs::CDataHeader& header, int64_t nFileId,
                                   int64_t nGeneration, int64_t nType, std::string& record, CApiError& error)
{
    const uint64_t nNameBytes = static_cast<uint64_t>(header.nameLength) << (header.nameIsUnicode ? 1 : 0);
    std::vector<char> name(SyncRoundUp1024(nNameBytes + 2), 0);
    if (!SyncReadExactly(file, name.data(), nNameBytes, error)) {
        SyncSetKeyIfEmpty(error, "QVERR_SHORT_FILE_NAME_READ");
        return kSendNotWritten;
    }
    SyncFileRecordFields fields;
    if (header.nameIsUnicode)
        unicode2str(name.data(), fields.sName, static_cast<int>(header.nameLength), true);
    else
        fields.sName.assign(name.data(), static_cast<size_t>(nNameBytes));
    fields.nFileId = nFileId;
    fields.nAttributes = header.fileAttributes;
    fields.nBackupTime = header.backupTime;
    fields.nFlags = header.fileFlags;
    fields.nFileSize = header.fileSize;
    fields.nStreamSize = header.streamSize;
    fields.nWord3 = header.modifyTimeLow;
    fields.nWord4 = header.modifyTimeHigh;
    fields.nGeneration = nGeneration;
    fields.nExtraFlags = header.headerFlags;
    std::memcpy(fields.iv, header.encryptIv, sizeof(fields.iv));

    record.clear();
    const size_t nRecordBytes = AppendSyncFileRecord(record, fields);
    uint64_t nUnrounded = 0;
    const size_t nCapacity = SyncRecordBufferSize(header.aclLength, nRecordBytes, nUnrounded);
    try {
        record.reserve(nCapacity);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kTransferErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nUnrounded));
        return kSendNotWritten;
    }

    const SyncRecordTail tail = SyncRecordTailOf(nType, header.fileFlags);
    switch (tail) {
    case SyncRecordTail::kMailInfo: {
        std::vector<unsigned char> data(static_cast<size_t>(header.aclLength));
        if (!SyncReadExactly(file, data.data(), header.aclLength, error)) {
            SyncSetKeyIfEmpty(error, "QVERR_SHORT_MAIL_INFO_READ");
            return kSendNotWritten;
        }
        MailItemInfo mail;
        mail.WideLayout = header.auxFlag;
        if (!mail.Parse(data.data(), static_cast<uint32_t>(data.size()))) {
            SetKeyError(error, kTransferErrorType, "QVERR_SHORT_MAIL_INFO_READ");
            error.AddErrorText("Load");
            return kSendBadMailInfo;
        }
        mail.Int3 = nFileId;
        mail.Int7 = nGeneration;
        std::vector<unsigned char> serialized;
        mail.Serialize(serialized);
        record.append(reinterpret_cast<const char*>(serialized.data()), serialized.size());
        break;
    }
    case SyncRecordTail::kAs400:
    case SyncRecordTail::kAcl: {
        AppendSyncInt32(record, static_cast<int32_t>(header.aclLength));
        if (header.aclLength > 0) {
            const size_t nAt = record.size();
            record.resize(nAt + static_cast<size_t>(header.aclLength));
            if (!SyncReadExactly(file, &record[nAt], header.aclLength, error)) {
                SyncSetKeyIfEmpty(error, tail == SyncRecordTail::kAs400 ? "QVERR_SHORT_AS400_READ"
                                                                        : "QVERR_SHORT_ACL_READ");
                return kSendNotWritten;
            }
        }
        break;
    }
    case SyncRecordTail::kContent:
    case SyncRecordTail::kNone:
        break;
    }
    return 0;
}

int CSyncActivity::SendFileRecord(QvDataReader& file, const VersionKey& key, int64_t nType,
                                  CFileRecordSender& sender, CApiError& error)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    if (!extendfs::ReadFileHeaderFromReader(file, header, error))
        return kSendNotWritten;

    if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
        CSimpleErrorHolder holder;
        if (!ResolveLibraryLink(header.fileFlags, m_nAccountID, m_nClientID, header.libraryLinkId, &holder,
                                extendfs::g_DefaultScanModeInfo)) {
            SetKeyError(error, kTransferErrorType, "QVERR_SYNC_LIBRARY_LINK_UNRESOLVED");
            for (const CApiError& cause : holder.m_Errors)
                error.AddErrorText(cause.m_sText.c_str());
            return kSendBrokenLink;
        }
    }

    std::string record;
    const int nBuilt = BuildFileRecord(file, header, key.nFileId, key.nGeneration, nType, record, error);
    if (nBuilt != 0)
        return nBuilt;

    if (SyncRecordTailOf(nType, header.fileFlags) == SyncRecordTail::kContent) {
        // The restored content (the client stream: header and signature,
        // then the stored stream), read up to the header's stream size and
        // that framing: a version claiming more than a 32-bit length can
        // carry is refused.
        if (header.streamSize > kSyncLargestContent) {
            SetKeyError(error, kTransferErrorType, "QVERR_INVALID_DATA_LEN");
            return kSendNotWritten;
        }
        CRestorerFactory factory;
        CGenericRestorer* pRestorer = factory.GetRestorer(static_cast<int>(header.fileFlags), &g_sPathManager, 0, 0,
                                                          -1, 0, key.nFileId, key.nGeneration);
        if (pRestorer == nullptr) {
            SetKeyError(error, kTransferErrorType, "QVERR_BINFILE_INCONSISTENT_FLAGS");
            return kSendNotWritten;
        }
        StoredFileKey storedKey;
        storedKey.nAccountId = m_nAccountID;
        storedKey.nBoxId = m_nClientID;
        storedKey.nSetId = m_nSetId;
        storedKey.nApplicationId = key.nShareId;
        storedKey.nDirectoryId = key.nDirectoryId;
        storedKey.nFileId = key.nFileId;
        storedKey.nGeneration = key.nGeneration;
        if (!pRestorer->Open(storedKey, kSyncRestoredOutput, error, nullptr, 0)) {
            pRestorer->Close();
            return kSendNotWritten;
        }
        const size_t nLengthAt = record.size();
        AppendSyncInt32(record, 0);
        uint64_t nContent = 0;
        bool bEnd = false;
        std::vector<unsigned char> chunk(kSyncContentStep * 8);
        while (IsUp() && !bEnd) {
            const int n = pRestorer->Read(chunk.data(), static_cast<int>(chunk.size()), bEnd, error);
            if (n < 0)
                break;
            nContent += static_cast<uint64_t>(n);
            if (nContent > header.streamSize + kSyncContentFraming || nContent > kSyncLargestContent) {
                SetKeyError(error, kTransferErrorType, "QVERR_INVALID_DATA_LEN");
                bEnd = false;
                break;
            }
            try {
                record.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
            } catch (const std::bad_alloc&) {
                SetKeyError(error, kTransferErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                            static_cast<int64_t>(record.size() + kSyncContentStep));
                bEnd = false;
                break;
            }
        }
        pRestorer->Close();
        if (!bEnd)
            return kSendNotWritten;
        const uint32_t nLength = static_cast<uint32_t>(nContent);
        for (int i = 0; i < 4; ++i)
            record[nLengthAt + static_cast<size_t>(i)] = static_cast<char>((nLength >> (8 * i)) & 0xFF);
    }

    sender.Write(record.data(), record.size());
    ++m_nFiles;
    m_dTransmitSize += static_cast<double>(record.size());
    CountSentFile(header.fileFlags, header.streamSize);
    UpdateMonitorCounters();
    SetStatus(1);
    return 0;
}

void CSyncActivity::CountSentFile(uint64_t nFileFlags, uint64_t nStreamSize)
{
    // Delta first: a delta may also carry library bits.
    const int nKind = (nFileFlags & 0x4000) != 0 ? kSentDelta : (nFileFlags & 0xE0000) != 0 ? kSentLibrary : kSentRegular;
    m_dKindBytes[nKind] += static_cast<double>(nStreamSize);
    ++m_nKindFiles[nKind];
    double* const sessionAmounts[] = {&m_dLibrarySize, &m_dOnlineSize, &m_dDeltaSize};
    *sessionAmounts[nKind] += static_cast<double>(nStreamSize);
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    SysMonitorLogList& monitor = *m_pMonitor;
    double* const kindBytes[] = {&monitor.m_dCounter1, &monitor.m_dCounter2, &monitor.m_dCounter3};
    int64_t* const kindFiles[] = {&monitor.m_nValue1, &monitor.m_nValue2, &monitor.m_nValue3};
    *kindBytes[nKind] = static_cast<double>(static_cast<int64_t>(m_dKindBytes[nKind]));
    *kindFiles[nKind] = m_nKindFiles[nKind];
    monitor.m_dCounter4 = static_cast<double>(static_cast<int64_t>(m_dTransmitSize));
}

int CSyncActivity::SendStoredFile(const VersionKey& key, int64_t nType, CFileRecordSender& sender,
                                  extendfs::CStorageLocation* pLocation)
{
    const std::string sPath = VersionPath(key);
    extendfs::ScanModeInfo scanMode;
    if ((m_nFlags.load() & kFlagLinkChecking) != 0) {
        scanMode.m_bRecoveryMode = true;
        scanMode.m_pTargetSet = m_pTargets.get();
    }
    CApiError error;
    extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
        sPath.c_str(), kSyncOpenFlags, error, pLocation, scanMode, this, 0, false);
    if (pFile == nullptr) {
        error.AddErrorText(sPath.c_str());
        Report(error);
        return kSendNotWritten;
    }
    const int nResult = SendFileRecord(*pFile, key, nType, sender, error);
    pFile->Release();
    if ((nResult & kSendBrokenLink) != 0) {
        KeepBrokenVersion(sPath, error);
        return nResult | kSendNotWritten;
    }
    if ((nResult & kSendNotWritten) != 0) {
        error.AddErrorText(sPath.c_str());
        Report(error);
    }
    return nResult;
}

int CSyncActivity::SendFileStoreEntry(CFileStore& store, const VersionKey& key, int64_t nType,
                                      CFileRecordSender& sender, CApiError& error)
{
    std::unique_ptr<QvBufferReader> pEntry =
        store.OpenEntry(key.nFileId, key.nGeneration, error);
    if (!pEntry)
        return kSendNotWritten;
    return SendFileRecord(*pEntry, key, nType, sender, error);
}

bool CSyncActivity::SendStubEntry(CZekStub& stub, int64_t nFileId, int64_t nGeneration, int64_t nType,
                                  CFileRecordSender& sender, CApiError& error)
{
    ZekStubRecord stubRecord;
    uint8_t nStubFlags = 0;
    if (!stub.Read(nFileId, nGeneration, stubRecord, nStubFlags, error))
        return false;
    SyncFileRecordFields fields;
    fields.nFileId = nFileId;
    fields.nAttributes = stubRecord.nAttributes;
    fields.nBackupTime = stubRecord.nBackupTime;
    fields.nFlags = 0;
    fields.nFileSize = static_cast<uint64_t>(stubRecord.nFirstSize);
    fields.nStreamSize = static_cast<uint64_t>(stubRecord.nSecondSize);
    fields.nWord3 = static_cast<uint32_t>(stubRecord.nFileTime & 0xFFFFFFFFu);
    fields.nWord4 = static_cast<uint32_t>(stubRecord.nFileTime >> 32);
    fields.nGeneration = nGeneration;
    fields.nArchiveValue2 = stubRecord.nSecondReference;
    fields.nArchiveValue1 = stubRecord.nFirstReference;
    fields.nExtraFlags = stubRecord.nBlockValue;
    std::memcpy(fields.iv, stubRecord.abIV, sizeof(fields.iv));
    fields.sName = stubRecord.sName;

    std::string record;
    const size_t nRecordBytes = AppendSyncFileRecord(record, fields);
    const uint64_t nData = stubRecord.ItemData.m_nUsedLength;
    uint64_t nUnrounded = 0;
    try {
        record.reserve(SyncRecordBufferSize(nData, nRecordBytes, nUnrounded));
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kTransferErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nUnrounded));
        return false;
    }
    const char* pData = stubRecord.ItemData.m_pData;
    const bool bMail = nType == 13 || nType == 14 || nType == 15 || nType == 17;
    const bool bCounted = nType == 16 || SyncRecordTailOf(nType, 0) == SyncRecordTail::kAcl;
    if (bCounted) {
        AppendSyncInt32(record, static_cast<int32_t>(nData));
        if (nData > 0)
            record.append(pData, static_cast<size_t>(nData));
    } else if (bMail) {
        MailItemInfo mail;
        mail.WideLayout = true;
        if (!mail.Parse(reinterpret_cast<const unsigned char*>(pData), static_cast<uint32_t>(nData))) {
            SetKeyError(error, kTransferErrorType, "QVERR_SHORT_MAIL_INFO_READ");
            error.AddErrorText("Load");
            return false;
        }
        mail.Int3 = nFileId;
        mail.Int7 = nGeneration;
        std::vector<unsigned char> serialized;
        mail.Serialize(serialized);
        record.append(reinterpret_cast<const char*>(serialized.data()), serialized.size());
    }
    sender.Write(record.data(), record.size());
    m_dTransmitSize += static_cast<double>(record.size());
    return true;
}

void CSyncActivity::SendDirectoryFiles(int64_t nShareId, int64_t nDirectoryId, int64_t nType, bool bLast)
{
    CFileRecordSender sender(FileQueue(), nDirectoryId, bLast, 0, [this](const CApiError& e) { Report(e); });
    std::string sDirectory;
    g_sPathManager.GetSetPath(sDirectory, m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirectory));

    CDirDesc desc(g_sPathManager.GetExtendFS());
    {
        CApiError error;
        if (m_pDirStore && m_pDirStore->GetEntry(nShareId, nDirectoryId, desc, error)) {
            if ((desc.flags & kDescChanged) != 0) {
                desc.flags &= ~kDescChanged;
                CApiError putError;
                if (!m_pDirStore->PutEntry(nShareId, nDirectoryId, desc, putError))
                    Report(putError);
            }
        } else {
            desc.Clear();
        }
    }

    bool bAbsent = false;
    std::unique_ptr<extendfs::CIDIterator> pIterator = ListLevel(false, bAbsent, nShareId, nDirectoryId);
    if (!pIterator) {
        if (bAbsent) {
            CApiError removeError;
            m_pIdCache->Remove(nShareId, nDirectoryId, removeError);
            sender.Finish(false);
        } else {
            sender.Finish(true);
        }
        return;
    }

    VersionKey key;
    key.nShareId = nShareId;
    key.nDirectoryId = nDirectoryId;
    bool bComplete = true;
    std::set<std::pair<int64_t, int64_t>> sent;
    int64_t nLocationId = 0;
    extendfs::CStorageLocation* pLocation = nullptr;
    CApiError working;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    while (pIterator->Next(&nFileId, &nGeneration)) {
        if (!IsUp()) {
            SetKeyError(working, kTransferErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            bComplete = false;
            break;
        }
        if (pLocation == nullptr && pIterator->GetCurrentLocation() != nullptr) {
            pLocation = pIterator->GetCurrentLocation();
            nLocationId = pLocation->GetId();
        }
        if (nFileId < 1 || nGeneration < 1)
            continue;
        key.nFileId = nFileId;
        key.nGeneration = nGeneration;
        const int nResult = SendStoredFile(key, nType, sender, pLocation);
        if (nResult != 0)
            bComplete = false;
        else
            sent.emplace(nFileId, nGeneration);
    }
    pIterator.reset();
    pLocation = nullptr;

    CFileStore store(&g_sPathManager);
    if (store.Open(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, working, 2, nLocationId, 0, true)) {
        std::vector<std::pair<int32_t, int32_t>> entries;
        store.ListEntries(entries);
        for (const auto& [nEntryFile, nEntryGeneration] : entries) {
            if (nEntryFile < 1 || nEntryGeneration < 1 || sent.count({nEntryFile, nEntryGeneration}) != 0)
                continue;
            key.nFileId = nEntryFile;
            key.nGeneration = nEntryGeneration;
            CApiError entryError;
            const int nResult = SendFileStoreEntry(store, key, nType, sender, entryError);
            if ((nResult & kSendBrokenLink) != 0) {
                KeepBrokenVersion(VersionPath(key), entryError);
                bComplete = false;
            } else if ((nResult & kSendNotWritten) != 0) {
                entryError.AddErrorText(VersionPath(key).c_str());
                Report(entryError);
                bComplete = false;
            } else {
                sent.emplace(nEntryFile, nEntryGeneration);
            }
        }
        store.Close();
    } else if (working.m_nNumber != 0) {
        Report(working);
        bComplete = false;
    }

    CZekStub stub(&g_sPathManager);
    CApiError stubError;
    std::vector<CZekStub::Key> duplicates;
    if (stub.Open(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, stubError, nLocationId, 0,
                  extendfs::g_DefaultScanModeInfo)) {
        std::vector<CZekStub::Key> keys;
        stub.ListKeys(keys);
        for (const auto& stubKey : keys) {
            if (stubKey.first < 1 || stubKey.second < 1 || sent.count(stubKey) != 0) {
                duplicates.push_back(stubKey);
                continue;
            }
            CApiError entryError;
            if (!SendStubEntry(stub, stubKey.first, stubKey.second, nType, sender, entryError)) {
                key.nFileId = stubKey.first;
                key.nGeneration = stubKey.second;
                entryError.AddErrorText(VersionPath(key).c_str());
                Report(entryError);
            }
        }
        stub.Reset();
    }
    if (!duplicates.empty()) {
        CApiError openError;
        if (stub.Open(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, openError, nLocationId,
                      m_nRequestTime, extendfs::g_DefaultScanModeInfo)) {
            for (const auto& duplicate : duplicates) {
                CApiError removeError;
                stub.Remove(duplicate.first, duplicate.second, removeError);
                key.nFileId = duplicate.first;
                key.nGeneration = duplicate.second;
                ReportKey(0x201, "QVERR_DUPLICATE_ZEK_STUB", VersionPath(key));
            }
            stub.Reset();
        } else {
            Report(openError);
        }
    }

    if (bComplete) {
        std::set<CBackupIDCacheDirEntry::Pair> pairs;
        for (const auto& [nSentFile, nSentGeneration] : sent)
            pairs.emplace(static_cast<int32_t>(nSentFile), static_cast<int32_t>(nSentGeneration));
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        CApiError lookupError;
        if (!m_pIdCache->Lookup(nShareId, nDirectoryId, desc.syncTime, pEntry, lookupError) || !pEntry)
            pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        bool bChanged = false;
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            if (pEntry->m_nBackupTime != desc.syncTime) {
                pEntry->m_nBackupTime = desc.syncTime;
                pEntry->m_bChanged = true;
            }
        }
        SetDirectoryFileIds(*pEntry, pairs);
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            bChanged = pEntry->m_bChanged;
        }
        CApiError saveError;
        if (bChanged && !m_pIdCache->Save(nShareId, nDirectoryId, pEntry, saveError))
            Report(saveError);
    }
    sender.Finish(!bComplete);
}

void CSyncActivity::SendListedFiles()
{
    std::unique_lock<std::mutex> process(m_ProcessMutex);
    {
        std::lock_guard<std::mutex> queue(m_QueueMutex);
        if (m_Queue.size() != 1)
            return;
        m_pCurrent = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    auto& items = m_pCurrent->m_Items;
    std::stable_sort(items.begin(), items.end(), comp_ids);
    for (size_t i = 0; i < items.size() && IsUp(); ++i) {
        const SyncDirList& item = items[i];
        const bool bLast = i + 1 == items.size();
        int64_t nClosing = 0;
        if (bLast) {
            std::string sSetPath;
            g_sPathManager.GetSetPath(sSetPath, m_nAccountID, m_nClientID, m_nSetId);
            if (g_sPathManager.GetExtendFS()->DirDescExists(sSetPath)) {
                CDirDesc setDesc(g_sPathManager.GetExtendFS());
                CApiError loadError;
                if (setDesc.Load(sSetPath, loadError))
                    nClosing = setDesc.syncTime;
                else
                    Report(loadError);
            }
        }
        CFileRecordSender sender(FileQueue(), item.m_nSortKey1, bLast, nClosing,
                                 [this](const CApiError& e) { Report(e); });
        VersionKey key;
        key.nShareId = item.m_nField3;
        key.nDirectoryId = item.m_nSortKey1;
        key.nFileId = item.m_nSortKey2;
        key.nGeneration = item.m_nField5;
        const std::string sPath = VersionPath(key);
        CApiError existsError;
        int nResult = 0;
        if (g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), existsError))
            nResult = SendStoredFile(key, item.m_nField1, sender, nullptr);
        else
            ++m_nFiles;
        sender.Finish((nResult & kSendNotWritten) != 0);
    }
    m_pCurrent.reset();
}

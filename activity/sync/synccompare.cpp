// One comparison pass of the synchronisation: the stored tree, share by
// share and directory by directory, against the client's directory list,
// the differences posted as BackupDir requests, the directories the client
// will need noted; directory signatures and the empty-directory test.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/sync/syncactivity.h"
#include "activity/sync/syncdirorder.h"
#include "activity/util/dirsignature.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/iditerator.h"
#include "extendfs/linktargetset.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "platform/sysprobe.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/filestore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// The pairs of a cache entry, copied under its lock.
std::set<CBackupIDCacheDirEntry::Pair> CopyCacheEntryPairs(CBackupIDCacheDirEntry& entry)
{
    std::lock_guard<std::mutex> lock(entry.m_mux);
    return entry.m_Pairs;
}

// The descriptor's name from its first backslash on (the whole name when it
// holds none).
std::string SyncDirectoryPart(const std::string& sName)
{
    const size_t n = sName.find('\\');
    return n == std::string::npos ? sName : sName.substr(n);
}

}  // namespace

std::unique_ptr<extendfs::CIDIterator> CSyncActivity::ListLevel(bool bLinkChecking, bool& bAbsent, int64_t nShareId,
                                                                int64_t nDirectoryId)
{
    bAbsent = false;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        bLinkChecking ? g_sPathManager.NewRepairDirectoryIterator(this, m_pTargets.get(), &listError, m_nAccountID,
                                                                  m_nClientID, m_nSetId, nShareId, nDirectoryId)
                      : g_sPathManager.NewListingIterator(this, &listError, m_nAccountID, m_nClientID, m_nSetId,
                                                          nShareId, nDirectoryId);
    if (!pIterator) {
        if (listError.m_nNumber == ENOENT) {
            bAbsent = true;
        } else {
            // Not knowing what a level holds is never taken for emptiness.
            m_bListingFailed = true;
            Report(listError);
        }
    }
    return pIterator;
}

std::vector<int64_t> CSyncActivity::CollectIds(int64_t nShareId, bool bLinkChecking, bool bStopOnEnd, bool& bListed)
{
    std::vector<int64_t> ids;
    CQvDirLimitGuard slot(1);
    bool bAbsent = false;
    std::unique_ptr<extendfs::CIDIterator> pIterator = ListLevel(bLinkChecking, bAbsent, nShareId);
    bListed = pIterator != nullptr || bAbsent;
    if (!pIterator)
        return ids;
    int64_t nId = 0;
    while (pIterator->Next(&nId, nullptr)) {
        if (bStopOnEnd && !IsUp())
            break;
        ids.push_back(nId);
    }
    return ids;
}

std::vector<int64_t> CSyncActivity::ListIds(int64_t nShareId, bool bStopOnEnd)
{
    bool bListed = false;
    const bool bLinkChecking = (m_nFlags.load() & kFlagLinkChecking) != 0;
    std::vector<int64_t> ids = CollectIds(nShareId, bLinkChecking, bStopOnEnd, bListed);
    if (ids.empty() && !bLinkChecking) {
        // An empty level may lie behind a broken link: from now on every
        // listing checks the links.
        m_nFlags.fetch_or(kFlagLinkChecking);
        if (IsUp())
            ids = CollectIds(nShareId, true, bStopOnEnd, bListed);
    }
    return ids;
}

void CSyncActivity::SendBackupDir(int64_t nKind, int64_t nDirectoryId, int64_t nWord, const std::string& sName,
                                  int64_t nTime)
{
    BackupDir_Request_Msg request;
    request.m_Header.m_nKind = nKind;
    BackupDirList item;
    item.m_nDirId = nDirectoryId;
    item.m_nDirRef = nWord;
    item.m_sName = sName;
    item.m_nTime = nTime;
    request.m_Items.push_back(item);
    if (std::shared_ptr<IClientFileQueue> pQueue = FileQueue())
        pQueue->QueueFileRequest(request, kBackupDirOperation);
}

void CSyncActivity::CompareTree(SyncDir_Request_Msg& message)
{
    std::stable_sort(message.m_Items.begin(), message.m_Items.end(), is_dirid_less);
    // The branch number is not read in this mode and carries the mark of a
    // matched entry: whatever the client put there must not read as one.
    for (SyncDirList& item : message.m_Items)
        item.m_nField3 = 0;
    m_nRecountedSize = 0;
    m_bListingFailed = false;
    m_EmptyDirectories.clear();

    const std::vector<int64_t> shares = ListIds(0, false);
    for (int64_t nShareId : shares) {
        if (!IsUp())
            break;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        ResolveDirDesc(desc, nShareId, 0, nullptr);
        SendBackupDir(4, 0, (nShareId << 16) + desc.headerValue3, desc.text1, desc.syncTime);
        CompareShare(nShareId, message, desc.text1);
    }
    if (!IsUp())
        return;
    if ((m_nFlags.load() & kFlagSignatureMode) != 0) {
        // A pass that could not list everything counted too little: its sum
        // is not written.
        if (m_bListingFailed) {
            ReportKey(0x201, "QVERR_SYNC_LISTING_FAILED", "");
        } else {
            CQvDirector& director = GetQvDirector();
            const int64_t nProtected = director.GetSetProtSize(m_nClientID, m_nSetId);
            director.SetBackupSize(m_nClientID, m_nSetId, static_cast<int64_t>(m_nRecountedSize), nProtected,
                                   __FILE__, __LINE__);
        }
    }
    RemoveEmptyDirectories();
}

void CSyncActivity::CompareShare(int64_t nShareId, SyncDir_Request_Msg& message, const std::string& sShareName)
{
    const std::vector<int64_t> directories = ListIds(nShareId, true);
    for (int64_t nDirectoryId : directories) {
        if (!IsUp())
            break;
        CompareDirectory(nShareId, nDirectoryId, message, sShareName);
    }
}

void CSyncActivity::CompareDirectory(int64_t nShareId, int64_t nDirectoryId, SyncDir_Request_Msg& message,
                                     const std::string& sShareName)
{
    if (!IsUp())
        return;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    ResolveDirDesc(desc, nShareId, nDirectoryId, &sShareName);

    SyncDirList* pItem = nullptr;
    size_t nLow = 0;
    size_t nHigh = message.m_Items.size();
    while (nLow < nHigh) {
        const size_t nMiddle = (nLow + nHigh) / 2;
        SyncDirList& item = message.m_Items[nMiddle];
        if (item.m_nSortKey1 < nDirectoryId) {
            nLow = nMiddle + 1;
        } else if (item.m_nSortKey1 > nDirectoryId) {
            nHigh = nMiddle;
        } else {
            pItem = &item;
            break;
        }
    }

    const int64_t nFlags = m_nFlags.load();
    const bool bSignatureMode = (nFlags & kFlagSignatureMode) != 0;
    bool bEmpty = true;
    unsigned char signature[CDirSignatureCalculator::kSignatureSize] = {};
    bool bSigned = false;
    if (bSignatureMode) {
        ComputeDirSignature(nShareId, nDirectoryId, signature, bEmpty, desc);
        bSigned = true;
    }
    const int64_t nWord = (nShareId << 16) + desc.headerValue3;
    const bool bNote = (nFlags & kFlagNoFollowUp) == 0;
    auto announce = [&](int64_t nKind) {
        SendBackupDir(nKind, nDirectoryId, nWord, SyncDirectoryPart(desc.text1), desc.syncTime);
        if (bNote)
            m_Pending.push_back(PendingDirectory{nShareId, nDirectoryId, desc.headerValue3});
    };

    if (pItem == nullptr) {
        const bool bIsEmpty = bSignatureMode ? bEmpty : IsDirectoryEmpty(nShareId, nDirectoryId, desc);
        if (bIsEmpty)
            m_EmptyDirectories.emplace_back(nShareId, nDirectoryId);
        else
            announce(0);
        return;
    }
    pItem->m_nField3 = kMatchedMarker;
    if ((desc.flags & kDescChanged) != 0) {
        announce(1);
    } else if (pItem->m_nField2 == desc.syncTime) {
        if (!bSigned)
            ComputeDirSignature(nShareId, nDirectoryId, signature, bEmpty, desc);
        if (std::memcmp(pItem->m_Field6, signature, sizeof(signature)) != 0)
            announce(1);
    } else {
        announce(2);
    }
}

bool CSyncActivity::IsDirectoryEmpty(int64_t nShareId, int64_t nDirectoryId, const CDirDesc& desc)
{
    CQvDirLimitGuard slot(1);
    const bool bLinkChecking = (m_nFlags.load() & kFlagLinkChecking) != 0;
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
    if (!bLinkChecking) {
        CApiError lookupError;
        if (m_pIdCache->Lookup(nShareId, nDirectoryId, desc.syncTime, pEntry, lookupError) && pEntry &&
            !CopyCacheEntryPairs(*pEntry).empty())
            return false;
    }
    bool bAbsent = false;
    std::unique_ptr<extendfs::CIDIterator> pIterator = ListLevel(bLinkChecking, bAbsent, nShareId, nDirectoryId);
    if (!pIterator) {
        if (!bAbsent)
            return false;  // unknown: kept
        CApiError removeError;
        m_pIdCache->Remove(nShareId, nDirectoryId, removeError);
        return true;
    }
    if (!pEntry)
        pEntry = std::make_shared<CBackupIDCacheDirEntry>();
    bool bFound = false;
    int64_t nLocationId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    while (pIterator->Next(&nFileId, &nGeneration)) {
        if (nLocationId == 0 && pIterator->GetCurrentLocation() != nullptr)
            nLocationId = pIterator->GetCurrentLocation()->GetId();
        if (nGeneration > 0) {
            pEntry->AddEntry(nFileId, nGeneration);
            bFound = true;
        }
    }
    pIterator.reset();
    if (bFound) {
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            if (pEntry->m_nBackupTime != desc.syncTime) {
                pEntry->m_nBackupTime = desc.syncTime;
                pEntry->m_bChanged = true;
            }
        }
        CApiError saveError;
        if (!m_pIdCache->Save(nShareId, nDirectoryId, pEntry, saveError))
            Report(saveError);
        return false;
    }

    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = bLinkChecking;
    scanMode.m_pTargetSet = bLinkChecking ? m_pTargets.get() : nullptr;
    // Archived versions count; a stub that is there but does not open may
    // hold some.
    if (CZekStub(&g_sPathManager)
            .GetRecordCount(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, nLocationId, scanMode) != 0)
        return false;
    CFileStore store(&g_sPathManager);
    CApiError error;
    if (store.Open(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, error, 0, nLocationId,
                   bLinkChecking ? 1 : 0, true)) {
        std::vector<std::pair<int32_t, int32_t>> entries;
        store.ListEntries(entries);
        store.Close();
        if (!entries.empty())
            return false;
    } else if (error.m_nNumber != 0) {
        return false;  // a store that could not be read is not known to be empty
    }
    return true;
}

void CSyncActivity::ComputeDirSignature(int64_t nShareId, int64_t nDirectoryId, unsigned char* pSignature,
                                        bool& bEmpty, const CDirDesc& desc)
{
    CQvDirLimitGuard slot(1);
    CDirSignatureCalculator calculator;
    const int64_t nFlags = m_nFlags.load();
    const bool bLinkChecking = (nFlags & kFlagLinkChecking) != 0;
    const bool bSignatureMode = (nFlags & kFlagSignatureMode) != 0;
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = bLinkChecking;
    scanMode.m_pTargetSet = bLinkChecking ? m_pTargets.get() : nullptr;

    std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
    bool bFromCache = false;
    bool bFeed = true;
    if (!bLinkChecking) {
        CApiError lookupError;
        if (m_pIdCache->Lookup(nShareId, nDirectoryId, desc.syncTime, pEntry, lookupError) && pEntry) {
            const std::set<CBackupIDCacheDirEntry::Pair> pairs = CopyCacheEntryPairs(*pEntry);
            if (!pairs.empty()) {
                bFeed = false;
                if (!bSignatureMode) {
                    for (const auto& pair : pairs)
                        calculator.Add(pair.first, pair.second);
                    bFromCache = true;
                }
            }
        }
    }
    bool bKnown = true;
    if (!bFromCache) {
        if (bFeed && !pEntry)
            pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        bool bAbsent = false;
        std::unique_ptr<extendfs::CIDIterator> pIterator = ListLevel(bLinkChecking, bAbsent, nShareId, nDirectoryId);
        if (!pIterator) {
            if (bAbsent) {
                CApiError removeError;
                m_pIdCache->Remove(nShareId, nDirectoryId, removeError);
                calculator.GetSignature(pSignature);
                bEmpty = true;
            } else {
                // Unknown contents: never taken for empty.
                calculator.GetSignature(pSignature);
                bEmpty = false;
            }
            return;
        }
        int64_t nLocationId = 0;
        int64_t nFileId = 0;
        int64_t nGeneration = 0;
        extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
        while (pIterator->Next(&nFileId, &nGeneration)) {
            extendfs::CStorageLocation* pLocation = pIterator->GetCurrentLocation();
            if (nLocationId == 0 && pLocation != nullptr)
                nLocationId = pLocation->GetId();
            if (bSignatureMode) {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId,
                                          nFileId, nGeneration);
                extendfs::CExtendFSManager::EntryStat stat;
                CApiError statError;
                if (pFS->GetFileStat(sPath.c_str(), stat, statError, pLocation) && !stat.bIsDirectory) {
                    bool bCount = nGeneration >= 0;
                    if (!bCount) {
                        extendfs::CDataHeader header;
                        extendfs::InitDataHeader(header);
                        bCount = !Settings().GetBool(configid::kSizeAccounting) ||
                                 (ReadFileHeaderByPath(sPath, header, nLocationId, extendfs::g_DefaultScanModeInfo,
                                                       nullptr) &&
                                  (header.fileFlags & extendfs::kFileFlagMasterDelta) != 0);
                    }
                    if (bCount)
                        m_nRecountedSize += static_cast<uint64_t>(stat.nSize);
                }
            }
            if (nGeneration > 0) {
                if (bFeed)
                    pEntry->AddEntry(nFileId, nGeneration);
                calculator.Add(nFileId, nGeneration);
            }
        }
        pIterator.reset();

        CFileStore store(&g_sPathManager);
        CApiError storeError;
        if (store.Open(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, storeError, 0, nLocationId,
                       bLinkChecking ? 1 : 0, true)) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            store.ListEntries(entries);
            for (const auto& [nEntryFile, nEntryGeneration] : entries) {
                if (nEntryFile < 1 || nEntryGeneration < 1)
                    continue;
                if (bSignatureMode) {
                    CApiError entryError;
                    if (auto pReader = store.OpenEntry(nEntryFile, nEntryGeneration, entryError))
                        m_nRecountedSize += static_cast<uint64_t>(pReader->GetSize());
                }
                if (bFeed)
                    pEntry->AddEntry(nEntryFile, nEntryGeneration);
                calculator.Add(nEntryFile, nEntryGeneration);
            }
            store.Close();
        } else if (storeError.m_nNumber != 0) {
            bKnown = false;
        }
        if (bFeed) {
            bool bChanged = false;
            {
                std::lock_guard<std::mutex> lock(pEntry->m_mux);
                if (pEntry->m_nBackupTime != desc.syncTime) {
                    pEntry->m_nBackupTime = desc.syncTime;
                    pEntry->m_bChanged = true;
                }
                bChanged = pEntry->m_bChanged;
            }
            CApiError saveError;
            if (bChanged && !m_pIdCache->Save(nShareId, nDirectoryId, pEntry, saveError))
                Report(saveError);
        }
    }

    CZekStub stub(&g_sPathManager);
    CApiError stubError;
    if (stub.Open(m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId, stubError, 0, 0, scanMode)) {
        std::vector<CZekStub::Key> keys;
        stub.ListKeys(keys);
        stub.Reset();
        for (const auto& key : keys)
            calculator.Add(key.first, key.second);
    } else {
        std::string sStub;
        stub.GetStubPath(sStub, m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId);
        CApiError existsError;
        if (g_sPathManager.GetExtendFS()->CheckExists(sStub.c_str(), existsError, nullptr, scanMode))
            bKnown = false;
    }
    calculator.GetSignature(pSignature);
    bEmpty = bKnown && calculator.SignatureInput().empty();
}

void CSyncActivity::SendUnmatchedDirectories(SyncDir_Request_Msg& message)
{
    BackupDir_Request_Msg request;
    request.m_Header.m_nKind = 3;
    for (const SyncDirList& item : message.m_Items) {
        if (item.m_nField3 == kMatchedMarker)
            continue;
        BackupDirList out;
        out.m_nDirId = item.m_nSortKey1;
        out.m_nDirRef = item.m_nField1;
        out.m_nTime = item.m_nField2;
        request.m_Items.push_back(out);
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId);
    CDirDesc setDesc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (setDesc.Load(sPath, error)) {
        request.m_Header.m_nSetTime = setDesc.syncTime;
        if ((setDesc.flags & kDescChanged) != 0) {
            setDesc.flags &= ~kDescChanged;
            CApiError saveError;
            if (!setDesc.Save(sPath, saveError))
                Report(saveError);
        }
    } else {
        Report(error);
    }
    if (!IsUp())
        return;
    if (std::shared_ptr<IClientFileQueue> pQueue = FileQueue())
        pQueue->QueueFileRequest(request, kBackupDirOperation);
}

bool CSyncActivity::ProbeLocations()
{
    CApiError error;
    if (g_FileSysMonitor.WriteMountMarkers(error))
        return true;
    Report(error);
    ReportKey(0x201, "QVERR_SYNC_PROBE_FAILED", "");
    return false;
}

void CSyncActivity::RemoveEmptyDirectories()
{
    if (m_EmptyDirectories.empty())
        return;
    std::vector<std::pair<int64_t, int64_t>> empty;
    empty.swap(m_EmptyDirectories);
    if (m_bListingFailed) {
        ReportKey(0x201, "QVERR_SYNC_LISTING_FAILED", "");
        return;
    }
    if (!ProbeLocations())
        return;
    for (const auto& [nShareId, nDirectoryId] : empty) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShareId, nDirectoryId);
        CSimpleErrorHolder holder;
        g_sPathManager.GetExtendFS()->RemoveTree(sPath.c_str(), &holder);
        for (const CApiError& error : holder.m_Errors)
            Report(error);
        CApiError removeError;
        m_pIdCache->Remove(nShareId, nDirectoryId, removeError);
        ReportKey(0x101, "QVERR_EMPTY_DIRECTORY_DELETED", sPath);
    }
}

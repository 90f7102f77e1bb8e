#include "qvsystem/operator/stored/storedentrysources.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "api/eventlog.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "system/stores/storeditemreader.h"
#include "system/stores/zekstubformat.h"

namespace storedviews {

namespace {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeTicks = 10000000;
// What a stub record takes beside its item data and name, and its block.
constexpr int64_t kStubRecordFixed = 45;
constexpr int64_t kStubRecordBlock = 20;

} // namespace

int64_t FileTimeToSeconds(uint64_t nFileTime)
{
    return (static_cast<int64_t>(nFileTime) - kFileTimeEpoch) / kFileTimeTicks;
}

CStoredDirectoryEntries::CStoredDirectoryEntries(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                                 int64_t nApplicationId, int64_t nDirectoryId)
    : m_n{nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId}, m_Store(&g_sPathManager),
      m_pStub(std::make_shared<CZekStub>(&g_sPathManager))
{
}

CStoredDirectoryEntries::~CStoredDirectoryEntries()
{
    m_Store.Close();
    m_pStub->Reset();
}

bool CStoredDirectoryEntries::OpenListing(int64_t nFileFilter, CApiError& listError)
{
    m_pListing = g_sPathManager.NewListingIterator(&m_Errors, &listError, m_n[0], m_n[1], m_n[2], m_n[3], m_n[4],
                                                   nFileFilter);
    return m_pListing != nullptr;
}

void CStoredDirectoryEntries::OpenStores()
{
    if (m_bStoresOpened)
        return;
    m_bStoresOpened = true;
    CApiError storeError;
    if (!m_Store.Open(m_n[0], m_n[1], m_n[2], m_n[3], m_n[4], storeError, CFileStore::MODE_READ) &&
        storeError.m_nNumber != 0)
        m_Errors.AddError(storeError);
    CApiError stubError;
    m_bStubOpen = m_pStub->Open(m_n[0], m_n[1], m_n[2], m_n[3], m_n[4], stubError, 0, 0,
                                extendfs::g_DefaultScanModeInfo);
    // A directory without a stub is the usual case; damage the stub's scan
    // met leaves the open standing with its error.
    if (stubError.m_nNumber != 0 && (m_bStubOpen || !IsStoredAbsence(stubError)))
        m_Errors.AddError(stubError);
}

void CStoredDirectoryEntries::Walk(int64_t nFileFilter, const std::function<bool(const SEntryCandidate&)>& visit)
{
    OpenStores();
    if (m_Store.IsOpen()) {
        std::vector<std::pair<int32_t, int32_t>> keys;
        m_Store.ListEntries(keys);
        for (const auto& key : keys) {
            if (nFileFilter > 0 && key.first != nFileFilter)
                continue;
            if (!visit({key.first, key.second, 0, EEntrySource::FileStore}))
                return;
        }
    }
    if (m_pListing) {
        int64_t nId = 0;
        int64_t nGeneration = 0;
        while (m_pListing->Next(&nId, &nGeneration)) {
            extendfs::CStorageLocation* pLocation = m_pListing->GetCurrentLocation();
            const int64_t nHint = pLocation != nullptr ? pLocation->GetId() : 0;
            if (!visit({nId, nGeneration, nHint, EEntrySource::Generations}))
                return;
        }
    }
    if (m_bStubOpen) {
        std::vector<CZekStub::Key> keys;
        m_pStub->ListKeys(keys);
        for (const CZekStub::Key& key : keys) {
            if (nFileFilter > 0 && key.first != nFileFilter)
                continue;
            if (!visit({key.first, key.second, 0, EEntrySource::ArchiveStub}))
                return;
        }
    }
}

bool CStoredDirectoryEntries::MakeStoredItem(const SEntryCandidate& entry, int32_t nOption, bool bEntryId,
                                             FileListGuiOnlyList& item)
{
    StoredItemInfo info;
    CApiError error;
    // A listed generation is read from its own file, a store entry from the store.
    CFileStore* pStore = entry.eSource == EEntrySource::FileStore ? &m_Store : nullptr;
    if (!ReadStoredItemInfo(pStore, info, error, m_n[0], m_n[1], m_n[2], m_n[3], m_n[4], entry.nId,
                            entry.nGeneration, nOption, entry.nLocationHint, true)) {
        m_Errors.AddError(error);
        return false;
    }
    item = FileListGuiOnlyList();
    item.m_nField1 = static_cast<int32_t>(info.backupTime);
    item.m_nField2 = info.secondFileTime;
    item.m_dField3 = static_cast<double>(info.firstSize);
    item.m_nField4 = static_cast<int32_t>(info.secondFlags);
    item.m_nField5 = info.encryptionType;
    item.m_nField6 = info.compressionType;
    item.m_nField7 = static_cast<int32_t>(entry.nGeneration);
    item.m_sName = info.name;
    item.m_nField9 = static_cast<int64_t>(static_cast<uint32_t>(info.flags));
    item.m_dField10 = static_cast<double>(info.storedSize);
    item.m_dField11 = static_cast<double>(info.secondSize);
    item.m_nField12 = bEntryId ? entry.nId : info.linkId;
    return true;
}

bool CStoredDirectoryEntries::MakeStubItem(const SEntryCandidate& entry, bool bEntryId, FileListGuiOnlyList& item)
{
    ZekStubRecord record;
    uint8_t nFlags = 0;
    CApiError error;
    if (!m_pStub->Read(entry.nId, entry.nGeneration, record, nFlags, error)) {
        m_Errors.AddError(error);
        return false;
    }
    item = FileListGuiOnlyList();
    item.m_nField1 = static_cast<int32_t>(record.nBackupTime);
    item.m_nField2 = FileTimeToSeconds(record.nFileTime);
    item.m_dField3 = static_cast<double>(record.nFirstSize);
    item.m_nField4 = static_cast<int32_t>(record.nAttributes);
    item.m_nField5 = 1;
    item.m_nField6 = 0;
    item.m_nField7 = static_cast<int32_t>(entry.nGeneration);
    item.m_sName = record.sName;
    item.m_nField9 = 0;
    int64_t nLength = static_cast<int64_t>(static_cast<uint32_t>(record.nDataLength)) +
                      static_cast<int64_t>(record.sName.size()) + kStubRecordFixed;
    if ((nFlags & zekstub::kFlagBlock) != 0)
        nLength += kStubRecordBlock;
    item.m_dField10 = static_cast<double>(nLength);
    item.m_dField11 = static_cast<double>(record.nSecondSize);
    item.m_nField12 = bEntryId ? entry.nId : 0;
    item.m_nField13 = record.nFirstReference;
    item.m_nField14 = record.nSecondReference;
    return true;
}

bool CStoredDirectoryEntries::MakeItem(const SEntryCandidate& entry, int32_t nOption, bool bEntryId,
                                       FileListGuiOnlyList& item)
{
    if (entry.eSource == EEntrySource::ArchiveStub)
        return MakeStubItem(entry, bEntryId, item);
    return MakeStoredItem(entry, nOption, bEntryId, item);
}

void CStoredDirectoryEntries::DropErrorsAfter(size_t nKeep)
{
    if (m_Errors.m_Errors.size() > nKeep)
        m_Errors.m_Errors.erase(m_Errors.m_Errors.begin() + static_cast<std::ptrdiff_t>(nKeep), m_Errors.m_Errors.end());
}

void CStoredDirectoryEntries::FlushScanErrorsToEventLog(const char* pszSource)
{
    for (const CApiError& error : m_Errors.m_Errors)
        AddEventLog(((error.m_nType >> 8) & 7) - 1, error.m_nType & 0xFF, error.m_nNumber, error.m_sText.c_str(), "",
                    0, pszSource);
    m_Errors.m_Errors.clear();
}

}  // namespace storedviews

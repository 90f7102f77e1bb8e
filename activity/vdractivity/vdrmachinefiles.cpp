// The stored backup data of one standby machine: its machine directory's
// loose stored files and the entries of the directory's file store.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrvirtualmachine.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"

namespace vdrmachinefiles {
namespace {

constexpr const char kConfigName[] = "config.txt";

using StoredEntries = std::vector<std::pair<int64_t, int64_t>>;

// The loose stored files (file id, generation) of the machine directory, in
// the order they are listed; none when it cannot be listed.
StoredEntries ListLooseEntries(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId,
                               int64_t nRequestId, int64_t nApplId, int64_t nDirId)
{
    StoredEntries entries;
    CSimpleErrorHolder holder;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pNames =
        pathManager.NewListingIterator(&holder, &listError, nAccountId, nClientId, nRequestId, nApplId, nDirId);
    if (!pNames)
        return entries;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    while (pNames->Next(&nId, &nGeneration))
        entries.emplace_back(nId, nGeneration);
    return entries;
}

// The file store's entries, or none when it does not open (its error in
// error) or there is no store file.
bool ListStoreEntries(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                      int64_t nApplId, int64_t nDirId, StoredEntries& entries, CApiError& error)
{
    CFileStore store(&pathManager);
    if (!store.Open(nAccountId, nClientId, nRequestId, nApplId, nDirId, error, CFileStore::MODE_READ))
        return false;
    std::vector<std::pair<int32_t, int32_t>> keys;
    store.ListEntries(keys);
    for (const auto& key : keys)
        entries.emplace_back(key.first, key.second);
    return true;
}

// The header and the stored name of an open stored file; false when the
// header cannot be read.
bool ReadHeaderAndName(const VuvStoredReader& pReader, std::string& sName)
{
    if (!pReader || pReader->Get() == nullptr)
        return false;
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    CApiError error;
    if (!ReadFileHeaderFromSharedReader(*pReader, header, error))
        return false;
    sName = ReadStoredFileNameFromReader(*pReader->Get(), header);
    return true;
}

bool EndsInXml(const std::string& sName)
{
    return sName.size() >= 4 && sName.compare(sName.size() - 4, 4, ".xml") == 0;
}

void ReleaseReader(QvDataReaderRef* pRef)
{
    if (pRef != nullptr)
        pRef->Release();
}

}  // namespace
}  // namespace vdrmachinefiles

using namespace vdrmachinefiles;

std::string ReadStoredFileNameFromReader(QvDataReader& reader, const extendfs::CDataHeader& header)
{
    std::string sName;
    CApiError error;
    if (!storeditems::ReadNameRecord(reader, header, sName, error, false))
        return std::string();
    return sName;
}

VuvStoredReader CVDRVirtualMachine::OpenStoredFile(int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                                                   int64_t nApplId, int64_t nDirId, int64_t nFileId,
                                                   int64_t nGeneration, extendfs::CIDIterator* pIterator) const
{
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, nAccountId, nClientId, nRequestId, nApplId, nDirId, nFileId, nGeneration);
    // The listing's location of the directory, when it knows one, is where
    // the store is looked for first.
    extendfs::CStorageLocation* pLocation = pIterator != nullptr ? pIterator->GetCurrentLocation() : nullptr;
    CFileStore store(m_pPathManager);
    CApiError error;
    store.Open(nAccountId, nClientId, nRequestId, nApplId, nDirId, error, CFileStore::MODE_READ,
               pLocation != nullptr ? pLocation->GetId() : 0);
    QvDataReader* pReader = nullptr;
    if (store.IsOpen() && store.HasEntry(nFileId, nGeneration)) {
        CApiError entryError;
        pReader = store.OpenEntry(nFileId, nGeneration, entryError).release();
    }
    if (pReader == nullptr) {
        CApiError openError;
        pReader = m_pPathManager->GetExtendFS()->OpenFile(
            sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
            openError, extendfs::g_DefaultScanModeInfo);
    }
    if (pReader == nullptr)
        return VuvStoredReader();
    return VuvStoredReader(QvDataReaderRef::Create(pReader), ReleaseReader);
}

bool CVDRVirtualMachine::IsConfigFile(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                                      int64_t nDirId, int64_t nFileId, int64_t nGeneration,
                                      extendfs::CIDIterator* pIterator)
{
    if (nApplId == 0 && nDirId == 0)
        return false;
    std::string sName;
    if (!ReadHeaderAndName(
            OpenStoredFile(nAccountId, nClientId, nRequestId, nApplId, nDirId, nFileId, nGeneration, pIterator),
            sName))
        return false;
    m_bConfigKind = !EndsInXml(sName);
    return sName == kConfigName;
}

void CVDRVirtualMachine::FindConfigFile(int64_t nAccountId, int64_t nClientId, int64_t nRequestId, int64_t nApplId,
                                        int64_t nDirId, int64_t& nFileId, CApiError& error)
{
    nFileId = 0;
    StoredEntries entries = ListLooseEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, nApplId, nDirId);
    for (const auto& entry : entries) {
        if (IsConfigFile(nAccountId, nClientId, nRequestId, nApplId, nDirId, entry.first, entry.second, nullptr)) {
            nFileId = entry.first;
            return;
        }
    }
    entries.clear();
    ListStoreEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, nApplId, nDirId, entries, error);
    for (const auto& entry : entries) {
        if (IsConfigFile(nAccountId, nClientId, nRequestId, nApplId, nDirId, entry.first, entry.second, nullptr)) {
            nFileId = entry.first;
            return;
        }
    }
}

bool CVDRVirtualMachine::ResolveConfigGeneration(int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                                                 int64_t nGeneration, CApiError& error)
{
    if (m_nConfigId < 1)
        FindConfigFile(nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId, m_nConfigId, error);
    if (nGeneration != 0) {
        m_nGeneration = nGeneration;
        return true;
    }
    StoredEntries entries;
    if (!ListStoreEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId, entries, error))
        return false;
    int64_t nNewest = 0;
    for (const auto& entry : entries) {
        if (entry.first == m_nConfigId)
            nNewest = std::max(nNewest, entry.second);
    }
    if (nNewest == 0) {
        for (const auto& entry :
             ListLooseEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId)) {
            if (entry.first == m_nConfigId)
                nNewest = std::max(nNewest, entry.second);
        }
    }
    m_nGeneration = nNewest;
    return true;
}

int64_t CVDRVirtualMachine::GetNewestConfigGeneration(int64_t nAccountId, int64_t nClientId, int64_t nRequestId)
{
    if (m_nApplId == 0 || m_nDirId == 0)
        return -1;
    CApiError error;
    if (m_nConfigId == 0)
        FindConfigFile(nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId, m_nConfigId, error);
    if (m_nConfigId == 0)
        return -1;
    StoredEntries entries = ListLooseEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId);
    CApiError storeError;
    ListStoreEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId, entries, storeError);
    int64_t nNewest = -1;
    for (const auto& entry : entries) {
        if (entry.first == m_nConfigId)
            nNewest = std::max(nNewest, entry.second);
    }
    return nNewest;
}

std::map<std::pair<int64_t, int64_t>, VUVConfigureList> CVDRVirtualMachine::ListMachineFiles(int64_t nAccountId,
                                                                                           int64_t nClientId,
                                                                                           int64_t nRequestId)
{
    std::map<std::pair<int64_t, int64_t>, VUVConfigureList> files;
    for (const auto& entry :
         ListLooseEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId)) {
        std::string sName;
        if (!ReadHeaderAndName(OpenStoredFile(nAccountId, nClientId, nRequestId, m_nApplId, m_nDirId, entry.first,
                                              entry.second, nullptr),
                               sName))
            break;
        if (sName == kConfigName)
            continue;
        m_bConfigKind = !EndsInXml(sName);
        VUVConfigureList item;
        item.Clear();
        item.m_sName = sName;
        item.m_lDirID = entry.first;
        files[entry] = item;
    }
    return files;
}

void CVDRVirtualMachine::ListNewestDiskFiles(int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                                             int64_t nApplId, int64_t nDirId, std::map<int64_t, VuvDiskEntry>& files,
                                             int64_t& nNewest, CApiError& /*error*/)
{
    nNewest = 0;
    for (const auto& entry : ListLooseEntries(*m_pPathManager, nAccountId, nClientId, nRequestId, nApplId, nDirId)) {
        if (entry.first == m_nConfigId)
            continue;
        if (nNewest != 0 && entry.second < nNewest)
            continue;
        const bool bFirst = nNewest == 0;
        nNewest = entry.second;
        auto found = files.find(entry.first);
        if (!bFirst && found != files.end()) {
            found->second.m_nGeneration = entry.second;
        } else {
            VuvDiskEntry disk;
            disk.m_nFileId = entry.first;
            disk.m_nGeneration = entry.second;
            files[entry.first] = disk;
        }
    }
    for (auto& file : files) {
        std::string sName;
        if (!ReadHeaderAndName(OpenStoredFile(nAccountId, nClientId, nRequestId, nApplId, nDirId, file.first,
                                              file.second.m_nGeneration, nullptr),
                               sName))
            break;
        file.second.m_sName = sName;
        file.second.m_nLastGeneration = GetDiskLastGen(file.first);
    }
}

int64_t CVDRVirtualMachine::ComputeDiskSizes(const CVDRBackupSet& set)
{
    int64_t nTotal = 0;
    for (VuvDiskEntry& disk : m_Disks) {
        // The reader gives the header the stored file's size.
        disk.m_nStoredSize = 0;
        VuvStoredReader pReader = OpenStoredFile(set.m_nAccountId, set.m_nClientId, set.m_nRequestId, m_nApplId,
                                                 m_nDirId, disk.m_nFileId, m_nGeneration, nullptr);
        if (pReader && pReader->Get() != nullptr) {
            extendfs::CDataHeader header;
            extendfs::InitDataHeader(header);
            CApiError error;
            if (ReadFileHeaderFromSharedReader(*pReader, header, error))
                disk.m_nStoredSize = header.userValue;
        }
        nTotal += disk.m_nStoredSize;
    }
    return nTotal;
}

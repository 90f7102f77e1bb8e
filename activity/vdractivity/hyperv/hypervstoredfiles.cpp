#include "activity/vdractivity/hyperv/hypervstoredfiles.h"

#include <memory>
#include <utility>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"
#include "system/stores/storedheaderreaders.h"

namespace hypervstoredfiles {
namespace {

// The (id, second number) pairs one level lists; none when it cannot be
// listed.
std::vector<std::pair<int64_t, int64_t>> ListLevel(CBasicPathManager& pathManager, int64_t nAccountId,
                                                   int64_t nClientId, int64_t nRequestId, int64_t nApplId = 0,
                                                   int64_t nDirId = 0)
{
    std::vector<std::pair<int64_t, int64_t>> ids;
    CSimpleErrorHolder holder;
    CApiError listError;
    std::unique_ptr<extendfs::CIDIterator> pNames =
        pathManager.NewListingIterator(&holder, &listError, nAccountId, nClientId, nRequestId, nApplId, nDirId);
    if (!pNames)
        return ids;
    int64_t nId = 0;
    int64_t nSecond = 0;
    while (pNames->Next(&nId, &nSecond))
        ids.emplace_back(nId, nSecond);
    return ids;
}

void ReleaseReader(QvDataReaderRef* pRef)
{
    if (pRef != nullptr)
        pRef->Release();
}

VuvStoredReader Shared(QvDataReader* pReader)
{
    if (pReader == nullptr)
        return VuvStoredReader();
    return VuvStoredReader(QvDataReaderRef::Create(pReader), ReleaseReader);
}

}  // namespace
}  // namespace hypervstoredfiles


void WalkHyperVStoredSet(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                         const HyperVStoredVisitor& visit, const HyperVDirectoryEnd& directoryEnd)
{
    for (const auto& appl : hypervstoredfiles::ListLevel(pathManager, nAccountId, nClientId, nRequestId)) {
        for (const auto& dir : hypervstoredfiles::ListLevel(pathManager, nAccountId, nClientId, nRequestId, appl.first)) {
            HyperVStoredItem item;
            item.ref = {nAccountId, nClientId, nRequestId, appl.first, dir.first, 0, 0};
            for (const auto& file :
                 hypervstoredfiles::ListLevel(pathManager, nAccountId, nClientId, nRequestId, appl.first, dir.first)) {
                if (file.second < 0)
                    continue;
                item.ref.nFileId = file.first;
                item.ref.nGeneration = file.second;
                if (!visit(item))
                    return;
            }
            CFileStore store(&pathManager);
            CApiError error;
            if (store.Open(nAccountId, nClientId, nRequestId, appl.first, dir.first, error, CFileStore::MODE_READ)) {
                std::vector<std::pair<int32_t, int32_t>> keys;
                store.ListEntries(keys);
                item.pStore = &store;
                for (const auto& key : keys) {
                    item.ref.nFileId = key.first;
                    item.ref.nGeneration = key.second;
                    if (!visit(item))
                        return;
                }
            }
            if (directoryEnd)
                directoryEnd(appl.first, dir.first);
        }
    }
}

VuvStoredReader OpenHyperVLooseFile(CBasicPathManager& pathManager, const std::string& sPath)
{
    CApiError error;
    return hypervstoredfiles::Shared(pathManager.GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
        extendfs::g_DefaultScanModeInfo));
}

VuvStoredReader OpenHyperVStoreEntry(CFileStore& store, int64_t nFileId, int64_t nGeneration)
{
    CApiError error;
    return hypervstoredfiles::Shared(store.OpenEntry(nFileId, nGeneration, error).release());
}

VuvStoredReader OpenHyperVStoredFile(CBasicPathManager& pathManager, const HyperVStoredRef& ref, std::string& sPath)
{
    pathManager.GetSetPath(sPath, ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId, ref.nDirId,
                           ref.nFileId, ref.nGeneration);
    VuvStoredReader pReader = OpenHyperVLooseFile(pathManager, sPath);
    if (pReader)
        return pReader;
    CFileStore store(&pathManager);
    CApiError error;
    if (!store.Open(ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId, ref.nDirId, error,
                    CFileStore::MODE_READ) ||
        !store.HasEntry(ref.nFileId, ref.nGeneration))
        return VuvStoredReader();
    return OpenHyperVStoreEntry(store, ref.nFileId, ref.nGeneration);
}

bool ReadHyperVStoredHeader(const VuvStoredReader& pReader, extendfs::CDataHeader& header, std::string* pName,
                            CApiError& error)
{
    if (!pReader || pReader->Get() == nullptr)
        return false;
    extendfs::InitDataHeader(header);
    if (!ReadFileHeaderFromSharedReader(*pReader, header, error))
        return false;
    if (pName != nullptr)
        *pName = ReadStoredFileNameFromReader(*pReader->Get(), header);
    return true;
}

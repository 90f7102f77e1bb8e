/*
 * Yields one reader for a generation wherever it lies: the directory's file store is asked first,
 * and the generation's own stored file is opened when the store gives no reader.
 */
#include "qvsystem/operator/stored/storedgeneration.h"

#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"

namespace storedviews {

HeldReader OpenStoredGeneration(const GenerationIds& ids, const std::string& sPath, CApiError& error)
{
    const int64_t* n = ids.n;
    HeldReader pHolder;
    CFileStore store(&g_sPathManager);
    // Kept apart from the caller's error, since a store that does not open only means the file is
    // tried.
    CApiError storeError;
    if (store.Open(n[0], n[1], n[2], n[3], n[4], storeError, CFileStore::MODE_READ) && store.IsOpen() &&
        store.HasEntry(n[5], n[6])) {
        std::unique_ptr<QvBufferReader> pEntry = store.OpenEntry(n[5], n[6], error);
        if (pEntry)
            pHolder.reset(QvDataReaderRef::Create(pEntry.release()));
    }
    if (pHolder)
        return pHolder;
    // Clears what a failed entry open left, so the error tells of the file.
    error = CApiError();
    extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
        sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
    if (pFile != nullptr)
        pHolder.reset(QvDataReaderRef::Create(pFile));
    return pHolder;
}

}  // namespace storedviews

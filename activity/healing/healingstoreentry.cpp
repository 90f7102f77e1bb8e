#include "activity/healing/healingstoreentry.h"

#include <new>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/filestore.h"

namespace {

constexpr int32_t kStoreEntryErrorType = 0x301;

}  // namespace

namespace healing {

bool RewriteStoreEntry(const std::shared_ptr<CFileStore>& pStore, int64_t nFileId, int64_t nGenId,
                       const StoreEntryEdit& edit, CApiError& error)
{
    if (!pStore) {
        SetKeyError(error, kStoreEntryErrorType, "QVERR_FILE_ALREADY_CLOSED");
        return false;
    }
    std::vector<char> content;
    try {
        content.resize(stores::kMaxDataLength);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kStoreEntryErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                    static_cast<int64_t>(stores::kMaxDataLength));
        return false;
    }
    const int32_t nLength = pStore->ReadEntry(nFileId, nGenId, content.data(), error);
    if (nLength < 1)
        return false;
    bool bChanged = false;
    if (!edit(reinterpret_cast<unsigned char*>(content.data()), static_cast<size_t>(nLength), bChanged, error))
        return false;
    return !bChanged || pStore->WriteEntry(nFileId, nGenId, content.data(), nLength, error);
}

}  // namespace healing

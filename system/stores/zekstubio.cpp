/*
 * Wraps file handles, reads and location lookups for the stub code, so that callers needn't handle
 * closing, partial reads or a zero hint themselves.
 */
#include "system/stores/zekstubio.h"

#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "ombrixapi/apierror.h"

namespace zekstub {

namespace {
constexpr int32_t kChunk = 32768;
}

std::shared_ptr<extendfs::ExtendBinaryFile> HoldFile(extendfs::ExtendBinaryFile* pFile)
{
    return std::shared_ptr<extendfs::ExtendBinaryFile>(pFile, [](extendfs::ExtendBinaryFile* p) {
        CApiError ignored;
        p->Close(ignored);
        p->Release();
    });
}

int64_t ReadFull(extendfs::ExtendBinaryFile& file, void* pBuffer, int64_t nLength, CApiError& error)
{
    int64_t nDone = 0;
    while (nDone < nLength) {
        const int64_t nLeft = nLength - nDone;
        // A 70000-byte request is read as 32768, 32768 and 4464 bytes if no read comes up short; a
        // short read just leads to another round.
        const int32_t nStep = nLeft > kChunk ? kChunk : static_cast<int32_t>(nLeft);
        const int32_t nRead = file.Read(static_cast<char*>(pBuffer) + nDone, nStep, error);
        if (nRead < 0)
            return -1;
        if (nRead == 0)
            break;
        nDone += nRead;
    }
    return nDone;
}

extendfs::CStorageLocation* HintLocation(extendfs::CExtendFSManager* pFS, int64_t nHint)
{
    if (nHint == 0)
        return nullptr;
    // A failed lookup isn't reported, since the location is a mere hint.
    CApiError ignored;
    return pFS->FindLocation(nHint, ignored);
}

}  // namespace zekstub

/*
 * Reads one file's listed generations, from set files on disk or from a file store, into the list
 * the healing checks. A generation whose read succeeds joins vList; a failure that may pass leaves
 * it stored and raises bRetry; a proven one gets it deleted and the set's size adjusted through
 * the director. Both loaders append to the caller's vList, vErrors and deleted and only ever raise
 * bRetry, so the caller must initialise them. False means a stop was requested part way, with the
 * results so far left in place.
 */
#include "activity/healing/healingload.h"

#include <algorithm>
#include <new>

#include "activity/healing/healingimage.h"
#include "activity/healing/healingread.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "platform/qvdebug.h"
#include "qvsystem/director/director.h"
#include "system/stores/filestore.h"
#include "system/stores/storedpathdelete.h"
#include "system/streams/stoppable.h"

namespace healing {

namespace {

// Both loaders call this for passing and proven failures alike, before anything is deleted. bRetry
// only feeds the debug line and does not change what is done.
void AfterFailedRead(const HealingReadContext& context, const std::string& sPath, bool bRetry)
{
    if (context.checkMounts)
        context.checkMounts();
    else
        g_FileSysMonitor.CheckMounts();
    if (g_Debug.IsEnabled()) {
        g_Debug << __FILE__ << __LINE__ << ("getFileInfo: " + sPath + " need retry: " + (bRetry ? "1" : "0"));
        g_Debug.EndLine(0);
    }
}

// The protected bytes a removed generation held: the stream of a listed
// generation (id above 0) whose header was read, 0 otherwise.
int64_t ProtectedStream(int64_t nGenId, const HealingGenInfo& info)
{
    // Id 12 with a stream of 5000 gives 5000, id -12 gives 0. The clamp matters because callers
    // negate the result: a negative size from a bad header would otherwise raise the set's total.
    return nGenId > 0 ? std::max<int64_t>(info.m_nStreamSize, 0) : 0;
}

// Reads the open file (standing at its start) whole into image when its
// size is from 1 to nLimit bytes: true with image holding exactly the
// file's bytes.  False when it is larger, empty, the memory cannot be had
// or the read fails or ends short; the file then stands at its start again
// for a reading of its own (a failed read is left for that one to meet and
// report).
bool ReadWholeFile(extendfs::ExtendBinaryFile& file, int64_t nLimit, std::vector<unsigned char>& image)
{
    const int64_t nSize = file.GetSize();
    // The position is tested because the read starts where the file stands, while the image must
    // begin with the file's first byte.
    if (nSize < 1 || nSize > nLimit || file.GetPosition() != 0)
        return false;
    try {
        image.resize(static_cast<size_t>(nSize));
    } catch (const std::bad_alloc&) {
        return false;
    }
    CApiError error;
    // The error stays local, so a failed attempt here reports nothing. image may then hold partial
    // bytes and must not be used.
    if (ReadUpTo(file, image.data(), nSize, error) == nSize)
        return true;
    CApiError ignored;
    file.Seek(0, 0, ignored);
    return false;
}

// The bytes of the images the list keeps.
int64_t KeptImageBytes(const std::vector<HealingGenInfoPtr>& vList)
{
    // Recounted from the list for each candidate, so images the caller's list already held on
    // entry use up the budget too.
    int64_t nBytes = 0;
    for (const HealingGenInfoPtr& p : vList)
        if (p->m_bImageKept)
            nBytes += static_cast<int64_t>(p->m_Image.size());
    return nBytes;
}

// Releases the extended file system's reference at the end of the scope.
struct FileRelease {
    // May be null: after a failed open, or once the owner has released the file early and cleared
    // the pointer to prevent a second release.
    extendfs::ExtendBinaryFile* pFile;
    ~FileRelease()
    {
        if (pFile != nullptr)
            pFile->Release();
    }
};

}  // namespace

bool HealingReadContext::StopRequested() const
{
    // Either source is enough to stop, and each may be unset.
    return (pActivity != nullptr && pActivity->IsStopRequested()) || (stopPending && stopPending());
}

bool LoadDiskGenerations(const HealingReadContext& context, int64_t nApplicationId, int64_t nDirectoryId,
                         int64_t nFileId, const std::vector<int64_t>& vGenIds, std::vector<HealingGenInfoPtr>& vList,
                         std::set<int64_t>& deleted, bool& bRetry, std::vector<HealingReadError>& vErrors)
{
    CBasicPathManager& paths = context.pPathManager != nullptr ? *context.pPathManager : g_sPathManager;
    // Holds -1 until asked, then 0 or 1. The probe of the locations thus runs at most once per
    // call, and only after a file was found absent.
    int nProbe = -1;  // not asked yet
    auto locationsAnswer = [&] {
        if (nProbe < 0)
            nProbe = (context.probeLocations ? context.probeLocations()
                                             : ProbeStorageLocations(*paths.GetExtendFS(), context.pActivity))
                         ? 1
                         : 0;
        return nProbe == 1;
    };
    for (int64_t nGenId : vGenIds) {
        if (context.StopRequested())
            return false;
        if (context.pace)
            context.pace();
        std::string sPath;
        paths.GetSetPath(sPath, context.nAccountId, context.nClientId, context.nSetId, nApplicationId, nDirectoryId,
                         nFileId, nGenId);
        CApiError openError;
        FileRelease file{paths.GetExtendFS()->OpenExistingFile(sPath.c_str(), openError, context.scanMode)};
        if (file.pFile == nullptr) {
            const bool bAbsent = IsStoredAbsence(openError);
            openError.AddErrorText(sPath.c_str());
            if (context.pActivity != nullptr)
                context.pActivity->AddError(openError);
            // An absent file is accepted as gone only when the locations answer; it then joins
            // neither vList nor deleted, and no size changes. Any other open failure raises bRetry
            // without probing, thanks to the short circuit.
            if (!bAbsent || !locationsAnswer())
                bRetry = true;
            continue;
        }

        auto pInfo = std::make_shared<HealingGenInfo>();
        bool bGenRetry = false;
        CApiError error;
        HealingReadBuffers ownBuffers;
        HealingReadBuffers& buffers = context.pBuffers != nullptr ? *context.pBuffers : ownBuffers;
        bool bRead = false;
        // Whole reads are tried only with the caller's shared buffers. When the attempt fails the
        // file is back at its start, so the other branch can read the header from it.
        if (context.pBuffers != nullptr && ReadWholeFile(*file.pFile, kImageLimit, buffers.image)) {
            std::vector<unsigned char>& bytes = buffers.image;
            CImageReader image(bytes.data(), static_cast<int64_t>(bytes.size()));
            bRead = getFileInfo(image, sPath, context.nCheckLevel, context.bWindowsClient, *pInfo, bGenRetry,
                                context.pActivity, error, buffers.work);
            // The budget has room for 64 images of the full 256 KiB. A 65th generation still joins
            // the list, just without its bytes.
            if (bRead && KeptImageBytes(vList) + static_cast<int64_t>(bytes.size()) <= kKeptImageBudget) {
                // The swap hands the bytes over without copying and leaves the shared buffer with
                // the generation's empty vector. It has to follow getFileInfo, whose reader points
                // into these bytes.
                pInfo->m_Image.swap(bytes);
                pInfo->m_bImageKept = true;
            }
        } else {
            bRead = getFileInfo(*file.pFile, sPath, context.nCheckLevel, context.bWindowsClient, *pInfo, bGenRetry,
                                context.pActivity, error, buffers.work);
        }
        if (bRead) {
            // The id must be set before CountedDiskSize, which tests its sign along with the flags
            // just read. With free recycled deltas, a delta of 800 bytes counts 0 under id -4 and
            // 800 under id 4.
            pInfo->m_nGenId = nGenId;
            pInfo->m_nDiskSize = CountedDiskSize(*pInfo, pInfo->m_nDiskSize, context.bRecycledDeltasFree);
            vList.push_back(pInfo);
            // A generation can be read well enough to be listed and still ask for a retry.
            if (bGenRetry)
                bRetry = true;
            continue;
        }

        error.AddErrorText(sPath.c_str());
        vErrors.push_back(HealingReadError{nGenId, error, sPath});
        AfterFailedRead(context, sPath, bGenRetry);
        if (bGenRetry) {
            bRetry = true;
            continue;
        }
        // Taken while the file is still open, as the pointer is given up before the path is
        // deleted.
        const int64_t nSize = std::max<int64_t>(file.pFile->GetSize(), 0);
        const int64_t nProtected = ProtectedStream(nGenId, *pInfo);
        GetQvDirector().AddBackupSize(context.nClientId, context.nSetId, -nSize, -nProtected, __FILE__, __LINE__);
        vErrors.back().nProtectedRemoved = nProtected;
        // Our reference is dropped before the deletion, and the pointer cleared so that
        // FileRelease does not release it again.
        file.pFile->Release();
        file.pFile = nullptr;
        DeleteStoredPath(sPath, context.pActivity);
        deleted.insert(nGenId);
    }
    return true;
}

bool LoadStoreGenerations(const HealingReadContext& context, const std::shared_ptr<CFileStore>& pStore,
                          int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                          const std::vector<int64_t>& vGenIds, std::vector<HealingGenInfoPtr>& vList,
                          std::set<int64_t>& deleted, bool& bRetry, std::vector<HealingReadError>& vErrors)
{
    // Having no store counts as success with nothing to load.
    if (!pStore)
        return true;
    CBasicPathManager& paths = context.pPathManager != nullptr ? *context.pPathManager : g_sPathManager;
    for (int64_t nGenId : vGenIds) {
        if (context.StopRequested())
            return false;
        if (context.pace)
            context.pace();
        std::string sPath;
        paths.GetSetPath(sPath, context.nAccountId, context.nClientId, context.nSetId, nApplicationId, nDirectoryId,
                         nFileId, nGenId);

        bool bGenRetry = false;
        bool bInvalid = false;
        CApiError error;
        auto pInfo = std::make_shared<HealingGenInfo>();
        std::vector<char> ownWork;
        std::vector<char>& work = context.pBuffers != nullptr ? context.pBuffers->work : ownWork;
        // Remembered so that damage found by this open can be told from damage the store already
        // had. If it was marked before, a failed open proves nothing about this record and ends in
        // a retry.
        const bool bWasDamaged = pStore->IsDamaged();
        std::unique_ptr<QvBufferReader> pEntry = pStore->OpenEntry(nFileId, nGenId, error);
        if (!pEntry) {
            // Only a record that failed its own check (the store marks
            // itself damaged then) is proof; a store file that could not be
            // read, or memory, may pass.
            bInvalid = !bWasDamaged && pStore->IsDamaged();
            bGenRetry = !bInvalid;
        } else if (getFileInfo(*pEntry, sPath, context.nCheckLevel, context.bWindowsClient, *pInfo, bGenRetry,
                               context.pActivity, error, work)) {
            pInfo->m_nGenId = nGenId;
            // Marked only after the read, since a generation is reset before every read and an
            // earlier mark would be lost.
            pInfo->m_nMarks |= GEN_IN_FILE_STORE;
            pInfo->m_nDiskSize = CountedDiskSize(*pInfo, pInfo->m_nDiskSize, context.bRecycledDeltasFree);
            vList.push_back(pInfo);
            if (bGenRetry)
                bRetry = true;
            continue;
        } else {
            // The entry opened but its content did not read; unless getFileInfo asked for a retry,
            // that is proof against it.
            bInvalid = !bGenRetry;
        }

        error.AddErrorText(sPath.c_str());
        vErrors.push_back(HealingReadError{nGenId, error, sPath});
        AfterFailedRead(context, sPath, bGenRetry);
        if (bGenRetry)
            bRetry = true;
        if (!bInvalid)
            continue;
        CApiError deleteError;
        int64_t nStoredChange = 0;
        // nStoredChange goes to the director with the sign the store gave it, whereas the disk
        // loader negates a file size. If the deletion fails, the id stays out of deleted and no
        // size is touched.
        if (pStore->DeleteEntry(nFileId, nGenId, deleteError, &nStoredChange)) {
            deleted.insert(nGenId);
            const int64_t nProtected = ProtectedStream(nGenId, *pInfo);
            if (nStoredChange != 0 || nProtected != 0)
                GetQvDirector().AddBackupSize(context.nClientId, context.nSetId, nStoredChange, -nProtected,
                                              __FILE__, __LINE__);
            // back() is the error pushed for this same generation above, so nothing may be
            // appended to vErrors in between.
            vErrors.back().nProtectedRemoved = nProtected;
        } else if (context.pActivity != nullptr) {
            context.pActivity->AddError(deleteError);
        }
    }
    return true;
}

}  // namespace healing

// The stored backup data of a Hyper-V set as its loaders read it: one walk
// over the set's application directories, directories, loose stored files
// and file-store entries, and the opening of one stored file generation
// (the loose file first, then the directory's file store).  Readers,
// iterators and stores are held only for the call.  Nothing here removes
// anything or reports errors beyond what each function says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "activity/vdractivity/vdrvirtualmachine.h"

class CBasicPathManager;
class CFileStore;
namespace extendfs {
struct CDataHeader;
}

// One stored file generation of a set.
struct HyperVStoredRef {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nRequestId = 0;
    int64_t nApplId = 0;
    int64_t nDirId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
};

// What the walk hands its visitor: a loose stored file (pStore null) or an
// entry of the directory's open file store (pStore the store, valid for the
// call).  The visitor returns false to end the whole walk.
struct HyperVStoredItem {
    HyperVStoredRef ref;
    CFileStore* pStore = nullptr;
};
using HyperVStoredVisitor = std::function<bool(const HyperVStoredItem& item)>;
// Called after each directory's items (loose files and store entries).
using HyperVDirectoryEnd = std::function<void(int64_t nApplId, int64_t nDirId)>;

// Walks the set's stored levels in the path manager's order: for each
// application and directory, the loose files whose generation is not
// negative, then (when the directory's file store opens) its entries in the
// store's order.  Levels that cannot be listed are passed over.
void WalkHyperVStoredSet(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nRequestId,
                         const HyperVStoredVisitor& visit, const HyperVDirectoryEnd& directoryEnd = {});

// Opens the stored file generation: the loose file (open flags read and
// carried), else the entry of the directory's file store.  Empty when
// neither opens; sPath the loose file's path either way.
VuvStoredReader OpenHyperVStoredFile(CBasicPathManager& pathManager, const HyperVStoredRef& ref, std::string& sPath);
// Opens the entry of an open file store; empty when it does not open.
VuvStoredReader OpenHyperVStoreEntry(CFileStore& store, int64_t nFileId, int64_t nGeneration);
// Opens the loose stored file only; empty when it does not open.
VuvStoredReader OpenHyperVLooseFile(CBasicPathManager& pathManager, const std::string& sPath);

// Reads the data header of an open stored file, then (when pName is given)
// the stored name after it.  False when the header does not read (its error
// in error).
bool ReadHyperVStoredHeader(const VuvStoredReader& pReader, extendfs::CDataHeader& header, std::string* pName,
                            CApiError& error);

// The stored-file reads of the library lookup service (system/libraryservice/publicthread.h)
// over the live storage (g_sPathManager): a library file's header flags and
// the delta-chain anchor check of a generation a client means to send a
// delta against.  The application installs one with
// CPublicThread::SetStoredFiles.  No state; any thread.
#pragma once

#include "system/libraryservice/publicthread.h"

class CLibraryLookupFiles : public ILibraryLookupFiles {
public:
    bool ReadLibraryFileFlags(int64_t nAccountId, int64_t nClientId, int64_t nPublicId,
                              uint64_t& nFlags) override;
    // Ids below 1 (the generation: 0) build no path and fail; a base the
    // chain names may be a recycled (negative) generation.
    bool CheckDeltaChainAnchor(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                               int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration) override;
};

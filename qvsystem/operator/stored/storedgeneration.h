// One stored generation opened for reading where it lies: as the entry of
// its directory's file store when the store holds it, else as its own
// stored file.  Shared by the operator's stored-data views.  No state; any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extendfs/readerref.h"

class CApiError;

namespace storedviews {

// Releases a reader holder (one reference) when it goes.
struct ReleaseHolder {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using HeldReader = std::unique_ptr<QvDataReaderRef, ReleaseHolder>;

// Ids of a generation: account, client, set, application, directory, file,
// generation.
struct GenerationIds {
    int64_t n[7] = {};
};

// Opens the generation of the live storage (g_sPathManager) whose stored
// path is sPath: the entry (file, generation) of the directory's file store
// when the store opens and holds it, else the stored file.  Null with the
// error of the last open tried (the file's, which names the path).  The
// reader stands at offset 0.
HeldReader OpenStoredGeneration(const GenerationIds& ids, const std::string& sPath, CApiError& error);

}  // namespace storedviews

// The steps of one new-library task that touch stored files: the link to a
// wider entry and the build of an entry's library file.  Used by
// newlibrary.cpp only; the contracts are those of ProcessNewLibraryBatch.
#pragma once

#include <cstdint>
#include <vector>

#include "system/library/librarytask.h"
#include "system/library/newlibrary.h"
#include "system/library/publicfiles.h"

class ApiDatabase;
class CApiError;

// What every step of a batch shares.
struct NewLibraryBatchContext {
    INewLibraryHost& host;
    ApiDatabase& database;
    std::vector<CApiError>& errors;
    unsigned char* pBuffer;   // kNewLibraryBufferBytes
};

// The header type word of this worker's own failures.
constexpr int32_t kNewLibraryErrorType = 0x301;

// Makes the task's stored file a stub linking to the wider, active entry:
// its library file's header must read (else the task is dropped quietly),
// the stored file must be neither a link, a delta nor a master.  On commit
// the set's stored size goes down by what the stub saves and the task (with
// the entry's id) goes to the library-files queue.
void LinkToWiderEntry(NewLibraryBatchContext& context, const LibraryTask& task, const PublicFileEntry& entry);

// Builds the library file of entry task.nPublicId (status 0 already) for the
// scope from the task's stored file, replaces the stored file by its stub,
// turns the library file of pOld's scope into a stub when the entry had
// another one (pOld null: a new entry) and makes the entry active.
void BuildLibraryFile(NewLibraryBatchContext& context, const LibraryTask& task, const LibraryScope& scope,
                      const PublicFileEntry* pOld);

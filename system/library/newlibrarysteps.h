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

// Whether the task's stored file is already a stub that links to the entry
// nPublicId (a stored file that cannot be read is not).
bool IsStubOfEntry(const LibraryTask& task, int64_t nPublicId);

// A task run again after a stop or a kill that came after its stub's
// commit: nothing of a stored file or the entry's scope changes; what
// follows the commit is done again (each step replaces, so doing one twice
// is harmless): the library-files task is queued and, for an entry built
// by such a task (bBuiltHere: not a link to a wider entry), the check-link
// task, and an entry not yet active becomes active with its library file's
// size (that file was committed before the stub).
void ResumeCommittedStub(NewLibraryBatchContext& context, const LibraryTask& task, const PublicFileEntry& entry,
                         bool bBuiltHere);

// Builds the library file of entry task.nPublicId (status 0 already) for the
// scope from the task's stored file, replaces the stored file by its stub,
// turns the library file of pOld's scope into a stub when the entry had
// another one (pOld null: a new entry) and makes the entry active.
void BuildLibraryFile(NewLibraryBatchContext& context, const LibraryTask& task, const LibraryScope& scope,
                      const PublicFileEntry* pOld);

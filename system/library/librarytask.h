// The tasks of the library worker's queues (CPrivateThread).
//
// A LibraryTask names one stored generation by its id path (account,
// client, set, application, directory, file, generation; trailing zero ids
// name the enclosing file, directory, application, set or client) with what
// the library needs to know of it.  A CheckLinkTask names a library entry
// whose other candidate copies are to be linked to it.
#pragma once

#include <cstdint>

// Bits of LibraryTask::nFlags that ask for a library entry of a scope.
constexpr int64_t kLibraryWantSystem = 0x01000000;
constexpr int64_t kLibraryWantAccount = 0x02000000;
constexpr int64_t kLibraryWantClient = 0x04000000;
constexpr int64_t kLibraryWantMask = 0x07000000;

struct LibraryTask {
    int64_t nAccountId = 0;      // 0: none
    int64_t nClientId = 0;       // box_id; 0: none
    int64_t nSetId = 0;          // req_id
    int64_t nApplicationId = 0;  // bckappl_id
    int64_t nDirectoryId = 0;
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    int64_t nFileSize = 0;
    // Backup time of the generation; 0 or below selects the operation of
    // the private-files and library-files queues (a removal).
    int64_t nBackupTime = 0;
    int64_t nPublicId = 0;       // pub_id; -1 or 0: none
    // kLibraryWant* on received files; in the link-library queue the scope
    // of the entry to link to (the stored header's library bit).
    int64_t nFlags = 0;
    unsigned char firstSig[16] = {};
    unsigned char fullSig[16] = {};
    // The pub_resume row that keeps the task across a kill while it waits
    // or is worked (resumerows.h); 0: none.  Not part of the packed form.
    int64_t nResumeId = 0;
};

struct CheckLinkTask {
    unsigned char fullSig[16] = {};
    int64_t nPublicId = 0;
    int64_t nAccountId = 0;   // 0: none
    int64_t nClientId = 0;    // 0: none
    int64_t nResumeId = 0;    // as LibraryTask::nResumeId
};

// The stored-file header's library bits, one per scope.
constexpr int64_t kHeaderLibSystem = 0x20000;
constexpr int64_t kHeaderLibClient = 0x40000;
constexpr int64_t kHeaderLibAccount = 0x80000;
constexpr int64_t kHeaderLibMask = 0xE0000;

// The scope of a library entry: system (account and client 0), account
// (client 0) or client; with the stored header's library bit that marks a
// link to an entry of that scope.
struct LibraryScope {
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nHeaderBit = kHeaderLibSystem;
};

// The scope a received file asks for: client scope when it asks for one
// (the task's account and client), else account scope when it asks for one
// (the task's account), else system scope.
LibraryScope LibraryScopeOf(const LibraryTask& task);

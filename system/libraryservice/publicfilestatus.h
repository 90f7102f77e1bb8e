// The status of a library entry (public_files.status) and its invalidation,
// shared by the library worker and the activities that find a library file
// damaged or gone.
#pragma once

#include <cstdint>

class CApiError;
class CApiErrorHolder;

// public_files.status.
constexpr int kPublicFileInvalid = 0;   // being built, or found damaged
constexpr int kPublicFileActive = 1;
constexpr int kPublicFileOrphaned = 2;  // set by the library clean-up

// Marks library entry nPublicId invalid (status 0, pub_date now, values
// bound) at once on a pooled connection; a database failure goes to
// holder's AddError (type 0x304, the database's number or -2).  Any thread.
void InvalidatePublicFile(CApiErrorHolder& holder, int64_t nPublicId);

// A library entry found for a signature (FindLibraryFile).
struct LibraryFileMatch {
    bool bFound = false;
    int64_t nPublicId = 0;
    int64_t nAccountId = 0;  // 0: shared with everyone
    int64_t nClientId = 0;   // 0: not one client's
    int64_t nStoredSize = 0;
};

// The active library entry (status 1) whose full signature is fullSig: the
// entry nPreferredId when it is among them; with bAnyAccount the first
// row, replaced by one of nAccountId, or by one shared with everyone
// (which ends the search); without it the first row of nAccountId (rows of
// other accounts are not read).  An all-zero signature finds nothing.
// False only on a database failure (error: the database's number or -2,
// type 0x304).  Any thread.
bool FindLibraryFile(LibraryFileMatch& out, const unsigned char fullSig[16], int64_t nPreferredId, bool bAnyAccount,
                     int64_t nAccountId, CApiError& error);

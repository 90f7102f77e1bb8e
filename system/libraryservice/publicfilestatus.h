// The status of a library entry (public_files.status) and its invalidation,
// shared by the library worker and the activities that find a library file
// damaged or gone.
#pragma once

#include <cstdint>

class CApiErrorHolder;

// public_files.status.
constexpr int kPublicFileInvalid = 0;   // being built, or found damaged
constexpr int kPublicFileActive = 1;
constexpr int kPublicFileOrphaned = 2;  // set by the library clean-up

// Marks library entry nPublicId invalid (status 0, pub_date now, values
// bound) at once on a pooled connection; a database failure goes to
// holder's AddError (type 0x304, the database's number or -2).  Any thread.
void InvalidatePublicFile(CApiErrorHolder& holder, int64_t nPublicId);

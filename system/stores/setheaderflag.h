// A backup set's header flag: bit 0x2 (case-sensitive names) of the flags
// word in the data header of the first stored file of the set that can be
// read.  The operator's client tree shows it per set; an archiving job
// sends it with every directory and file batch.
//
// Reads through the live path manager (g_sPathManager); no lock; any
// thread.
#pragma once

#include <cstdint>

// Walks the set's stored directories, in each a directory's own stored
// files before its file store, to the first file whose data header reads,
// and answers that header's bit 0x2.  True when no header reads (an empty
// or missing set, unreadable files); errors on the way are dropped.
bool ReadSetHeaderFlag(int64_t nAccountId, int64_t nClientId, int64_t nSetId);

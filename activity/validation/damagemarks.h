// The marks a validation leaves on a backup set whose stored data it found
// damaged: description flags 0x1 and 0x4 on the damaged directory (through
// the set's directory store) and on the set's own description.
#pragma once

#include <cstdint>

class CApiError;
class CDirStore;

constexpr uint64_t kValidationDamagedFlags = 0x5;

// The directory's description, read from the store (or its file), with the
// flags set, stored back.  False with the error of the read or the store.
bool MarkStoredDirectoryDamaged(CDirStore& store, int64_t nApplicationId, int64_t nDirectoryId, CApiError& error);
// The same on the description of the set (account, client, set request id).
bool MarkStoredSetDamaged(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error);

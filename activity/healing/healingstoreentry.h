// The rewrite of one file-store entry by the self-healing: the entry read
// whole into memory, edited there, and written back whole only when the
// edit succeeded and changed it, so that the entry is never left
// half-written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class CApiError;
class CFileStore;

namespace healing {

// Edits the entry's nLength bytes in place; bChanged tells whether anything
// is to be written back.  False with an error: nothing is written.
using StoreEntryEdit = std::function<bool(unsigned char* pBytes, size_t nLength, bool& bChanged, CApiError& error)>;

// Reads entry (nFileId, nGenId) of pStore, lets edit change it and writes
// it back.  A store that is not there fails with
// "QVERR_FILE_ALREADY_CLOSED"; a buffer that cannot be had with
// "QVERR_NOT_ENOUGH_MEMORY"; read, edit and write failures keep their own
// errors.
bool RewriteStoreEntry(const std::shared_ptr<CFileStore>& pStore, int64_t nFileId, int64_t nGenId,
                       const StoreEntryEdit& edit, CApiError& error);

}  // namespace healing

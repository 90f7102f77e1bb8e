// Removal of a customer's whole stored tree.
#pragma once

#include <cstdint>

class CApiErrorHolder;
class CBasicPathManager;

namespace extendfs {
class CExtendFSManager;
}

// Removes the customer's data directory (GetSetPath of the account: its
// clients' sets and its library folder) on every storage location that
// holds part of it, with the links that lead there.  A failure does not
// stop it: each error met goes to the holder, and the rest is still
// removed.  True when none was met; a missing tree is done.
bool DeleteAccountDirectory(CBasicPathManager& paths, extendfs::CExtendFSManager& manager, int64_t nAccountId,
                            CApiErrorHolder& holder);

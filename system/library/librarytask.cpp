/*
 * Maps a task's request flags to one library scope; the client bit is tested before the account
 * bit, so flags 0x06000000 give client scope.
 */
#include "system/library/librarytask.h"

LibraryScope LibraryScopeOf(const LibraryTask& task) {
    LibraryScope scope;
    if ((task.nFlags & kLibraryWantClient) != 0) {
        scope.nAccountId = task.nAccountId;
        scope.nClientId = task.nClientId;
        scope.nHeaderBit = kHeaderLibClient;
    } else if ((task.nFlags & kLibraryWantAccount) != 0) {
        scope.nAccountId = task.nAccountId;
        scope.nHeaderBit = kHeaderLibAccount;
    } else {
        scope.nHeaderBit = kHeaderLibSystem;
    }
    return scope;
}

// The set's persistent lock of the archive requests (type 7,
// kPersistentLockArchiveRequest) belongs to all of the set's stored
// requests (archive_request rows of its client and set) together: one
// request taken up again, finished or deleted, or one that reads from a
// snapshot now, does not give it back while another request of the set
// remains, which may still rely on it.  The last request to go gives it
// back.
#pragma once

#include <cstdint>

// Gives the set's lock back for request nArchiveId (0: no request of its
// own) unless another row of archive_request of (nClientId, nSetId)
// remains.  A row count that cannot be read keeps the lock (the event log
// is told).  Any thread; takes the director's locks and the database's.
void ReleaseArchiveRequestLock(int64_t nArchiveId, int64_t nAccountId, int64_t nClientId, int64_t nSetId);

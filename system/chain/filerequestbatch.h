// CFileRequestBatch: the file requests a client activity posts to its client
// (results, progress), held for a moment and handed to the session's file
// queue together (IClientFileQueue::QueueFileRequests), so that a run of
// small messages leaves in one write instead of one write each.  The
// messages, their order and their operations stay as they are; only how
// many of them a write carries changes.
//
// A message is held until the batch holds nMax of them, until the oldest
// has been held for maxHold when the next one is added, or until the owner
// flushes (before it waits for its client, at the end of a request, for a
// message the client must see at once).  One thread (the activity's); no
// lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "system/chain/clientfilequeue.h"

class CFileRequestBatch {
public:
    using Clock = std::chrono::steady_clock;
    // nMax 1 (or 0) posts every message as it comes.
    CFileRequestBatch(size_t nMax, std::chrono::milliseconds maxHold);
    ~CFileRequestBatch();
    CFileRequestBatch(const CFileRequestBatch&) = delete;
    CFileRequestBatch& operator=(const CFileRequestBatch&) = delete;

    // Holds a copy of the message (Clone) with its operation; posts the
    // batch through pQueue when it is due (see above).  False when a post
    // found the connection down (the held messages are dropped then).  A
    // null queue drops the message.
    bool Add(IClientFileQueue* pQueue, const Abstract_Api_Structure& message, int nOperation);
    // Posts what is held, if anything; false as for Add.
    bool Flush(IClientFileQueue* pQueue);
    // Drops what is held without posting it.
    void Clear() { m_Held.clear(); }
    size_t Held() const { return m_Held.size(); }

private:
    size_t m_nMax;
    std::chrono::milliseconds m_MaxHold;
    Clock::time_point m_tOldest{};
    std::vector<SQueuedFileRequest> m_Held;
};

// Sends one file to a backup client as BackupFile requests (104, version
// 38), one block of at most kMaxFileBlock (32800) bytes per request, through
// the session's file queue (system/chain/clientfilequeue.h).
//
// One request message is reused: its header carries the file's size and
// nothing else, its one item the current block.  The sender reads one block
// ahead, so that it knows which block is the last: the one shorter than a
// full block, or the one after which the next read gives no bytes.  The
// first request has operation 2, the middle ones 0, the last one 5; the
// request carrying the last block has kLastFileBlock in its flag word (a
// file of one block is a single request with operation 2 and the flag).  A
// file of 0 bytes sends nothing and counts as sent.
//
// The blocks before the last are posted through the queue without waiting;
// the request carrying the last block is sent at once and waits for the
// client's answer, at most ClientAnswerWait() (clientanswerwait.h;
// IClientFileQueue::CallFileRequestWithin), so that the sender learns
// whether the client took the file.
//
// Before each request the sender gives up when a stop is asked for or the
// connection is down; a request the queue could not hand to the connection
// also ends the send.  Only a file whose every block was handed over and
// whose last block was answered without an error counts as sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class CApiError;
class IClientFileQueue;

// Reads up to nSize bytes into pBuffer: the count (0 at the end), or -1
// with the error filled.
using FileBlockReader = std::function<int64_t(unsigned char* pBuffer, size_t nSize, CApiError& error)>;

enum class FileSendOutcome {
    kSent,        // every block was handed to the connection
    kCancelled,   // a stop, or the connection went down
    kReadFailed,  // the reader failed (error filled)
    kNotTaken,    // the last block's answer carried an error (error filled with it), or none came
                  // in time ("QVERR_CLIENT_ANSWER_TIMEOUT")
};

struct FileSendResult {
    FileSendOutcome eOutcome = FileSendOutcome::kSent;
    int64_t nRequests = 0;   // requests handed to the connection
};

// dFileSize goes into the header; bStop is asked before each request.
FileSendResult SendFileInBlocks(IClientFileQueue& queue, double dFileSize, const FileBlockReader& read,
                                const std::function<bool()>& bStop, CApiError& error);

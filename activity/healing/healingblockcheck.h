// Verifying the data blocks a delta or master stores itself against the
// Adler-32 checksums of its block index, for the self-healing's block check.
// The outcome tells proof of damage (a checksum that does not match, a
// negative block size in the index) apart from a read that did not deliver
// the bytes, which may pass and proves nothing about the stored data.
#pragma once

#include <functional>

#include "activity/healing/healinggeninfo.h"

class CApiError;
class QvDataReader;

namespace healing {

enum class BlockCheck {
    Verified,    // every stored block matched (or there was nothing to check)
    Damaged,     // proof: the error names the block
    Unreadable,  // a seek, read, memory or index page failed: no proof either way
    Stopped,     // stopPending answered true before a block was checked
};

// Seeks the reader (which holds gen's stored file) to gen's data offset and
// reads and verifies each of its m_nDeltaBlocks stored blocks in order;
// blocks of size 0 are skipped.  stopPending (may be empty) is asked before
// each block that is read.  The error is set for Damaged and Unreadable.
BlockCheck VerifyStoredBlocks(QvDataReader& reader, HealingGenInfo& gen, const std::function<bool()>& stopPending,
                              CApiError& error);

}  // namespace healing

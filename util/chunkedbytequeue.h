// First-in first-out byte buffer made of fixed 32,768-byte blocks, used where
// files and disk blocks are rebuilt from stored delta chains.  Data never
// moves between blocks once written (except for the one cheap compaction in
// Append), so large amounts pass through without reallocation, and consumed
// blocks are reused at the back.
//
//   CChunkedByteQueue queue;
//   if (!queue.Append(pBytes, nBytes, error)) ...
//   if (!queue.Read(pOut, nWanted, error)) ...
//
// Layout: the blocks form one address range; byte k of the data (k < Length())
// lies at position Head() + k, that is in block (Head() + k) / BLOCK_SIZE at
// offset (Head() + k) % BLOCK_SIZE.  Head() + Length() + Spare() is always
// BLOCK_SIZE times BlockCount().
//
// Failures are reported through the caller's error record; nothing that was
// held is lost by a failed call.  The queue does not lock: one thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CApiError;

class CChunkedByteQueue {
public:
    static constexpr size_t BLOCK_SIZE = 32768;

    CChunkedByteQueue() = default;
    // The blocks belong to the queue: copying would free them twice.
    CChunkedByteQueue(const CChunkedByteQueue&) = delete;
    CChunkedByteQueue& operator=(const CChunkedByteQueue&) = delete;
    virtual ~CChunkedByteQueue();

    // Frees every block; head, length and spare become 0.
    void Clear();

    // Makes Head() + Length() + Spare() at least the total by adding blocks.
    // A block that cannot be obtained: the record gets the system error of
    // the allocation with the "QVERR_NOT_ENOUGH_MEMORY" text (total) appended,
    // the blocks added so far stay, and the result is false.
    bool Reserve(uint64_t nTotal, CApiError& error);

    // Appends the bytes behind the data, regaining consumed space first and
    // adding blocks when that is not enough.  On a failed allocation the data
    // held is unchanged and the result is false (error as for Reserve, with
    // the count as argument).
    bool Append(const void* pData, size_t nCount, CApiError& error);

    // Copies the bytes behind the data into spare space the caller made with
    // Reserve.  Reserve counts the consumed head too, so the spare space can
    // be smaller than the caller expects: when it does not cover the count
    // nothing is written and the result is false.
    bool AppendReserved(const void* pData, size_t nCount);

    // Replaces count bytes of the held data from the offset on.  False (and
    // nothing changed) for a negative offset or a range beyond the data.
    bool Overwrite(const void* pData, int64_t nOffset, size_t nCount);

    // Copies out and consumes the first count bytes.  When fewer are held,
    // the buffer is zero-filled for count bytes, the record gets
    // "QVERR_NOT_ENOUGH_DATA" (count, length), nothing is consumed and the
    // result is false.
    bool Read(void* pBuffer, size_t nCount, CApiError& error);

    // Consumes up to count bytes without copying them; returns the length
    // that remains.
    size_t Skip(size_t nCount);

    size_t Head() const { return m_nHead; }
    size_t Length() const { return m_nLength; }
    size_t Spare() const { return m_nSpare; }
    size_t BlockCount() const { return m_Blocks.size(); }

protected:
    // One block of BLOCK_SIZE bytes from malloc (freed with free), or null
    // when none can be had.  Overridable so that shortage can be simulated.
    virtual void* AllocateBlock();

private:
    // Adds blocks until the spare space is at least the count; false (error
    // set, argument nArgument) when a block cannot be obtained.
    bool GrowSpare(uint64_t nCount, uint64_t nArgument, CApiError& error);
    // Moves consumed blocks to the back and compacts a first-block-only
    // data run to offset 0, turning consumed space into spare space.
    void RegainConsumedSpace();
    // Consumes count (<= length) bytes; an emptied queue starts again at 0.
    void Consume(size_t nCount);
    // Calls fn(blockPointer, part, done) for the portions of count bytes from
    // the absolute position on, block by block.
    template <typename Fn>
    void ForEachPiece(size_t nPosition, size_t nCount, Fn fn) const;

    std::vector<char*> m_Blocks;
    size_t m_nHead = 0;    // consumed bytes before the data
    size_t m_nLength = 0;  // bytes held
    size_t m_nSpare = 0;   // free bytes after the data
};

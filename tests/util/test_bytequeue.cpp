// The block queue: data order across block boundaries, reuse of consumed
// blocks, the compaction within the first block, reads of missing data,
// overwriting, reserving, and memory shortage that loses nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "util/chunkedbytequeue.h"

namespace {

// The error texts further down spell out 3 * BLOCK as 98,304 and 10 * BLOCK as 327,680, so the
// tests hold only for a block of 32,768 bytes. Literal sizes such as 32000 and 70000 are chosen
// around that value as well.
constexpr size_t BLOCK = CChunkedByteQueue::BLOCK_SIZE;

// Bytes that differ from position to position, so misplaced copies show.
std::string QueuePattern(size_t nStart, size_t nCount)
{
    std::string s(nCount, '\0');
    // Reducing modulo the prime 251 makes the values repeat only every 251 positions: 0, 1, 2 give
    // 0, 131, 11. A block is not a multiple of 251, so data displaced by one whole block is
    // noticed too.
    for (size_t i = 0; i < nCount; ++i)
        s[i] = static_cast<char>((nStart + i) * 131 % 251);
    return s;
}

// Consumed bytes in front, bytes held and free bytes behind must add up to the memory of the
// blocks. Consumed space therefore counts as head, not as spare, until the queue regains it.
void ExpectConsistent(const CChunkedByteQueue& queue)
{
    EXPECT_EQ(queue.Head() + queue.Length() + queue.Spare(), BLOCK * queue.BlockCount());
}

// Leaves the queue empty, so checks of the length or head must come before it. The check inside is
// an EXPECT because ASSERT macros need a function that returns void.
std::string ReadAll(CChunkedByteQueue& queue)
{
    std::string s(queue.Length(), '\0');
    CApiError err;
    EXPECT_TRUE(queue.Read(s.data(), s.size(), err)) << err.m_sText;
    return s;
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void AppendText(CChunkedByteQueue& queue, const std::string& s)
{
    CApiError err;
    ASSERT_TRUE(queue.Append(s.data(), s.size(), err)) << err.m_sText;
}

// Hands out a fixed number of blocks, then reports shortage.
class CLimitedQueue : public CChunkedByteQueue {
public:
    explicit CLimitedQueue(size_t nBlocks) : m_nLeft(nBlocks) {}
    // Public so that a test can see whether an allocation was attempted at all.
    size_t m_nLeft;

protected:
    void* AllocateBlock() override
    {
        if (m_nLeft == 0) {
            // Mimics a failing malloc, which returns null and sets errno. The shortage test looks
            // for ENOMEM in the error, so null alone could leave an older errno value to be
            // reported.
            errno = ENOMEM;
            return nullptr;
        }
        --m_nLeft;
        return CChunkedByteQueue::AllocateBlock();
    }
};

} // namespace

TEST(ChunkedByteQueue, StreamsInOrderAndReusesConsumedBlocks)
{
    struct Case {
        size_t nAppend;
        size_t nRead;
        size_t nTotal;
        size_t nMaxBlocks;
    };
    // Without reuse, 100,000 bytes take 4 blocks and 1,000,000 bytes 31.
    const Case cases[] = {{1000, 700, 100000, 3}, {1000, 1000, 1000000, 2}, {5000, 4999, 300000, 2}};
    // The three cases stress different paths. 1000/700 lets a backlog grow to 30,000 bytes,
    // 1000/1000 empties the queue in each round, and 5000/4999 leaves one more byte each round, so
    // the queue never becomes empty and cannot rely on restarting at offset zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nRead);
        CChunkedByteQueue queue;
        CApiError err;
        size_t nWritten = 0;
        size_t nRead = 0;
        std::string out(c.nRead, '\0');
        while (nWritten < c.nTotal) {
            const std::string in = QueuePattern(nWritten, c.nAppend);
            ASSERT_TRUE(queue.Append(in.data(), in.size(), err)) << err.m_sText;
            nWritten += in.size();
            ASSERT_TRUE(queue.Read(out.data(), out.size(), err)) << err.m_sText;
            // Comparing inside ASSERT_TRUE prints the offset on failure instead of two long binary
            // strings.
            ASSERT_TRUE(out == QueuePattern(nRead, out.size())) << "at " << nRead;
            nRead += out.size();
            ExpectConsistent(queue);
        }
        EXPECT_LE(queue.BlockCount(), c.nMaxBlocks);
        EXPECT_TRUE(ReadAll(queue) == QueuePattern(nRead, nWritten - nRead));
        EXPECT_EQ(queue.Length(), 0u);
    }
}

TEST(ChunkedByteQueue, LargeAppendSpansBlocks)
{
    CChunkedByteQueue queue;
    const std::string in = QueuePattern(0, 2 * BLOCK + 100);
    AppendText(queue, in);
    EXPECT_EQ(queue.BlockCount(), 3u);
    ExpectConsistent(queue);
    // Read in portions that straddle the block boundaries.
    std::string out;
    CApiError err;
    // The pieces add up to 2 * BLOCK + 100. The first two end one byte before the first boundary,
    // the 3-byte read crosses it, the full-block read crosses the second, and 98 bytes remain.
    for (size_t nPiece : {size_t{1}, BLOCK - 2, size_t{3}, BLOCK, size_t{98}}) {
        std::string part(nPiece, '\0');
        ASSERT_TRUE(queue.Read(part.data(), nPiece, err));
        out += part;
    }
    EXPECT_TRUE(out == in);
    EXPECT_EQ(queue.Length(), 0u);
}

TEST(ChunkedByteQueue, RegainsSpaceBeforeAddingBlocks)
{
    CApiError err;
    std::string skipped(BLOCK * 3, '\0');
    {
        // Data within the first block moves to its start.
        CChunkedByteQueue queue;
        AppendText(queue, QueuePattern(0, 32000));
        ASSERT_TRUE(queue.Read(skipped.data(), 31000, err));
        EXPECT_EQ(queue.Head(), 31000u);
        // Only 768 bytes are free behind the data, too few for 2,000. Moving the 1,000 unread
        // bytes to the front frees 31,768, so no second block is needed.
        AppendText(queue, QueuePattern(32000, 2000));
        EXPECT_EQ(queue.BlockCount(), 1u);
        EXPECT_EQ(queue.Head(), 0u);
        ExpectConsistent(queue);
        EXPECT_TRUE(ReadAll(queue) == QueuePattern(31000, 3000));
    }
    {
        // Fully consumed blocks go to the back; the data stays where it is.
        CChunkedByteQueue queue;
        AppendText(queue, QueuePattern(0, 3 * BLOCK));
        ASSERT_TRUE(queue.Read(skipped.data(), 70000, err));
        // The three blocks are full, but 70,000 consumed bytes cover two of them completely.
        // Reusing those gives 65,536 free bytes, enough for 40,000, and the head drops to 70,000 -
        // 65,536 = 4,464.
        AppendText(queue, QueuePattern(3 * BLOCK, 40000));
        EXPECT_EQ(queue.BlockCount(), 3u);
        EXPECT_EQ(queue.Head(), 70000 - 2 * BLOCK);
        ExpectConsistent(queue);
        EXPECT_TRUE(ReadAll(queue) == QueuePattern(70000, 3 * BLOCK + 40000 - 70000));
    }
}

TEST(ChunkedByteQueue, ReadOfMissingDataTakesNothing)
{
    CChunkedByteQueue queue;
    AppendText(queue, "abcd");
    char out[10];
    memset(out, 'Z', sizeof(out));
    CApiError err;
    EXPECT_FALSE(queue.Read(out, 10, err));
    EXPECT_EQ(err.m_nNumber, 102000);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText, "Not enough data: 10 bytes requested, 4 held");
    // The failed read overwrites the requested range with zeros, so the caller sees neither the
    // old 'Z' bytes nor a partial "abcd".
    EXPECT_EQ(std::string(out, 10), std::string(10, '\0'));
    EXPECT_EQ(queue.Length(), 4u);
    EXPECT_EQ(ReadAll(queue), "abcd");

    CChunkedByteQueue empty;
    EXPECT_FALSE(empty.Read(out, 1, err));
    EXPECT_EQ(err.m_sText, "Not enough data: 1 bytes requested, 0 held");
    // Zero bytes are never missing, not even from an empty queue.
    EXPECT_TRUE(empty.Read(out, 0, err));
}

TEST(ChunkedByteQueue, EmptiedQueueStartsAgainAtOffsetZero)
{
    CChunkedByteQueue queue;
    CApiError err;
    AppendText(queue, QueuePattern(0, BLOCK + 10));
    char c = 0;
    std::string rest(BLOCK + 9, '\0');
    ASSERT_TRUE(queue.Read(rest.data(), rest.size(), err));
    // Reading past the first block does not recycle it by itself: the head still counts from its
    // start.
    EXPECT_EQ(queue.Head(), BLOCK + 9);
    ASSERT_TRUE(queue.Read(&c, 1, err));
    EXPECT_EQ(queue.Head(), 0u);
    EXPECT_EQ(queue.Spare(), 2 * BLOCK);
    AppendText(queue, "xyz");
    EXPECT_EQ(queue.Head(), 0u);
    EXPECT_EQ(queue.Spare(), 2 * BLOCK - 3);

    // Skip consumes the same way.
    EXPECT_EQ(queue.Skip(1), 2u);
    EXPECT_EQ(queue.Head(), 1u);
    // A count beyond the data is cut to what is held; the return value is the length left.
    EXPECT_EQ(queue.Skip(100), 0u);
    EXPECT_EQ(queue.Head(), 0u);
    EXPECT_EQ(queue.Spare(), 2 * BLOCK);
    EXPECT_EQ(queue.Skip(5), 0u);
    ExpectConsistent(queue);
}

TEST(ChunkedByteQueue, OverwriteStaysInsideTheData)
{
    struct Case {
        int64_t nOffset;
        size_t nCount;
        bool bResult;
    };
    const size_t nLength = BLOCK + 50;
    // Offsets count from the first unread byte. An empty range may sit at the end but not beyond
    // it or before the start. For {1, SIZE_MAX} the sum of offset and count wraps to 0, so a
    // bounds check on the plain sum would accept it.
    const Case cases[] = {
        {0, 10, true},
        {static_cast<int64_t>(BLOCK) - 5, 10, true},  // across the block boundary
        {static_cast<int64_t>(nLength) - 10, 10, true},
        {static_cast<int64_t>(nLength) - 9, 10, false},
        {static_cast<int64_t>(nLength), 0, true},
        {static_cast<int64_t>(nLength) + 1, 0, false},
        {-1, 1, false},
        {-1, 0, false},
        {1, SIZE_MAX, false},
    };
    const std::string patch(10, '#');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nOffset);
        CChunkedByteQueue queue;
        CApiError err;
        // A consumed head shifts the data inside the blocks.
        AppendText(queue, QueuePattern(0, nLength + 7));
        ASSERT_EQ(queue.Skip(7), nLength);
        std::string expected = QueuePattern(7, nLength);
        EXPECT_EQ(queue.Overwrite(patch.data(), c.nOffset, c.nCount), c.bResult);
        // For a rejected call the expected text stays unpatched, which also proves that nothing
        // was written.
        if (c.bResult && c.nCount > 0)
            expected.replace(static_cast<size_t>(c.nOffset), c.nCount, patch.substr(0, c.nCount));
        EXPECT_TRUE(ReadAll(queue) == expected);
    }
}

TEST(ChunkedByteQueue, ReserveThenAppendReserved)
{
    CChunkedByteQueue queue;
    CApiError err;
    ASSERT_TRUE(queue.Reserve(100000, err));
    EXPECT_EQ(queue.BlockCount(), 4u);
    // All four blocks are still spare, so this exact fit adds none.
    ASSERT_TRUE(queue.Reserve(4 * BLOCK, err));
    EXPECT_EQ(queue.BlockCount(), 4u);
    const std::string in = QueuePattern(0, 100000);
    EXPECT_TRUE(queue.AppendReserved(in.data(), 60000));
    EXPECT_TRUE(queue.AppendReserved(in.data() + 60000, 40000));
    EXPECT_EQ(queue.BlockCount(), 4u);

    // The spare space no longer covers it: nothing is written.
    const std::string more = QueuePattern(0, 4 * BLOCK);
    // 31,072 bytes are spare here; one more must be refused, as this call does not add blocks.
    EXPECT_FALSE(queue.AppendReserved(more.data(), queue.Spare() + 1));
    EXPECT_EQ(queue.Length(), 100000u);
    ExpectConsistent(queue);
    EXPECT_TRUE(ReadAll(queue) == in);

    // Reading everything kept the blocks; Clear gives them up, and the queue remains usable.
    queue.Clear();
    EXPECT_EQ(queue.BlockCount(), 0u);
    EXPECT_EQ(queue.Head() + queue.Length() + queue.Spare(), 0u);
    AppendText(queue, "after clear");
    EXPECT_EQ(ReadAll(queue), "after clear");
}

TEST(ChunkedByteQueue, MemoryShortageLosesNothing)
{
    {
        // Append: the data held stays readable, the error names the count.
        CLimitedQueue queue(2);
        AppendText(queue, QueuePattern(0, 1000));
        const std::string big = QueuePattern(1000, 3 * BLOCK);
        CApiError err;
        // With 31,768 bytes spare, the append needs three more blocks and only one can be had. The
        // message names the whole append, not the missing part.
        EXPECT_FALSE(queue.Append(big.data(), big.size(), err));
        EXPECT_EQ(err.m_nNumber, ENOMEM);
        EXPECT_EQ(err.Category(), 7);
        EXPECT_EQ(err.Severity(), 3);
        EXPECT_NE(err.m_sText.find("(Failed to allocate 98,304 bytes of memory.)"), std::string::npos)
            << err.m_sText;
        EXPECT_EQ(queue.Length(), 1000u);
        ExpectConsistent(queue);
        EXPECT_TRUE(ReadAll(queue) == QueuePattern(0, 1000));
    }
    {
        // Reserve: the blocks added before the failure stay.
        CLimitedQueue queue(3);
        CApiError err;
        EXPECT_FALSE(queue.Reserve(10 * BLOCK, err));
        EXPECT_NE(err.m_sText.find("(Failed to allocate 327,680 bytes of memory.)"), std::string::npos)
            << err.m_sText;
        EXPECT_EQ(queue.BlockCount(), 3u);
        EXPECT_EQ(queue.Spare(), 3 * BLOCK);
    }
    {
        // A total beyond any address space fails without trying.
        CLimitedQueue queue(1);
        CApiError err;
        EXPECT_FALSE(queue.Reserve(UINT64_MAX, err));
        EXPECT_EQ(err.m_nNumber, ENOMEM);
        // The untouched allowance shows that no block was requested.
        EXPECT_EQ(queue.m_nLeft, 1u);
        EXPECT_EQ(queue.BlockCount(), 0u);
    }
}

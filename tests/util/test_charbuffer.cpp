// The growable byte buffer: growth in 1,024-byte steps, contents kept across
// growth and failed growth, and the queue use of Extract.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ombrixapi/apierror.h"
#include "common/testlocale.h"
#include "util/charbuffer.h"

// GCC names a sanitizer build by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_UNDER_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define QV_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_UNDER_ASAN 1
#elif __has_feature(thread_sanitizer)
#define QV_TEST_UNDER_TSAN 1
#endif
#endif

// Under a sanitizer's allocator a too large request must come back as a
// null pointer (as from the C library) instead of ending the program.
#if defined(QV_TEST_UNDER_ASAN)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    // The limit of 256 MB is well below the 1 GiB that the failed-growth test asks for, so that
    // request comes back as a null pointer.
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}
#elif defined(QV_TEST_UNDER_TSAN)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}
#endif

namespace {

// The text is taken by m_nUsedLength and not up to a terminating zero, so a wrong length shows up
// as a wrong string. A buffer that has not allocated yet has a null m_pData, which std::string
// must not be given, hence the empty literal.
std::string Contents(const CCharBuffer& buffer)
{
    return std::string(buffer.m_pData != nullptr ? buffer.m_pData : "", buffer.m_nUsedLength);
}

// Makes allocations of more than a few hundred megabytes fail while it
// lives (AddressSanitizer builds get the same through their options above).
class CAllocationLimit {
public:
    // The limit is the address space in use now plus 256 MB. The first number in /proc/self/statm
    // is the program's total size in pages. A fixed limit would depend on how much the test
    // program and its libraries have already mapped.
    CAllocationLimit()
    {
#if !defined(QV_TEST_UNDER_ASAN)
        getrlimit(RLIMIT_AS, &m_Old);
        long nPages = 0;
        if (FILE* f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld", &nPages) != 1)
                nPages = 0;
            fclose(f);
        }
        // Starting from the old values keeps the hard limit. Only the soft limit is lowered, and a
        // process may raise that again without privileges, which the destructor relies on.
        rlimit limit = m_Old;
        limit.rlim_cur = static_cast<rlim_t>(nPages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         (256u << 20);
        setrlimit(RLIMIT_AS, &limit);
#endif
    }
    ~CAllocationLimit()
    {
#if !defined(QV_TEST_UNDER_ASAN)
        setrlimit(RLIMIT_AS, &m_Old);
#endif
    }

#if !defined(QV_TEST_UNDER_ASAN)
private:
    rlimit m_Old{};
#endif
};

} // namespace

TEST(CharBuffer, GrowsInStepsOf1024)
{
    struct Case {
        std::vector<unsigned> appends;
        uint64_t nCapacity;
    };
    // The sums sit on both sides of a step: 1000 + 24 = 1024 still fits one step, while 1000 + 25
    // = 1025 needs a second. 3000 bytes already take three steps, so 1 and 71 more fill the 3072
    // exactly without growth.
    const Case cases[] = {
        {{1}, 1024},          {{1024}, 1024},       {{1025}, 2048},
        {{1000, 24}, 1024},   {{1000, 25}, 2048},   {{3000, 1, 71}, 3072},
    };
    for (const Case& c : cases) {
        CCharBuffer buffer;
        std::string sExpected;
        for (unsigned n : c.appends) {
            // The letter depends on the offset, so parts differ and a misplaced copy is noticed.
            // At offset 1000 it is 'a' + 1000 % 26 = 'a' + 12, an 'm'.
            std::string sPart(n, static_cast<char>('a' + sExpected.size() % 26));
            CApiError err;
            ASSERT_TRUE(buffer.Append(sPart.data(), n, &err));
            EXPECT_EQ(err.m_nNumber, 0);
            sExpected += sPart;
            // The requested size is the exact sum of the bytes; only the capacity is rounded up.
            EXPECT_EQ(buffer.m_nRequestedSize, sExpected.size());
        }
        EXPECT_EQ(buffer.m_nCapacity, c.nCapacity) << "after " << sExpected.size() << " bytes";
        EXPECT_EQ(Contents(buffer), sExpected);
    }
}

TEST(CharBuffer, ReuseAfterResettingTheLength)
{
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append("hello", 5, nullptr));
    char* pBlock = buffer.m_pData;
    // Setting the length to 0 empties the buffer but keeps its block. The next Append writes from
    // the front, so the pointer stays the same and "hello" leaves no trace in the contents.
    buffer.m_nUsedLength = 0;
    ASSERT_TRUE(buffer.Append("xy", 2, nullptr));
    EXPECT_EQ(buffer.m_pData, pBlock);
    EXPECT_EQ(Contents(buffer), "xy");
    // A null source is accepted when the length is 0, and the held bytes stay.
    EXPECT_TRUE(buffer.Append(nullptr, 0, nullptr));
    EXPECT_EQ(Contents(buffer), "xy");
}

TEST(CharBuffer, FailedGrowthLeavesTheBufferAsItWas)
{
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append("0123456789", 10, nullptr));
    const uint64_t nCapacity = buffer.m_nCapacity;
    char* pBlock = buffer.m_pData;
    // The array has 16 bytes although Append is told 1 GiB, so the growth has to fail before the
    // source is touched.
    const char source[16] = "never read";
    CApiError err;
    {
        // The inner block ends the limit before the results are checked, so the checks and their
        // messages can allocate normally.
        CAllocationLimit limit;
        // The bytes are never copied: the growth fails first.
        EXPECT_FALSE(buffer.Append(source, 1u << 30, &err));
    }
    EXPECT_EQ(err.m_nNumber, -1072693201);
    EXPECT_EQ(err.m_nType, 0x301);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(err.m_sText.rfind("Failed to allocate ", 0), 0u) << err.m_sText;
    EXPECT_EQ(buffer.m_nRequestedSize, 10u);
    EXPECT_EQ(buffer.m_nCapacity, nCapacity);
    EXPECT_EQ(buffer.m_pData, pBlock);
    EXPECT_EQ(Contents(buffer), "0123456789");
    // After the failure the buffer must still be usable: the new byte goes right behind the ten
    // old ones.
    EXPECT_TRUE(buffer.Append("!", 1, &err));
    EXPECT_EQ(Contents(buffer), "0123456789!");
}

TEST(CharBuffer, LengthBeyond32BitsIsRefused)
{
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append("abcd", 4, nullptr));
    // Owners may set the used length themselves; a sum that wraps around
    // must not become a small length that overwrites the block.
    buffer.m_nUsedLength = 0xFFFFFFF0u;
    CApiError err;
    // 0xFFFFFFF0 + 19 is 0x100000003, which in 32 bits would be 3. That would seem to fit the
    // 1,024-byte block, so the sum must be checked before it is cut to 32 bits.
    EXPECT_FALSE(buffer.Append("0123456789abcdefXYZ", 19, &err));
    EXPECT_EQ(err.m_nNumber, -1072693201);
    EXPECT_EQ(buffer.m_nUsedLength, 0xFFFFFFF0u);
    EXPECT_EQ(buffer.m_nRequestedSize, 4u);
    // The real length has to be put back first, because Contents reads as many bytes as
    // m_nUsedLength says.
    buffer.m_nUsedLength = 4;
    EXPECT_EQ(Contents(buffer), "abcd");
}

TEST(CharBuffer, ReserveGrowsInStepsOf1024KeepsTheDataAndNeverShrinks)
{
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append("abc", 3, nullptr));
    struct Step {
        uint64_t nReserve;
        uint64_t nCapacity;
    };
    // The steps run on one buffer, so each starts from the capacity the last one left. Reserving
    // 10 after 32768 keeps 32768, and 32769 needs 33 steps: 33 * 1024 = 33792.
    const Step steps[] = {{0, 1024}, {1024, 1024}, {1025, 2048}, {32768, 32768}, {10, 32768}, {32769, 33792}};
    for (const Step& step : steps) {
        CApiError err;
        ASSERT_TRUE(buffer.Reserve(step.nReserve, &err)) << step.nReserve;
        EXPECT_EQ(err.m_nNumber, 0);
        // The requested size follows the last call even downwards: it is 0 after the first step,
        // although three bytes are held.
        EXPECT_EQ(buffer.m_nRequestedSize, step.nReserve);
        EXPECT_EQ(buffer.m_nCapacity, step.nCapacity) << "after reserving " << step.nReserve;
        EXPECT_EQ(Contents(buffer), "abc");
    }
    // Reserving nothing on a fresh buffer succeeds without allocating, so the capacity stays 0 and
    // does not become one step.
    CCharBuffer empty;
    EXPECT_TRUE(empty.Reserve(0, nullptr));
    EXPECT_EQ(empty.m_nCapacity, 0u);
}

TEST(CharBuffer, FailedReserveLeavesTheBufferAsItWas)
{
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append("0123456789", 10, nullptr));
    // This makes the requested size 100 while 10 bytes are used, so the checks below can tell the
    // two apart.
    ASSERT_TRUE(buffer.Reserve(100, nullptr));
    char* pBlock = buffer.m_pData;
    CApiError err;
    // Rounding this size up to the growth step cannot be represented.
    EXPECT_FALSE(buffer.Reserve(UINT64_MAX - 5, &err));
    EXPECT_EQ(err.m_nNumber, -1072693201);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(buffer.m_nRequestedSize, 100u);
    EXPECT_EQ(buffer.m_nCapacity, 1024u);
    EXPECT_EQ(buffer.m_pData, pBlock);
    EXPECT_EQ(Contents(buffer), "0123456789");
    {
        CAllocationLimit limit;
        // 8 GiB can be rounded without overflow, so here the allocation itself fails, unlike the
        // size above.
        EXPECT_FALSE(buffer.Reserve(1ull << 33, &err));
    }
    EXPECT_EQ(buffer.m_nRequestedSize, 100u);
    EXPECT_EQ(buffer.m_pData, pBlock);
}

TEST(CharBuffer, ExtractTakesFromTheFront)
{
    CCharBuffer buffer;
    ASSERT_TRUE(buffer.Append("abcdef", 6, nullptr));
    char out[8] = {};
    CApiError err;
    ASSERT_TRUE(buffer.Extract(out, 2, &err));
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(Contents(buffer), "cdef");
    // New bytes go behind what is left after the extraction, which makes the buffer a queue.
    ASSERT_TRUE(buffer.Append("gh", 2, &err));
    EXPECT_EQ(Contents(buffer), "cdefgh");

    // Asking for more than is held takes nothing.
    memset(out, 'Z', sizeof(out));
    // Ten bytes are also more than out can take, so the refusal has to come before any copying.
    // The 'Z' filled in above shows that it does.
    EXPECT_FALSE(buffer.Extract(out, 10, &err));
    EXPECT_EQ(err.m_nNumber, 102000);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText, "Not enough data: 10 bytes requested, 6 held");
    EXPECT_EQ(out[0], 'Z');
    EXPECT_EQ(Contents(buffer), "cdefgh");
    EXPECT_FALSE(buffer.Extract(out, 7, nullptr));

    ASSERT_TRUE(buffer.Extract(out, 6, nullptr));
    EXPECT_EQ(std::string(out, 6), "cdefgh");
    EXPECT_EQ(buffer.m_nUsedLength, 0u);
    // Taking zero bytes succeeds even when the buffer is empty.
    EXPECT_TRUE(buffer.Extract(out, 0, nullptr));

    CCharBuffer empty;
    EXPECT_FALSE(empty.Extract(out, 1, &err));
    EXPECT_EQ(err.m_sText, "Not enough data: 1 bytes requested, 0 held");
}

TEST(CharBuffer, NotEnoughDataInGerman)
{
    // The German locale has to be in force when Extract builds the error text, so it is set before
    // the call.
    CTestLocale german(CTestLocale::German);
    CCharBuffer buffer;
    CApiError err;
    // The null target is not written to, since the shortage is found first.
    EXPECT_FALSE(buffer.Extract(nullptr, 3, &err));
    EXPECT_EQ(err.m_nNumber, 102000);
    EXPECT_EQ(err.m_sText, "Nicht genug Daten: 3 Bytes angefordert, 0 vorhanden");
}

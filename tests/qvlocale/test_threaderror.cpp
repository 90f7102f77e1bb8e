// Per-thread last-error slots.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qvlocale/threaderror.h"

namespace {

const char kNoError[] = "No error set for this thread";

} // namespace

TEST(ThreadErrorHolder, ReadBeforeWriteGivesTheDefaultRecord)
{
    CThreadSpecificErrorHolder holder;
    EXPECT_EQ(holder.GetErrorNumber(), 0);
    EXPECT_STREQ(holder.GetErrorText(), kNoError);
}

TEST(ThreadErrorHolder, EachThreadReadsItsOwnError)
{
    CThreadSpecificErrorHolder holder;
    holder.SetError(10, "main thread");

    // The -1 start values match no expected result, so a read that never ran in the other thread
    // fails the checks below.
    int32_t nOtherBefore = -1, nOtherAfter = -1;
    std::string sOtherBefore, sOtherAfter;
    std::thread other([&] {
        nOtherBefore = holder.GetErrorNumber();
        sOtherBefore = holder.GetErrorText();
        holder.SetError(20, "other thread");
        nOtherAfter = holder.GetErrorNumber();
        sOtherAfter = holder.GetErrorText();
    });
    // The join makes the other thread's writes to the captured locals visible here; they must not
    // be read before it.
    other.join();

    EXPECT_EQ(nOtherBefore, 0);
    EXPECT_EQ(sOtherBefore, kNoError);
    EXPECT_EQ(nOtherAfter, 20);
    EXPECT_EQ(sOtherAfter, "other thread");
    // The other thread stored 20 in the same holder, yet this thread still reads the 10 it set
    // before that thread started.
    EXPECT_EQ(holder.GetErrorNumber(), 10);
    EXPECT_STREQ(holder.GetErrorText(), "main thread");
}

TEST(ThreadErrorHolder, HoldersKeepSeparateRecords)
{
    CThreadSpecificErrorHolder first;
    CThreadSpecificErrorHolder second;
    EXPECT_LT(first.GetSerial(), second.GetSerial());
    first.SetError(1, "first");
    second.SetError(-2, "second");
    EXPECT_EQ(first.GetErrorNumber(), 1);
    EXPECT_STREQ(first.GetErrorText(), "first");
    EXPECT_EQ(second.GetErrorNumber(), -2);
    EXPECT_STREQ(second.GetErrorText(), "second");

    // A null text still sets the number and reads back as an empty string, not as the default text
    // or the earlier "second".
    second.SetError(3, nullptr);
    EXPECT_EQ(second.GetErrorNumber(), 3);
    EXPECT_STREQ(second.GetErrorText(), "");
}

TEST(ThreadErrorHolder, NewHolderNeverSeesAnOldHoldersRecord)
{
    int64_t nOldSerial = 0;
    {
        // Allocated in the same storage, so a holder keyed by address would
        // find the old record.
        CThreadSpecificErrorHolder old;
        old.SetError(99, "old holder");
        // The serial is copied out while the holder still exists, because the lookup at the end
        // needs it after the block has destroyed the holder.
        nOldSerial = old.GetSerial();
    }
    CThreadSpecificErrorHolder fresh;
    EXPECT_GT(fresh.GetSerial(), nOldSerial);
    EXPECT_EQ(fresh.GetErrorNumber(), 0);
    EXPECT_STREQ(fresh.GetErrorText(), kNoError);
    // The old record is still in this thread's table.
    EXPECT_EQ(CThreadSpecificErrorHolder::GetThreadErrorInfo(nOldSerial)->m_nNumber, 99);
}

TEST(ThreadErrorHolder, ManyThreadsAtOnce)
{
    CThreadSpecificErrorHolder holder;
    std::vector<std::thread> threads;
    // One int per thread, sized before any thread starts: each thread writes just its own element,
    // so no lock is needed. A std::vector<bool> packs its elements and would make these writes
    // race.
    std::vector<int> ok(16, 0);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&holder, &ok, i] {
            CThreadSpecificErrorHolder own;  // serials taken concurrently
            for (int n = 0; n < 200; ++n) {
                // Thread 3 in round 7 writes 3007. With n below 200 the threads' ranges never
                // overlap, so a value from another thread cannot pass for its own.
                holder.SetError(i * 1000 + n, std::to_string(i * 1000 + n).c_str());
                own.SetError(-n, "own");
                if (holder.GetErrorNumber() != i * 1000 + n || holder.GetErrorText() != std::to_string(i * 1000 + n) ||
                    own.GetErrorNumber() != -n)
                    return;
            }
            // Reached only after all 200 rounds matched; a mismatch returns early and leaves 0,
            // which the main thread reports after the joins.
            ok[i] = 1;
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ok[i], 1) << "thread " << i;
}

// The test client's ordered work: items finished on several workers come
// out in the order pushed, what waits is bounded by its bytes, and a
// consumer that gives up frees a producer that waits for room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/backupclient/orderedwork.h"

namespace {

using backupclient::COrderedWork;

struct SItem {
    int nIndex = 0;
    size_t nBytes = 0;
    int nWorked = 0;
};

TEST(OrderedWork, ItemsComeOutInTheOrderPushedWhateverTheirWorkTakes)
{
    std::atomic<int> nConcurrent{0};
    std::atomic<int> nMostConcurrent{0};
    COrderedWork<SItem> work(
        4, 1 << 20,
        [&](size_t nWorker, SItem& item) {
            EXPECT_LT(nWorker, 4u);
            const int n = ++nConcurrent;
            int nSeen = nMostConcurrent.load();
            while (n > nSeen && !nMostConcurrent.compare_exchange_weak(nSeen, n)) {
            }
            // Early items take longest, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * ((200 - item.nIndex) % 7)));
            ++item.nWorked;
            --nConcurrent;
        },
        [](const SItem& item) { return item.nBytes; });
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i)
            // Every third item has nothing to do (a directory entry).
            EXPECT_TRUE(work.Push(SItem{i, 100, 0}, i % 3 != 0));
        work.Close();
    });
    SItem item;
    int nNext = 0;
    while (work.Pop(item)) {
        EXPECT_EQ(item.nIndex, nNext);
        EXPECT_EQ(item.nWorked, item.nIndex % 3 != 0 ? 1 : 0) << item.nIndex;
        ++nNext;
    }
    producer.join();
    EXPECT_EQ(nNext, 200);
    EXPECT_GT(nMostConcurrent.load(), 1);
}

TEST(OrderedWork, WhatWaitsIsBoundedAndAGivenUpConsumerFreesTheProducer)
{
    std::atomic<int> nPushed{0};
    COrderedWork<SItem> work(
        2, 1000, [](size_t, SItem& item) { item.nBytes = 20; },   // the work shrinks each item
        [](const SItem& item) { return item.nBytes; });
    std::atomic<bool> bRefused{false};
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            if (!work.Push(SItem{i, 400, 0}, true)) {
                bRefused = true;
                return;
            }
            ++nPushed;
        }
        work.Close();
    });
    // Nothing taken: the pushes stop once the items hold the bound (400
    // bytes each until worked on, 20 after, so at most about fifty fit).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(nPushed.load(), 100);
    EXPECT_GE(nPushed.load(), 3);
    SItem item;
    ASSERT_TRUE(work.Pop(item));
    EXPECT_EQ(item.nIndex, 0);
    work.Cancel();
    producer.join();
    EXPECT_TRUE(bRefused.load());
    EXPECT_FALSE(work.Pop(item));
}

}  // namespace

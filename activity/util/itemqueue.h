// A work queue of path strings shared by a group of worker threads, that
// also knows when the work is exhausted: besides its items it counts the
// items handed out whose worker has not finished them yet.  A worker that
// finishes an item may push new items (a directory scanner pushes the
// sub-directories it finds), so the queue ends only when it is finished
// (no more items from outside the workers), empty and nothing is in process.
//
//   CMTItemQueue::Token token;
//   std::string sItem;
//   while (queue.Pop(sItem, token)) {
//       Work(sItem);                    // may Push further items
//       CMTItemQueue::Finish(token);    // this item is done
//   }
//   CMTItemQueue::Finish(token);        // harmless when already done
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

class CMTItemQueue {
public:
    // What a worker holds for the item it was last handed: invoking it marks
    // that item finished (DecInProcess of the queue it came from).  Empty
    // while the worker holds no unfinished item.
    using Token = std::function<void()>;

    CMTItemQueue() = default;
    CMTItemQueue(const CMTItemQueue&) = delete;
    CMTItemQueue& operator=(const CMTItemQueue&) = delete;

    // Appends the item (no size limit) and wakes one waiting worker.
    void Push(std::string sItem);

    // Hands out the first item.  The worker's previous item, when the token
    // still holds one, is finished first (before any wait: a worker in Pop
    // adds nothing more, and the queue must not wait for it).  Then waits
    // until an item is there, or the queue is finished with nothing in
    // process.  True with the item in sItem, counted in process and the token
    // set to finish it; false when the queue has ended (sItem as it was, the
    // token empty).
    bool Pop(std::string& sItem, Token& token);

    // Sets or clears the finished mark and wakes every waiter.
    void SetFinished(bool bFinished);

    // One item less in process; at 0 every waiter is woken.
    void DecInProcess();

    // Empties the queue: no items, not finished, nothing in process.  Only
    // while no worker uses the queue.
    void Reset();

    // Invokes the token when it holds an item and empties it.
    static void Finish(Token& token);

private:
    std::list<std::string> m_Items;
    std::mutex m_Mutex;   // a leaf
    std::condition_variable m_Condition;
    bool m_bFinished = false;
    int32_t m_nInProcess = 0;
};

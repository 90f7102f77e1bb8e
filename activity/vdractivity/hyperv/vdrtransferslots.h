// CVDRTransferSlots: the transfer slots of one Hyper-V standby restore, which
// keep at most kMaxTransfers disk files of all its machines in transfer at
// the same time; CTransferSlot, one disk thread's hold on a slot.
//
//   CTransferSlot slot(pSlots, [&] { return owner.IsStopRequested(); });
//   ... transfer when slot.IsHeld() or not: the slot is given back (once,
//   and only when it was had) when the object goes ...
//
// Threads: one mutex over the count, a leaf; waits are timed (a second), so
// a stop is seen within a second and a lost wake-up costs at most a second.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CVDRTransferSlots {
public:
    static constexpr uint32_t kMaxTransfers = 5;

    // Waits until fewer than kMaxTransfers slots are in use and takes one
    // (true).  False at once, without a slot, when isStopRequested answers
    // true while it would have to wait (asked before each wait of at most
    // a second).
    bool AcquireTransferSlot(const std::function<bool()>& isStopRequested);
    // Gives one slot back (the count never goes below 0) and wakes one
    // waiter.
    void ReleaseTransferSlot();
    uint32_t InUse();

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint32_t m_nInUse = 0;
};

class CTransferSlot {
public:
    // Takes a slot of pSlots (CVDRTransferSlots::AcquireTransferSlot).
    CTransferSlot(std::shared_ptr<CVDRTransferSlots> pSlots, const std::function<bool()>& isStopRequested);
    // Gives the slot back when one was had.
    ~CTransferSlot();
    CTransferSlot(const CTransferSlot&) = delete;
    CTransferSlot& operator=(const CTransferSlot&) = delete;

    bool IsHeld() const { return m_bHeld; }

private:
    std::shared_ptr<CVDRTransferSlots> m_pSlots;
    bool m_bHeld = false;
};

// The group lock a member takes on this server (GrpRegister operation 4),
// held for the connection at most the hold limit: a member that takes it
// and then neither releases it (operation 5) nor ends its connection loses
// it once the limit has passed, and its connection is closed, so that its
// registration ends with the lock and another member can register.
//
//   pSession->SetHeldHandle(HoldGroupLock(std::move(pLock), pDispatcher->GetConnection()));
//
// Dropping the handle (operation 5, another operation 4, the connection's
// end) releases the lock at once and ends the watch.
//
// Thread safety: any thread.  Each hold is watched by a thread of its own
// that ends with the hold; its state mutex is a leaf (the lock is released
// and the connection closed after it is let go).
#pragma once

#include <chrono>
#include <memory>

class Api_Manager;
class CBackupSetLock;

// The handle to store in the session (null for a null lock).  connection:
// the connection to close when the limit passes (null: only the lock goes).
std::shared_ptr<void> HoldGroupLock(std::shared_ptr<CBackupSetLock> pLock, std::shared_ptr<Api_Manager> connection);

// The hold limit, 120 seconds (the same as a partner's FileQueue hold);
// tests shorten it.  A hold keeps the limit it began with.
void SetGroupLockHoldLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds GroupLockHoldLimit();

// The end of the clean-up pool in a test program: every connection handed to
// the pool is shut down before the pool stops.
//
// A closed manager keeps itself alive until it has been shut down, so one
// left in the queue of a stopped pool is never freed: the pool's destructor
// only drops the queue's reference, and the leak checker reports the manager
// and its channel at exit.  A connection whose peer closes at the end of a
// test reaches the queue just before the program stops the pool; on a busy
// machine the pool's threads have not taken it by then.
//
//   const int nResult = RUN_ALL_TESTS();
//   if (!FinishCleanupPool(g_ManagerCleanup)) ...
#pragma once

#include <chrono>

#include "waituntil.h"

class CManagerClean;

// Works off the pool's queue (starting the pool when its queue holds
// managers but it is stopped, since a stopped pool takes none), waits until
// no manager is being shut down, then stops the pool and waits until its
// threads have left; again while managers handed over meanwhile wait in the
// queue.  Call it once nothing hands the pool further managers (every
// connection handler of the tests stopped).  False when the timeout passed
// first: a shutdown that does not end (a dispatch that never returns), or a
// thread that does not leave; the pool is stopped then all the same.
bool FinishCleanupPool(CManagerClean& pool, std::chrono::milliseconds timeout = kWaitUntilDefault);

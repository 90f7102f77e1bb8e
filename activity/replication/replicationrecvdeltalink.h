// The delta step after a received file of a delta kind (2, 5, 8, 9) was
// committed: the generation it was made against (the base named by the
// block prefix) is told that this generation follows it, or, when the base
// already leads to another generation that is still there, the received
// generation is rebuilt into a file of its own so that no chain forks.
//
//   1. the directory is noted in the set's delta-chain change log (if any);
//   2. the base's header is read; a missing base or one without delta bits
//      ("RODOZIRIZ_NO_QVDELTA_FILE_ERR") is reported with both paths;
//   3. a base link of 0, of this generation or of a generation no longer
//      stored is set to this generation (checked against the base's time);
//   4. otherwise the optimiser rebuilds this generation as a master and
//      its size change goes to the director (AddBackupSize).
//
// Every failure is added to the activity; nothing here fails the file,
// which is stored either way.  Runs on the worker that committed the file.
#pragma once

#include <cstdint>
#include <string>

#include "activity/replication/replicationresumerow.h"

class ReplicationRecvActivity;

// ids: the committed generation's seven ids; prefix: its block prefix
// (base generation and base time); sLogical: its stored path.
void LinkReceivedDelta(ReplicationRecvActivity& activity, const ReplicationResumeIds& ids,
                       const ReplicationBlockPrefix& prefix, const std::string& sLogical);

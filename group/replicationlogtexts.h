// The extra texts under which the replication thread's failures go to the
// event log: the step that failed.
#pragma once

namespace replicationlog {
inline constexpr char kConnectToGroup[] = "ConnectToGroup";
inline constexpr char kReplication[] = "Replication";
inline constexpr char kStartDelete[] = "StartReplicationDelActivity";
inline constexpr char kStartSend[] = "StartReplicationSendActivity";
}  // namespace replicationlog

// The cluster events a node applied, for the test runs of the whole
// program.  A test that runs clustered qvsystem_dc programs end to end sets
// the environment variable; a server started without it writes nothing:
//   QV_TEST_CLUSTER_EVENT_LOG  a file path; every event that a node link
//                              brings is appended, after it was applied,
//                              as one line "<node id> <event> <applied 0|1>
//                              <text>" (line feeds of the text as spaces),
//                              one write a line, so that the nodes of a
//                              cluster may share the file.
#pragma once

// Reads the variable and installs the observer when it names a file
// (SetClusterEventObserver, cluster/clusterbroadcast.h).  Once at start-up,
// before any thread starts (the workers inherit it through fork).  A line
// that cannot be written is dropped.
void ApplyTestEventLog();

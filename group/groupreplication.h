// Replication of clients' data between the servers of a replication group:
// the planning and start passes that the application's group replication
// thread runs (about once a minute, or at once when the group healing queue
// asks for it).
#pragma once

// Serving node: reads the clients and their replication flags and queues
// their replication work.  No client is marked for group replication yet,
// so nothing is queued; returns the number of clients queued (0).
int PlanGroupReplication();

// Starts the replication send and delete activities of the queued clients,
// connecting to the group.  Returns the number of activities started (0
// while nothing is queued).
int StartGroupReplication();

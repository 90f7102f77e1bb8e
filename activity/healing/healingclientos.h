// Whether a client runs Windows, as its reported operating system says
// (qvclientinfo attribute 9).  Used by the healing walk for the case rule
// of names and by the replication-to-healing transfer.
#pragma once

#include <cstdint>

// bWindows := the client's operating-system text contains "Windows"; true
// when the client reported none or the query fails.
void IsWindowsClient(int64_t nClientId, bool& bWindows);

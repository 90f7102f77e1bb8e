// The operator's Upgrade request (5148 version 2): whether the upgrade
// directory holds a newer installation package of the web management
// console for the caller's platform, and the download of one 4096-byte
// block of it.  Any logged-in operator (the dispatcher's row).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0; the answer's first field starts at 0.
//   Header block number below 0, a query: the newest package of the
//   header's platform newer than the header's version and not older than
//   the console's minimum version (the version table's web application
//   row): first field 1, its version text and its size (0 when the size
//   cannot be read); none: 0, an empty text, size 0.
//   Block number 0 or more, a download: the block of the package named by
//   the platform and the header's version, cut at the header's size and at
//   the file's end (a short file sends only its own bytes); the block
//   number comes back in the first field, the count in the second (0 at or
//   past the end; -1 with no data when no plain file has the name).
// Another operation: "QVERR_INVALID_OPERATION".  Returns 0.  The directory
// is the configuration's upgrade path, read for each request.  No locks.
int OperOnUpgrade(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);

// The operator's QvSGetDirs (4384 v1): the file systems and directories of
// one node of the cluster, for picking paths there (storage locations,
// media buffers).  Only an operator with the administrator role may ask
// (checked where the operator is connected; a request the director
// forwarded is not checked again).  The request's node id picks the node;
// 0 or below is the node that received it (cluster/noderoute.h).
//
//   0  the mounted file systems, from the last mount of the table to the
//      first: item name the mount point, kind by the file system's type
//      name (BrowseMountKind); the answer's path is the request's with a
//      trailing "/", or empty for an empty one
//   1  the subdirectories of the request's path (items of kind 17); the
//      answer's path is the directory with a trailing "/"
//   2  every entry of the path: kind 17 for a directory, 19 for any other
//      (a file, a device, a pipe, a socket); the answer's path gains the
//      trailing "/"
//   3  network shares: none; the answer's path is two backslashes
//   other: "QVERR_INVALID_OPERATION"
//
// Entries come in the order the directory gives them; "." and ".." are left
// out, and an entry whose look-up (stat, following links) fails is
// skipped: a link to a directory lists as a directory.  A directory that
// cannot be opened answers "QVERR_BROWSE_GETDIRECTORIES_FAILURE" with its
// path and no items.  The path of operations 1 and 2 must be absolute, name
// no ".." and hold no NUL ("QVERR_BROWSE_PATH_REFUSED").
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The kind of a mounted file system by its type name, which must match
// exactly: 2 removable, 3 fixed disk, 4 network, 5 optical, 6 memory, 15 the
// system's own (kernel file systems), 0 any other.
int32_t BrowseMountKind(const std::string& sType);

// The mount table the handler reads (the kernel's, unless a test names a
// fixture file; empty puts the kernel's back).  Set before requests come.
void SetBrowseMountTablePath(const std::string& sPath);

int OperOnQvSGetDirs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);

// What watches the storage: the fill-level limits of the storage
// (storage_levels.levellim) and the file systems the mount monitor watches
// (qv_filesys, g_FileSysMonitor: extendfs/filesysmonitor.h).
//
// OperOnExtFillLevels (ExtFillLevels, 624 version 1), operations:
//   0  replace the limits by the items' values: every row is deleted, then
//      one row is inserted per item in order (a failing insert is answered
//      with its database error and the others still go in), and the storage
//      locations and limits are reloaded here and, from a cluster's
//      director, on every node (CClusterManager::RefreshStorageLocations),
//      also when no item was sent.  A failed delete ends it unchanged.
//   1  list the limits in the order the database returns them.
// OperOnExtFSMonitor (ExtFSMonitor, 4174 version 1), operations:
//   0  save the items with a flag other than 0 as the watched file systems
//      (SaveFileSystems: all or nothing); whatever it answered, the monitor's
//      set is then stale here and, in a cluster, on the other nodes (event
//      4 with the operator's name).
//   1  one item per mounted file system that holds storage
//      (GetMountedFileSystems, which probes every location for writing),
//      flagged 1 when it is among the watched ones (LoadFileSystems) equal
//      byte for byte.  Either failing answers its error and no item.
//   Both messages: any other code "QVERR_INVALID_OPERATION"; a message
//   without its items "QVERR_MISSING_PARAMETER".
// Database failures type 0x304.  Rights are the dispatcher's (changes the
// administrator's).  No lock of their own; the monitor serialises its
// probes and its table.  Any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnExtFillLevels(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int OperOnExtFSMonitor(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

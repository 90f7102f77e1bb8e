// VUVConfigure (5230, version 9): the standby settings of one backup set
// (tables vuv_vbs, vuv_machines, vuv_disks) and the test of a standby-VM
// server's address.
//
// OperOnVUVConfigure, always 0; every outcome is in the response.
//   0  marks the header's set configured (vuv_vbs.flags value 2, the row
//      made when the set has none), stores the power-on delay and the
//      request's machine items, each followed by its disk_count disk items.
//      A machine is found by (vbs_id, dir_id, config_id); a new one is
//      written whole (its priority too), one stored before keeps its server
//      and the server sent becomes the set-level row's; what equals the
//      set's default target is stored as 0 or empty.  A machine's
//      disk rows are replaced, each keeping the last_gen stored for its
//      file_id (0 for a new one).  A disk_count beyond the items is refused
//      ("QVERR_VUV_DISK_COUNT_BEYOND_ITEMS") before anything is written.
//   3  stores the first item as the set's default target: the set-level
//      machine row (appl_id 0, dir_id 0, empty name) and its default disk
//      row (file_id 0), each made or rewritten; an empty list does nothing.
//   4, 5  ListVUVSetMachines, ListVUVBackupSets (opervuvsets.h).
//   6  answers the default target as the only item when it names both a
//      server and a host (vuv_id and esx_id not 0), else no item.
//   7  opens a standby-VM link to the first item's address (m_sName) and
//      port (m_lApplID) and closes it; a refusal for an upgrade starts the
//      upgrade only for a registered server (vuv/vuvupgrade.h); no item:
//      nothing.
//   other: "QVERR_INVALID_OPERATION".
// The set must belong to the header's account (0, 3, 4, 6:
// "QVERR_BACKUPSET_NOT_IN_DB" otherwise); an unknown set is refused the
// same way.  Operations 0 and 3 each run in one transaction: a failure
// leaves the tables as they were.  Rights are the dispatcher's: 0, 3 and 7
// a data operator's, the rest any operator's.  No locks of its own; any
// thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnVUVConfigure(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);

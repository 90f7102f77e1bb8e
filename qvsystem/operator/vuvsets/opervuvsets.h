// What the operators' standby-VM requests share about one backup set: the
// check that the request's account owns the set, the set's default target
// (the set-level vuv_machines row, appl_id 0 and dir_id 0, with its default
// disk row, file_id 0), and VUVConfigure's two listings: the machines and
// disks of a set with their stored settings (operation 4) and the standby
// sets with their usual target (operation 5).
//
// Errors: message keys type 0x301; a failed statement the connection's
// number (-2 when it has none) and text, type 0x304.  No state, no locks;
// any thread.
#pragma once

#include <cstdint>

#include "ombrixapi/operator/vuvconfigmessages.h"

class CApiError;

// Whether the client of nBoxId belongs to account nAccountId (qvbox to
// customer by account_num).  False with "QVERR_BACKUPSET_NOT_IN_DB" (the
// three ids) when it does not or the client is unknown, or with a DB error.
bool CheckVUVSetAccount(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, CApiError& error);

// The set's default target into out (cleared first): vuv_id, esx_id,
// datacenter, host and folder of the set-level machine row, datastore of its
// default disk row; all 0 or empty when the set has no vuv_vbs row or no
// such rows, or when the set-level row lacks its server or its host
// (vuv_id or esx_id not above 0).  Machine rows are never taken as the
// default.  False with a DB
// error.  The account is not part of the look-up (one row per client and
// request; callers check it with CheckVUVSetAccount).
bool ReadVUVDefaultTarget(int64_t nAccountId, int64_t nBoxId, int64_t nReqId, VUVConfigureList& out, CApiError& error);

// VUVConfigure 4: the set's machines, each followed by its disks, with the
// settings stored for them (what equals the set's default left 0 or empty)
// and in the answer's header the set's power-on delay (setting 87 when the
// set has no vuv_vbs row).  A VMware set (type 29): one machine per stored
// directory that holds no ".xml" file: its config.txt as config_id, every
// other stored file (newest generation) a disk item; a directory without
// stored files flags 0x10001.  A Hyper-V set (24, 32): its machine files
// (opervuvhypervsets.h).  Other types list nothing.  A failed statement or
// an unreadable Hyper-V file ends the listing; items listed before stay.
void ListVUVSetMachines(const VUVConfigure_Request_Msg& request, VUVConfigure_Response_Msg& response);

// VUVConfigure 5: every active standby set (types 29, 24, 32) in ascending
// (box_id, req_id), or with m_lAccountID not 0 only the header's set of that
// account; per set its names and flags, and the target its machines go to:
// the set-level row's when there is one, else the most common ESX path,
// folder and server name over the machines that have an ESX host (ties: the
// first in byte order); the datastore likewise over its disks.  A failed
// statement: no items, the DB error.
void ListVUVBackupSets(const VUVConfigure_Request_Msg& request, VUVConfigure_Response_Msg& response);

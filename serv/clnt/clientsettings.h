// How a logged-in backup client keeps its settings in step with the server:
//   - ConfigUpdate (4166, version 1): is there a configuration-update file
//     for the client that differs from the one it holds;
//   - ConfigUpdateData (4168, version 2): that file block by block, then
//     its release;
//   - BandwidthBox (4660, version 3): the client's own limit and weekly
//     schedule for what the server sends it, applied to this connection, in
//     exchange for the limit and schedule the server keeps for what the
//     client sends.
//
// Every handler keeps the dispatch contract of process/apiservermanager.h:
// returns 0; operation 0 only, any other (or a dispatcher that is no client
// session) "QVERR_INVALID_OPERATION" with nothing done; database failures
// as the database's error (type word 0x304).
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Flags 0 and no reader unless the program's services find an update file
// for the client (or its customer) whose MD5 digest differs from the
// request's; then the session keeps its reader (replacing an earlier one),
// flag bit 0 is set and the notice "RODOZIRIZ_CONFIG_UPDATE_DOWNLOAD"
// (type 0x101) goes to the session's running activity, or, without one, to
// the event log with the account and client ids (the session's user,
// activity id and peer address).
int SysOnConfigUpdate(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// Without a reader kept: "RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR".  Step 1: the
// next block of up to 32800 bytes (0 bytes once the file is read through);
// a failed read answers the reader's error, or
// "RODOZIRIZ_NO_UPDATE_AVAILABLE_ERR" when it has none, and the reader
// stays for another try.  Steps 2 and 3: the reader is let go.  Any other
// step: nothing.
int SysOnConfigUpdateData(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

// The request's schedule moved from the client's local week to the
// server's (ShiftWeekSchedule: m + client bias - server bias, into 0 to
// 10079, sorted again when an entry crossed the week's end), combined with
// the server's limits of what it sends the client
// (CQvBandWidthManager::GetClientControlWithRequest) and attached to the
// connection; then the client's bandwidth row (limit_tosystem,
// schedid_tosystem; 0, 0 without one), the points of that schedule (id 1
// or more) by week minute as items, and the server's bias.  A failed read
// answers the database's error; the limiter stays attached.
int SysOnBandwidthBox(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// The server's bias now: the minutes to add to its local time to get UTC,
// daylight-saving time included (from localtime_r's offset, truncated
// toward zero).
int64_t ServerTimeBiasMinutes();

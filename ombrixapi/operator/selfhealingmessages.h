// The operator protocol's self-healing and system administration messages,
// each made by the operator table for its one version:
//   SelfHealingMonitor (628, version 8): the self-healing queue (table
//     qvset_healing) and the history of healing runs (healing_history),
//     changes to queued backup sets, start and stop of self-healing.
//   SysAdmin (236, version 6): the server's administrative state (whether
//     system activities may run, a pending shutdown, the storage lock) and
//     the commands that change it.  Its records stay with the API records
//     (records/systemadminrecords.h); its item lists stay empty, and an item
//     takes no bytes: a body of three items is the count 3 alone.
//
// SelfHealingMonitor operations (the frame's operation code), with the use
// of the header's mode (SelfHealingMonitorReq::m_nMode):
//   0  update the queue entries of the backup sets sent as items (client id
//      and backup set id select one): mode 0 sets the user priority from
//      m_nOriginalPriority, any other mode the option bits from m_nOptions
//      of each entry that is not running
//   1  list the queue (the mode is the listing's flag word), filtered by the
//      error filter, account, client and backup set types
//   2  list the history, filtered by the backup set id, the error filter,
//      account, client, the start-time window and the types
//   3  the history summed per backup set (m_nPlace: the number of runs)
//   4  start self-healing: mode 0 without flags, any other with flag word 12
//      once the queue holds an entry that can start
//   5  stop the running self-healing activities: a negative mode all of
//      them, any other those whose sub-type equals it
// SysAdmin operations: 0 the state in the answer's header; 1 the command in
// the request's header (1 and 2 disable and enable system activities, 7 and
// 8 shut down after the delay and power off or restart, 9 cancel a pending
// shutdown, 14 and 15 ask for the storage lock and unlock).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/systemadminrecords.h"

// The selection and mode of a SelfHealingMonitor request.  Times are seconds
// since 1970; the 64-bit numbers travel as their low 32 bits.
struct SelfHealingMonitorReq {
    int64_t m_nReserved1 = 0;       // not read by the server
    int64_t m_nReserved2 = 0;       // not read by the server
    int64_t m_nSetId = 0;           // req_id: the history list holds only this set's runs when above 0
    int32_t m_nMode = 0;            // per operation (above)
    int32_t m_nErrorFilter = 0;     // 0 every entry, 1 those with errors, 2 those with errors or warnings
    char m_szAccountNum[33] = {};   // account_num filter when not empty; up to 10 characters
    char m_szBoxSnum[39] = {};      // qvbox_snum filter when not empty; up to 12 characters
    int64_t m_nFromTime = 0;        // history: runs that started after this time, when not 0
    int64_t m_nToTime = 0;          // history: runs that started at or before this time, when not 0
    std::string m_sSetTypes;        // backup set types as "(n,n,...)"; empty: every type
    static const ApiRecordLayout& Layout();
};
struct SelfHealingMonitorResp {
    int32_t m_nReserved = 0;        // the server sends 0
    static const ApiRecordLayout& Layout();
};
// One queue entry, one healing run or one backup set's summary of runs; the
// fields a kind does not fill are 0 or empty.  A request of operation 0
// carries the client and set ids, the user priority and the option bits.
struct SelfHealingMonitorList {
    int64_t m_nQueueState = 0;        // queue: the manager's run state, 3 running, 2 completed, else 0
    char m_szSetName[366] = {};       // qvset_name (backup_sets.set_name); up to 121 characters
    char m_szAccountNum[33] = {};     // account_num; up to 10 characters
    char m_szAccountName[153] = {};   // account_name (customer.company_name); up to 50 characters
    char m_szBoxSnum[39] = {};        // qvbox_snum; up to 12 characters
    int64_t m_nStartTime = 0;         // start_time; in the queue healing_start
    int64_t m_nHealingEnd = 0;        // healing_end (queue)
    int64_t m_nErrors = 0;            // errors
    int64_t m_nWarnings = 0;          // warnings
    int64_t m_nFixed = 0;             // fixed: files repaired
    int64_t m_nSetFiles = 0;          // backup_sets.files (queue)
    double m_dSetProtSize = 0;        // backup_sets.prot_size (queue)
    double m_dSetQvSize = 0;          // backup_sets.qv_size (queue)
    int64_t m_nCheckedFiles = 0;      // checked_files
    double m_dCheckedSize = 0;        // checked_size
    double m_dCheckedQvSize = 0;      // checked_qvsize
    std::string m_sSetPath;           // customer id, client id and backup set id, formatted
    int64_t m_nBoxId = 0;             // box_id
    int64_t m_nSetId = 0;             // req_id
    int64_t m_nOriginalPriority = 0;  // original_priority: the user priority (queue; operation 0 mode 0)
    int64_t m_nAccountId = 0;         // acc_id (customer.account_id)
    int64_t m_nPriority = 0;          // priority (queue)
    int64_t m_nLastEnd = 0;           // last_end: end of the last healing (queue)
    int64_t m_nEndTime = 0;           // end_time (history)
    int64_t m_nPlace = 0;             // queue: 0 running, -1 cannot start now, else 1, 2, ...; summary: runs
    char m_szDescription[768] = {};   // description; up to 255 characters
    int64_t m_nOptions = 0;           // options (queue; operation 0 other modes)
    int64_t m_nActivityId = 0;        // activity_id
    int32_t m_nSetType = 0;           // type (backup_sets.set_type)
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(SysAdmin_Request_Msg, SysAdminReq, SysAdminList, 236, 6);
QV_DECLARE_MESSAGE(SysAdmin_Response_Msg, SysAdminResp, SysAdminList, 236, 6);
QV_DECLARE_MESSAGE(SelfHealingMonitor_Request_Msg, SelfHealingMonitorReq, SelfHealingMonitorList, 628, 8);
QV_DECLARE_MESSAGE(SelfHealingMonitor_Response_Msg, SelfHealingMonitorResp, SelfHealingMonitorList, 628, 8);

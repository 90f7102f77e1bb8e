// Records of the server's administration by operators: the SNMP monitoring
// settings (SNMPConfig, tables snmp_config and snmp_dest), stopping an
// activity (StopActivity), the administrative state and commands
// (SysAdmin), the status list (SysStatus, whose row is the transport's
// SysStatusList), the SLA calendar (SystemCalendar, tables slahistory and
// sla_monitor_history), closing operator connections (Disconnect) and the
// mail utility (MapiUtility); and a leaf node's status (LeafStatus), which no
// message carries.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/transportrecords.h"

// ---- SNMPConfig (message 414, version 5) ----
// The settings to store, in the order of the answer's first nine fields.
struct SNMPConfigReq {
    int64_t m_nTimeInterval = 0;       // time_interval
    int64_t m_nMonitorFlag = 0;        // monitor_flag
    int64_t m_nHeartbeatInterval = 0;  // heartbeat_interval
    int64_t m_nMaxMemoryLoad = 0;      // maxmemoryload
    int64_t m_nMaxDiskLoad = 0;        // maxdiskload
    int64_t m_nField6 = 0;             // a further alert setting, stored unchanged
    int64_t m_nField7 = 0;             // a further alert setting, stored unchanged
    int64_t m_nField8 = 0;
    int64_t m_nField9 = 0;
    static const ApiRecordLayout& Layout();
};
struct SNMPConfigResp {
    int64_t m_nTimeInterval = 0;       // time_interval
    int64_t m_nMonitorFlag = 0;        // monitor_flag; bit 16 follows configuration id 40
    int64_t m_nHeartbeatInterval = 0;  // heartbeat_interval
    int64_t m_nMaxMemoryLoad = 0;      // maxmemoryload
    int64_t m_nMaxDiskLoad = 0;        // maxdiskload
    int64_t m_nField6 = 0;             // a further alert setting, as stored
    int64_t m_nField7 = 0;             // a further alert setting, as stored
    int64_t m_nField8 = 0;
    int64_t m_nField9 = 0;
    char m_szField10[51] = {};         // up to 16 characters
    int64_t m_nField11 = 0;            // 2 in the server's answers
    static const ApiRecordLayout& Layout();
};
// One trap destination (a row of snmp_dest).
struct SNMPConfigList {
    char m_szCommunity[63] = {};       // community; up to 20 characters
    char m_szDestination[99] = {};     // destination; up to 32 characters
    static const ApiRecordLayout& Layout();
};

// ---- StopActivity (message 276, version 1) ----
struct StopActivityReq {
    int64_t m_nActivityId = 0;         // an id that matches no running activity is ignored
    static const ApiRecordLayout& Layout();
};
struct StopActivityResp {
    static const ApiRecordLayout& Layout();
};
struct StopActivityList {
    static const ApiRecordLayout& Layout();
};

// ---- SysAdmin: the administrative state (operation 0) and commands (1) ----
struct SysAdminReq {
    std::string m_sMessage;            // shutdown message text (commands 7 and 8)
    int64_t m_nDelay = 0;              // shutdown delay in seconds (commands 7 and 8)
    int32_t m_nCommand = 0;            // 1, 2, 7, 8, 9, 14 or 15
    static const ApiRecordLayout& Layout();
};
struct SysAdminResp {
    int64_t m_nConfig40 = 0;           // the configuration value with id 40
    int64_t m_nStorageLocked = 0;      // 0 or 1
    int32_t m_nActivitiesEnabled = 0;  // 0 or 1
    int64_t m_nShuttingDown = 0;       // 0 or 1
    static const ApiRecordLayout& Layout();
};
struct SysAdminList {
    static const ApiRecordLayout& Layout();
};

// ---- SysStatus (message 16, version 4): rows are SysStatusList ----
struct SysStatusReq {
    int64_t m_nNodeId = 0;  // the node whose rows are wanted
    static const ApiRecordLayout& Layout();
};
struct SysStatusResp {
    static const ApiRecordLayout& Layout();
};

// ---- SystemCalendar (message 376, version 3): the SLA calendar (operation 0)
// or the monitoring client's outage samples (1).  A newest stored sample of
// kSystemCalendarNoSample counts as none. ----
constexpr int64_t kSystemCalendarNoSample = 0x4A4D4120;
struct SystemCalendarReq {
    int32_t m_nField1 = 0;
    int64_t m_nFromDate = 0;           // start of the period
    int64_t m_nToDate = 0;             // end of the period
    static const ApiRecordLayout& Layout();
};
struct SystemCalendarResp {
    static const ApiRecordLayout& Layout();
};
// One calendar entry.
struct SystemCalendarList {
    int64_t m_nFromDate = 0;           // from_date
    int64_t m_nToDate = 0;             // to_date
    int32_t m_nErrors = 0;             // ssp_errors
    int64_t m_nMinutes = 0;            // minutes
    int64_t m_nMinCredit = 0;          // min_credit
    int32_t m_nReboot = 0;             // reboot
    char m_szClient[153] = {};         // client; up to 50 characters, empty in the client protocol
    static const ApiRecordLayout& Layout();
};

// ---- Disconnect: an operator closes other operators' connections ----
struct DisconnectReq {
    static const ApiRecordLayout& Layout();
};
struct DisconnectResp {
    static const ApiRecordLayout& Layout();
};
// One connection to close.
struct DisconnectList {
    int64_t m_nConnectionId = 0;       // id of an operator connection
    static const ApiRecordLayout& Layout();
};

// ---- MapiUtility: operations 0 to 3 are answered with empty records ----
struct MapiUtilityReq {
    char m_szField1[64] = {};          // up to 20 characters
    char m_szField2[771] = {};         // up to 256 characters
    int64_t m_nField3 = 0;
    std::string m_sField4;
    static const ApiRecordLayout& Layout();
};
struct MapiUtilityResp {
    int64_t m_nField1 = 0;
    static const ApiRecordLayout& Layout();
};
struct MapiUtilityList {
    char m_szField1[771] = {};         // up to 256 characters
    int32_t m_nField2 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- LeafStatus: records in no message ----
struct LeafStatusReq {
    static const ApiRecordLayout& Layout();
};
struct LeafStatusResp {
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int32_t m_nField3 = 0;
    static const ApiRecordLayout& Layout();
};
struct LeafStatusList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(SNMPConfig_Request_Msg, SNMPConfigReq, SNMPConfigList, 414, 5);
QV_DECLARE_MESSAGE(SNMPConfig_Response_Msg, SNMPConfigResp, SNMPConfigList, 414, 5);
QV_DECLARE_MESSAGE(StopActivity_Request_Msg, StopActivityReq, StopActivityList, 276, 1);
QV_DECLARE_MESSAGE(StopActivity_Response_Msg, StopActivityResp, StopActivityList, 276, 1);
QV_DECLARE_MESSAGE(SysStatus_Request_Msg, SysStatusReq, SysStatusList, 16, 4);
QV_DECLARE_MESSAGE(SysStatus_Response_Msg, SysStatusResp, SysStatusList, 16, 4);

QV_DECLARE_MESSAGE(SystemCalendar_Request_Msg, SystemCalendarReq, SystemCalendarList, 376, 3);
QV_DECLARE_MESSAGE(SystemCalendar_Response_Msg, SystemCalendarResp, SystemCalendarList, 376, 3);

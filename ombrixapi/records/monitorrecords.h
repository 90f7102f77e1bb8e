// Records of activity monitoring: the status lines an activity publishes
// (one SysMonitorLogList each), which operators watching the activity
// receive, and which a leaf node of a cluster forwards to its director in
// batches.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Status kinds of a monitor record (its first field).
enum : int32_t {
    kMonitorKindStatus = 0,
    kMonitorKindProgress = 1,
    kMonitorKindFinal = 2,
    kMonitorKindTitle = 3,
    kMonitorKindDetail = 4,
};

// ---- SysMonitorLog: status lines of running activities ----
// The request asks for the lines of one activity (an operator) or carries a
// batch of lines (a leaf node to its director, in the items).
struct SysMonitorLogReq {
    int64_t m_nActivityId = 0;  // travels as its low 32 bits
    int32_t m_nFinalOnly = 0;   // non-zero: only the final line is wanted
    static const ApiRecordLayout& Layout();
};
struct SysMonitorLogResp {
    static const ApiRecordLayout& Layout();
};
// One status line of an activity.  The 64-bit integers travel as their low
// 32 bits.
struct SysMonitorLogList {
    int32_t m_nKind = 0;        // kMonitorKind...
    int32_t m_nMark = 0;        // 100 on the copies queued to the event thread
    int64_t m_tTime = 0;        // when the line was recorded (seconds since 1970)
    int64_t m_nElapsed = 0;     // seconds since the activity's start
    int64_t m_nActivityId = 0;  // set when a leaf node forwards the line
    std::string m_sText;        // the status line
    // Figures of the derived activities.
    double m_dCounter1 = 0, m_dCounter2 = 0, m_dCounter3 = 0, m_dCounter4 = 0, m_dCounter5 = 0, m_dCounter6 = 0;
    int64_t m_nValue1 = 0, m_nValue2 = 0, m_nValue3 = 0, m_nValue4 = 0, m_nValue5 = 0;
    int64_t m_nErrors = 0;
    int64_t m_nWarnings = 0;
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(SysMonitorLog_Request_Msg, SysMonitorLogReq, SysMonitorLogList, 4640, 2);
QV_DECLARE_MESSAGE(SysMonitorLog_Response_Msg, SysMonitorLogResp, SysMonitorLogList, 4640, 2);

// The operator protocol's server OS log message, OSLog (5514, version 1): a
// request/response pair over the message template that the server knows on
// the wire and does no work for.  Its one operation, 0, carries the
// request's header for the answer's items; the handler answers every
// request "QVERR_INVALID_OPERATION" without a body.  Any other operation is
// refused before a handler sees it.  The records are built whole so that a
// request is read to its end; nothing in the system gives their numbers and
// text a meaning.
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended.  Every field of a new record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// 12 bytes on the wire.
struct OSLogReq {
    int64_t m_lParam1 = 0;
    int64_t m_lParam2 = 0;
    int64_t m_lParam3 = 0;
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct OSLogResp {
    static const ApiRecordLayout& Layout();
};
// One item of either direction; 20 bytes and the text on the wire.
struct OSLogList {
    int64_t m_lValue1 = 0;
    int64_t m_lValue2 = 0;
    int64_t m_lValue3 = 0;
    int64_t m_lValue4 = 0;
    int64_t m_lValue5 = 0;
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(OSLog_Request_Msg, OSLogReq, OSLogList, 5514, 1);
QV_DECLARE_MESSAGE(OSLog_Response_Msg, OSLogResp, OSLogList, 5514, 1);

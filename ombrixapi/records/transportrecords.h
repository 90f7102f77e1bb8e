// Records and messages that the transport itself sends: keep-alives,
// notifications, the locate answer, the connection status list and the
// message-status query.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- keep-alive (message 10, version 1) ----
struct KeepAliveReq {
    static const ApiRecordLayout& Layout();
};
struct KeepAliveResp {
    static const ApiRecordLayout& Layout();
};
struct KeepAliveList {
    static const ApiRecordLayout& Layout();
};

// ---- keep-alive of special connections (message 4236, version 1) ----
// The probe of the cluster's links.  The answer carries nothing but its
// arrival: both its fields are 0.
struct SpecialKeepAliveReq {
    int32_t m_nReserved = 0;  // always 0
    int32_t m_nProbe = 0;     // 0 for the first probe of a silence, one more for each repeated one
    static const ApiRecordLayout& Layout();
};
struct SpecialKeepAliveResp {
    int32_t m_nReserved = 0;  // always 0
    int32_t m_nProbe = 0;     // always 0
    static const ApiRecordLayout& Layout();
};
struct SpecialKeepAliveList {
    static const ApiRecordLayout& Layout();
};

// ---- notification (message 18, version 4) ----
struct NotifyMsgReq {
    int32_t m_nType = 0;
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
struct NotifyMsgResp {
    static const ApiRecordLayout& Layout();
};
struct NotifyMsgList {
    static const ApiRecordLayout& Layout();
};

// ---- one connection of the system status list ----
struct SysStatusList {
    int32_t m_nKind = 0;             // the listener's status kind
    int32_t m_nQueuedSends = 0;      // frames waiting to be sent
    int32_t m_nWaitingRequests = 0;  // requests waiting for a response
    int64_t m_nConnectedSince = 0;   // seconds since the epoch
    std::string m_sText;
    char m_szUser[93] = {};          // carries up to 30 characters
    int64_t m_nConnectionId = 0;
    static const ApiRecordLayout& Layout();
};

// ---- locate (message 4, version 6) ----
struct LocateReq {
    static const ApiRecordLayout& Layout();
};
struct LocateResp {
    int32_t m_nReserved = 0;
    char m_szHostName[99] = {};      // carries up to 32 characters
    char m_szServiceName[99] = {};   // carries up to 32 characters
    int32_t m_nShortNameLength = 0;
    char m_ShortName[3] = {};
    int64_t m_nReserved2 = 0;
    static const ApiRecordLayout& Layout();
};
struct LocateList {
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};

// ---- message status query (message 5562, version 1) ----
struct MessageStatusReq {
    int32_t m_nMessageId = 0;
    int32_t m_nVersion = 0;
    static const ApiRecordLayout& Layout();
};
struct MessageStatusResp {
    int32_t m_nKnown = 0;  // 1 when the server can build the message as a request
    static const ApiRecordLayout& Layout();
};
struct MessageStatusList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(KeepAlive_Request_Msg, KeepAliveReq, KeepAliveList, 10, 1);
QV_DECLARE_MESSAGE(KeepAlive_Response_Msg, KeepAliveResp, KeepAliveList, 10, 1);
QV_DECLARE_MESSAGE(SpecialKeepAlive_Request_Msg, SpecialKeepAliveReq, SpecialKeepAliveList, 4236, 1);
QV_DECLARE_MESSAGE(SpecialKeepAlive_Response_Msg, SpecialKeepAliveResp, SpecialKeepAliveList, 4236, 1);
QV_DECLARE_MESSAGE(NotifyMsg_Request_Msg, NotifyMsgReq, NotifyMsgList, 18, 4);
QV_DECLARE_MESSAGE(NotifyMsg_Response_Msg, NotifyMsgResp, NotifyMsgList, 18, 4);
QV_DECLARE_MESSAGE(Locate_Request_Msg, LocateReq, LocateList, 4, 6);
QV_DECLARE_MESSAGE(MessageStatus_Request_Msg, MessageStatusReq, MessageStatusList, 5562, 1);
QV_DECLARE_MESSAGE(MessageStatus_Response_Msg, MessageStatusResp, MessageStatusList, 5562, 1);

// The locate answer also remembers when it was last refreshed.
class Locate_Response_Msg : public Api_RecordMessage {
    QV_MESSAGE_CLASS_BODY(Locate_Response_Msg, LocateResp, LocateList, 4, 6);

public:
    // Also copies the refresh time into a locate answer (and so into clones).
    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override;

    int64_t m_nLastRefresh = 0;  // seconds since the epoch
};

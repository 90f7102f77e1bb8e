// Records and messages that the transport itself sends: keep-alives,
// notifications, the locate answer, the connection status list and the
// message-status query.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- keep-alive (message 10, version 1) ----
struct KeepAliveReq : ApiRecord<KeepAliveReq> {
    static constexpr auto Fields() { return FieldList(); }
};
struct KeepAliveResp : ApiRecord<KeepAliveResp> {
    static constexpr auto Fields() { return FieldList(); }
};
struct KeepAliveList : ApiRecord<KeepAliveList> {
    static constexpr auto Fields() { return FieldList(); }
};

// ---- keep-alive of special connections (message 4236, version 1) ----
struct SpecialKeepAliveReq : ApiRecord<SpecialKeepAliveReq> {
    int32_t m_nValue = 0;       // always 0
    int32_t m_nRetryCount = 0;  // the watchdog's retry count
    static constexpr auto Fields() {
        return FieldList(Int32(&SpecialKeepAliveReq::m_nValue), Int32(&SpecialKeepAliveReq::m_nRetryCount));
    }
};
struct SpecialKeepAliveResp : ApiRecord<SpecialKeepAliveResp> {
    static constexpr auto Fields() { return FieldList(); }
};
struct SpecialKeepAliveList : ApiRecord<SpecialKeepAliveList> {
    static constexpr auto Fields() { return FieldList(); }
};

// ---- notification (message 18, version 4) ----
struct NotifyMsgReq : ApiRecord<NotifyMsgReq> {
    int32_t m_nType = 0;
    std::string m_sText;
    static constexpr auto Fields() { return FieldList(Int32(&NotifyMsgReq::m_nType), WString(&NotifyMsgReq::m_sText)); }
};
struct NotifyMsgResp : ApiRecord<NotifyMsgResp> {
    static constexpr auto Fields() { return FieldList(); }
};
struct NotifyMsgList : ApiRecord<NotifyMsgList> {
    static constexpr auto Fields() { return FieldList(); }
};

// ---- one connection of the system status list ----
struct SysStatusList : ApiRecord<SysStatusList> {
    int32_t m_nKind = 0;             // the listener's status kind
    int32_t m_nQueuedSends = 0;      // frames waiting to be sent
    int32_t m_nWaitingRequests = 0;  // requests waiting for a response
    int64_t m_nConnectedSince = 0;   // seconds since the epoch
    std::string m_sText;
    char m_szUser[282] = {};         // carries up to 93 characters
    int64_t m_nConnectionId = 0;
    static constexpr auto Fields() {
        return FieldList(Int32(&SysStatusList::m_nKind), Int32(&SysStatusList::m_nQueuedSends),
                         Int32(&SysStatusList::m_nWaitingRequests), Int32(&SysStatusList::m_nConnectedSince),
                         WString(&SysStatusList::m_sText), WChar(&SysStatusList::m_szUser),
                         Int32(&SysStatusList::m_nConnectionId));
    }
};

// ---- locate (message 4, version 6) ----
struct LocateReq : ApiRecord<LocateReq> {
    static constexpr auto Fields() { return FieldList(); }
};
struct LocateResp : ApiRecord<LocateResp> {
    int32_t m_nReserved = 0;
    char m_szHostName[99] = {};      // carries up to 32 characters
    char m_szServiceName[99] = {};   // carries up to 32 characters
    int32_t m_nShortNameLength = 0;
    char m_ShortName[3] = {};
    int64_t m_nReserved2 = 0;
    static constexpr auto Fields() {
        return FieldList(Int32(&LocateResp::m_nReserved), WChar(&LocateResp::m_szHostName),
                         WChar(&LocateResp::m_szServiceName),
                         CountedBytes(&LocateResp::m_nShortNameLength, &LocateResp::m_ShortName),
                         Int32(&LocateResp::m_nReserved2));
    }
};
struct LocateList : ApiRecord<LocateList> {
    std::string m_sText;
    static constexpr auto Fields() { return FieldList(WString(&LocateList::m_sText)); }
};

// ---- message status query (message 5562, version 1) ----
struct MessageStatusReq : ApiRecord<MessageStatusReq> {
    int32_t m_nMessageId = 0;
    int32_t m_nVersion = 0;
    static constexpr auto Fields() {
        return FieldList(Int32(&MessageStatusReq::m_nMessageId), Int32(&MessageStatusReq::m_nVersion));
    }
};
struct MessageStatusResp : ApiRecord<MessageStatusResp> {
    int32_t m_nKnown = 0;  // 1 when the server can build the message as a request
    static constexpr auto Fields() { return FieldList(Int32(&MessageStatusResp::m_nKnown)); }
};
struct MessageStatusList : ApiRecord<MessageStatusList> {
    static constexpr auto Fields() { return FieldList(); }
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
class Locate_Response_Msg : public Api_Structure<LocateResp, LocateList> {
public:
    static constexpr int MESSAGE_ID = 4;
    static constexpr int MESSAGE_VERSION = 6;
    Locate_Response_Msg() : Api_Structure<LocateResp, LocateList>(MESSAGE_ID, MESSAGE_VERSION) {}
    ~Locate_Response_Msg() override = default;

    Abstract_Api_Structure* Clone() const override {
        auto* pClone = new Locate_Response_Msg();
        pClone->m_nMessageId = m_nMessageId;
        pClone->m_nVersion = m_nVersion;
        CopyValues(pClone);
        return pClone;
    }
    Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const override {
        Api_Structure<LocateResp, LocateList>::CopyValues(pTarget);
        if (auto* p = dynamic_cast<Locate_Response_Msg*>(pTarget); p != nullptr && p != this)
            p->m_nLastRefresh = m_nLastRefresh;
        return pTarget;
    }

    int64_t m_nLastRefresh = 0;  // seconds since the epoch
};

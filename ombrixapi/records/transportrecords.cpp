// Layouts of the transport's records and its message classes.
#include "ombrixapi/records/transportrecords.h"

// Binds the transport's own records to their wire fields and defines their message classes. The
// locate answer is the exception among them: its class holds a value beside its records, so it
// brings its own copy method.
QV_RECORD_FIELDS(KeepAliveReq);
QV_RECORD_FIELDS(KeepAliveResp);
QV_RECORD_FIELDS(KeepAliveList);
QV_RECORD_FIELDS(SpecialKeepAliveReq, QV_INT32(m_nReserved), QV_INT32(m_nProbe));
QV_RECORD_FIELDS(SpecialKeepAliveResp, QV_INT32(m_nReserved), QV_INT32(m_nProbe));
QV_RECORD_FIELDS(SpecialKeepAliveList);
QV_RECORD_FIELDS(NotifyMsgReq, QV_INT32(m_nType), QV_WSTRING(m_sText));
QV_RECORD_FIELDS(NotifyMsgResp);
QV_RECORD_FIELDS(NotifyMsgList);
// This item record has a layout but no message class here. The user name's 93-byte buffer has room
// for 30 characters of three bytes each and a terminator.
QV_RECORD_FIELDS(SysStatusList, QV_INT32(m_nKind), QV_INT32(m_nQueuedSends), QV_INT32(m_nWaitingRequests),
                 QV_INT32(m_nConnectedSince), QV_WSTRING(m_sText), QV_WCHAR(m_szUser), QV_INT32(m_nConnectionId));
QV_RECORD_FIELDS(LocateReq);
QV_RECORD_FIELDS(LocateResp, QV_INT32(m_nReserved), QV_WCHAR(m_szHostName), QV_WCHAR(m_szServiceName),
                 QV_COUNTED_BYTES(m_nShortNameLength, m_ShortName), QV_INT32(m_nReserved2));
QV_RECORD_FIELDS(LocateList, QV_WSTRING(m_sText));
QV_RECORD_FIELDS(MessageStatusReq, QV_INT32(m_nMessageId), QV_INT32(m_nVersion));
QV_RECORD_FIELDS(MessageStatusResp, QV_INT32(m_nKnown));
QV_RECORD_FIELDS(MessageStatusList);

QV_DEFINE_MESSAGE(KeepAlive_Request_Msg);
QV_DEFINE_MESSAGE(KeepAlive_Response_Msg);
QV_DEFINE_MESSAGE(SpecialKeepAlive_Request_Msg);
QV_DEFINE_MESSAGE(SpecialKeepAlive_Response_Msg);
QV_DEFINE_MESSAGE(NotifyMsg_Request_Msg);
QV_DEFINE_MESSAGE(NotifyMsg_Response_Msg);
QV_DEFINE_MESSAGE(Locate_Request_Msg);
QV_DEFINE_MESSAGE(MessageStatus_Request_Msg);
QV_DEFINE_MESSAGE(MessageStatus_Response_Msg);

QV_DEFINE_MESSAGE(Locate_Response_Msg);

// The refresh time is a member of the message and not of LocateResp or LocateList, so no layout
// here lists it and it has to be copied by hand.
Abstract_Api_Structure* Locate_Response_Msg::CopyValues(Abstract_Api_Structure* pTarget) const {
    Api_RecordMessage::CopyValues(pTarget);
    // The cast gives null for a target of another message class, which then gets only what the
    // base copied; copying onto itself is skipped too.
    if (auto* p = dynamic_cast<Locate_Response_Msg*>(pTarget); p != nullptr && p != this)
        p->m_nLastRefresh = m_nLastRefresh;
    return pTarget;
}

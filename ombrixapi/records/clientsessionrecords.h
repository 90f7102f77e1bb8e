// Records of the client-protocol messages around a client's session: its
// version check before an upgrade decision (QvCheckVer), the information
// attributes it reports (QvClientInfo, table qvclientinfo), the list of
// removable media kinds (QvMedia, table cdspecs) and the flow control of
// file requests (FileQueue, also on the group protocol).
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- QvCheckVer (message 372, version 5) ----
struct QvCheckVerReq {
    char m_szVersion[11] = {};      // four dot-separated numbers, maybe with type letters; up to 10 bytes
    static const ApiRecordLayout& Layout();
};
struct QvCheckVerResp {
    char m_szAnswer[256] = {};      // "OK", "HIGH", "NOSILENT", ... or empty; up to 255 bytes
    static const ApiRecordLayout& Layout();
};
// Neither read nor sent by the server.
struct QvCheckVerList {
    int32_t m_nField1Length = 0;
    char m_Field1[32800] = {};      // bytes<32800>
    static const ApiRecordLayout& Layout();
};

// ---- QvClientInfo (message 468, version 4) ----
// Operation 0 reports the client node's whole set of attributes.
struct QvClientInfoReq {
    char m_szBoxSnum[39] = {};      // qvbox_snum; up to 12 characters
    static const ApiRecordLayout& Layout();
};
struct QvClientInfoResp {
    static const ApiRecordLayout& Layout();
};
// One attribute.
struct QvClientInfoList {
    int64_t m_nField1 = 0;
    char m_szAttrName[153] = {};    // attrname; up to 50 characters
    char m_szAttrValue[768] = {};   // attrvalue; up to 255 characters
    int64_t m_nAttrId = 0;          // attr_id
    static const ApiRecordLayout& Layout();
};

// ---- QvMedia: the removable media kinds ----
struct QvMediaReq {
    int32_t m_nField1 = 0;
    static const ApiRecordLayout& Layout();
};
struct QvMediaResp {
    static const ApiRecordLayout& Layout();
};
// One medium.
struct QvMediaList {
    char m_szMedia[48] = {};        // media; up to 15 characters
    int32_t m_nType = 0;            // type
    static const ApiRecordLayout& Layout();
};

// ---- FileQueue (message 330, version 1): client and group protocols ----
// In both directions 0 tells that the sender's queue is full and further
// file requests are to be held; any other value that they may go on.
struct FileQueueReq {
    int64_t m_nFileQueue = 0;
    static const ApiRecordLayout& Layout();
};
struct FileQueueResp {
    static const ApiRecordLayout& Layout();
};
struct FileQueueList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(QvCheckVer_Request_Msg, QvCheckVerReq, QvCheckVerList, 372, 5);
QV_DECLARE_MESSAGE(QvCheckVer_Response_Msg, QvCheckVerResp, QvCheckVerList, 372, 5);
QV_DECLARE_MESSAGE(QvClientInfo_Request_Msg, QvClientInfoReq, QvClientInfoList, 468, 4);
QV_DECLARE_MESSAGE(QvClientInfo_Response_Msg, QvClientInfoResp, QvClientInfoList, 468, 4);
QV_DECLARE_MESSAGE(FileQueue_Request_Msg, FileQueueReq, FileQueueList, 330, 1);
QV_DECLARE_MESSAGE(FileQueue_Response_Msg, FileQueueResp, FileQueueList, 330, 1);

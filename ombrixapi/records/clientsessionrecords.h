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
// The client's version check; operation 0: request header, response header
// and items (the server sends none).
struct QvCheckVerReq {
    // Four decimal numbers separated by points, perhaps followed by the
    // client's letter; up to 10 bytes, sent without the NUL.
    char m_szClientVersion[11] = {};
    static const ApiRecordLayout& Layout();
};
struct QvCheckVerResp {
    // "OK", "HIGH", "NOSILENT", "NOSILENT_SP", "NOSILENT_HF", or empty when
    // the check made no decision; up to 255 bytes, sent without the NUL.
    char m_szUpgradeVerdict[256] = {};
    static const ApiRecordLayout& Layout();
};
struct QvCheckVerList {
    int32_t m_nDataBlockLength = 0;
    char m_DataBlock[32800] = {};   // up to 32800 bytes
    static const ApiRecordLayout& Layout();
};

// ---- QvClientInfo (message 468, version 4) ----
// Operation 0 reports the client node's whole set of attributes (request
// header and items, no response part); operation 1 (request header,
// response items) is refused.
struct QvClientInfoReq {
    char m_szClientNumber[39] = {};   // qvbox_snum; up to 12 characters
    static const ApiRecordLayout& Layout();
};
struct QvClientInfoResp {
    static const ApiRecordLayout& Layout();
};
// One attribute.
struct QvClientInfoList {
    int64_t m_nAuxLong = 0;           // not read; 0 in items the server makes
    char m_szAttrName[153] = {};      // attrname; up to 50 characters
    char m_szAttrValue[768] = {};     // attrvalue; up to 255 characters
    int64_t m_nAttrId = 0;            // attr_id: the key within one client node
    static const ApiRecordLayout& Layout();
};

// ---- QvMedia (message 354, version 3): the removable media kinds ----
// Operation 0 lists every row of cdspecs, one item each.
struct QvMediaReq {
    int32_t m_nField1 = 0;          // not read by the server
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
QV_DECLARE_MESSAGE(QvMedia_Request_Msg, QvMediaReq, QvMediaList, 354, 3);
QV_DECLARE_MESSAGE(QvMedia_Response_Msg, QvMediaResp, QvMediaList, 354, 3);
QV_DECLARE_MESSAGE(FileQueue_Request_Msg, FileQueueReq, FileQueueList, 330, 1);
QV_DECLARE_MESSAGE(FileQueue_Response_Msg, FileQueueResp, FileQueueList, 330, 1);

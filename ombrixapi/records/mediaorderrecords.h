// Records of restores and backup sets ordered on removable media: the
// client's restore requests (table cdrequests), the media kinds with their
// capacities and prices (table cdspecs), an operator's order, and the timing
// rows of the orders (tables process_time and portable_noscale).  Messages
// without an id and version here come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- CDRstRequest (message 334, version 9): a client's media orders ----
// Operations: 0 cancel the order m_nId, 1 list the orders (of set m_nId when
// above 0), 2 change the order's person, mailing address and telephone; only
// ever the logged-in client's orders.
struct CDRstRequestReq {
    int64_t m_nId = 0;            // changing or cancelling: the request id; listing: a set id (above 0 restricts)
    char m_szField2[63] = {};     // up to 20 characters
    char m_szMailing[246] = {};   // mailing address to store; up to 81 characters
    char m_szPerson[96] = {};     // contact person to store; up to 31 characters
    char m_szTelephone[63] = {};  // up to 20 characters
    int64_t m_nField6 = 0;
    static const ApiRecordLayout& Layout();
};
struct CDRstRequestResp {
    static const ApiRecordLayout& Layout();
};
// One request of the calling client; every field is a column of cdrequests.
struct CDRstRequestList {
    int64_t m_nId = 0;
    char m_szUserName[63] = {};      // username; up to 20 characters
    int64_t m_nAccountID = 0;        // accountid
    char m_szAccountNum[33] = {};    // accountnum; up to 10 characters
    int64_t m_nBoxId = 0;            // boxid
    char m_szBoxNumber[39] = {};     // client serial number (qvboxnumber); up to 12 characters
    int64_t m_nSetId = 0;            // setid
    int32_t m_nSetType = 0;          // settype
    std::string m_sSetName;          // bsetname
    char m_szReceivedTime[63] = {};  // receivedtime as text; up to 20 characters
    char m_szProduceTime[63] = {};   // producetime as text; up to 20 characters
    int32_t m_nState = 0;
    double m_dPrice = 0;
    int32_t m_nDiskNums = 0;         // disknums
    char m_szMedia[48] = {};         // up to 15 characters
    int64_t m_nOptions = 0;
    char m_szMailing[246] = {};      // up to 81 characters
    char m_szTelephone[63] = {};     // up to 20 characters
    char m_szPerson[96] = {};        // up to 31 characters
    int64_t m_nNumFiles = 0;         // numfiles
    double m_dFileBytes = 0;         // fbytes
    double m_dVBytes = 0;            // vbytes
    int64_t m_nFailedFiles = 0;      // failedfiles
    static const ApiRecordLayout& Layout();
};

// ---- CdSpecs: the kinds of removable media (table cdspecs) ----
struct CdSpecsReq {
    char m_szMedia[48] = {};  // when not empty only that kind; up to 15 characters
    static const ApiRecordLayout& Layout();
};
struct CdSpecsResp {
    static const ApiRecordLayout& Layout();
};
// One media kind; every field is a column of cdspecs.
struct CdSpecsList {
    char m_szMedia[48] = {};          // media; up to 15 characters
    int32_t m_nType = 0;
    double m_dCapacity = 0;
    int64_t m_nGuardSize = 0;         // guardsize
    int64_t m_nFixedOverhead = 0;     // fixedoh
    int64_t m_nFileFixedOverhead = 0; // filefixedoh
    int64_t m_nFileVarOverhead = 0;   // filevaroh
    int64_t m_nBlockSize = 0;         // blocksize
    double m_dUnitPrice = 0;          // unitprice
    double m_dFixedPrice = 0;         // fixedprice
    static const ApiRecordLayout& Layout();
};

// ---- OperatorCD: an operator orders a backup set on removable media (the
// message: operator/mediabackupreportmessages.h) ----
struct OperatorCDReq {
    int64_t m_nAccountID = 0;
    int64_t m_nBoxId = 0;         // client id
    int64_t m_nSetId = 0;         // backup set id
    char m_szMedia[48] = {};      // medium name (cdspecs.media); up to 15 characters
    int64_t m_nOptions = 0;       // stored with the order
    char m_szMailing[246] = {};   // mailing address; up to 81 characters
    char m_szPerson[96] = {};     // contact person; up to 31 characters
    char m_szTelephone[63] = {};  // up to 20 characters
    std::string m_sField9;        // not read by the server
    static const ApiRecordLayout& Layout();
};
struct OperatorCDResp {
    static const ApiRecordLayout& Layout();
};
struct OperatorCDList {
    static const ApiRecordLayout& Layout();
};

// ---- ProcessTime (message 374, version 2): timing rows of media restores and
// unscaled media orders.  Operations: 0 create, 1 delete, 2 update, 3 list. ----
struct ProcessTimeReq {
    int64_t m_nBoxId = 0;  // not read: the row's client is always the session's
    int64_t m_nId = 0;     // row id to delete, or (portable) to mark as sent
    int32_t m_nTable = 0;  // 0: process_time; otherwise portable_noscale (delete, update, list)
    static const ApiRecordLayout& Layout();
};
struct ProcessTimeResp {
    static const ApiRecordLayout& Layout();
};
// One row; 28 bytes on the wire.
struct ProcessTimeList {
    int64_t m_nRequestTime = 0;  // request_time
    int64_t m_nTime1 = 0;        // first step
    int64_t m_nTime2 = 0;        // second step
    int64_t m_nTime3 = 0;        // third step; portable_noscale: the dump time
    int64_t m_nReceiveTime = 0;  // receive_time; portable_noscale: the send time
    int64_t m_nId = 0;           // row id
    int32_t m_nStatus = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(CDRstRequest_Request_Msg, CDRstRequestReq, CDRstRequestList, 334, 9);
QV_DECLARE_MESSAGE(CDRstRequest_Response_Msg, CDRstRequestResp, CDRstRequestList, 334, 9);

QV_DECLARE_MESSAGE(ProcessTime_Request_Msg, ProcessTimeReq, ProcessTimeList, 374, 2);
QV_DECLARE_MESSAGE(ProcessTime_Response_Msg, ProcessTimeResp, ProcessTimeList, 374, 2);

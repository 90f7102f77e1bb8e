// Messages of the archiving link that set a link up and serve the operator:
// ZekLogin (4150/2), ZekCheckVer (4260/1), ZekListUnregSystems (4146/2),
// ZekCertificate (4082/3), the client lists ZekUpdateClientStatus (5480/2)
// and ZekUpdateClientStatus_v2 (5744/1), and the two notices the archiving
// server sends unasked, ZekJobDataQueue (4324/2) and ZekJobTerminated
// (4328/1).  Which parts travel for each operation is the protocol's table
// (zekprotocol.h); the records below are the bodies, fields in wire order.
//
// Field forms: an int64_t member travels as the XDR int32 of its low 32 bits
// and is read back sign-extended; a char[B] text as UTF-16 with at most
// B / 3 - 1 units; a counted byte block as an int32 length and the bytes,
// a reader keeping at most the buffer's size.
//
// Cookies identify this server at the archiving server: the records that
// hold one clear it when destroyed and are never logged.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ZekLogin: the first request on a new link ----

// Operation codes of ZekLogin.
constexpr int kZekLoginOpRegistration = 0;  // the registration's own login
constexpr int kZekLoginOpPooled = 1;        // a link for the shared pool
constexpr int kZekLoginOpDedicated = 2;     // a link for one caller alone

// 8 bytes and the cookie's length rounded up to 4 (24 for 16 bytes).
struct ZekLoginReq {
    ZekLoginReq() = default;
    ZekLoginReq(const ZekLoginReq&) = default;
    ZekLoginReq& operator=(const ZekLoginReq&) = default;
    ~ZekLoginReq();  // clears the cookie

    int64_t m_lSystemId = 0;  // this server's system number at the archiving server
    int32_t m_nCookieLen = 0;
    char m_abCookie[256] = {};  // the registration cookie; this server sends 16 bytes
    static const ApiRecordLayout& Layout();
};
struct ZekLoginResp {
    static const ApiRecordLayout& Layout();
};
struct ZekLoginList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekCheckVer: the version exchange right after the login ----

// Request: this server's version; response: the archiving server's.  16
// bytes each.
struct ZekCheckVerReq {
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nRelease = 0;
    int32_t m_nBuild = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekCheckVerResp {
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nRelease = 0;
    int32_t m_nBuild = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekCheckVerList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekListUnregSystems: the registrations the archiving server holds ----

// Items in both directions, no header either way.
struct ZekListUnregSystemsReq {
    static const ApiRecordLayout& Layout();
};
struct ZekListUnregSystemsResp {
    static const ApiRecordLayout& Layout();
};
// One registration: this server sends system 0, an empty name and a known
// cookie; of the answer it reads the first item's cookie.
struct ZekListUnregSystemsList {
    ZekListUnregSystemsList() = default;
    ZekListUnregSystemsList(const ZekListUnregSystemsList&) = default;
    ZekListUnregSystemsList& operator=(const ZekListUnregSystemsList&) = default;
    ~ZekListUnregSystemsList();  // clears the cookie

    int64_t m_lSystemId = 0;
    std::string m_sSystemName;
    int32_t m_nCookieLen = 0;
    char m_abCookie[256] = {};
    static const ApiRecordLayout& Layout();
};

// ---- ZekCertificate: destruction certificates of one client ----

// Operations 0, 1 and 2 (the operator's request chooses).  The question
// travels as the request header, the certificates as the response's items.
struct ZekCertificateReq {
    char m_szAccountNum[33] = {};  // at most 10 characters each way
    char m_szClientNum[39] = {};   // at most 12 characters each way
    int64_t m_lReserved = 0;       // always 0 from this server
    int64_t m_lFromTime = 0;       // seconds since 1970
    int64_t m_lToTime = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekCertificateResp {
    static const ApiRecordLayout& Layout();
};
// One destruction certificate, 26 fields; the operator's ZekReportList has
// the same fields in the same order.
struct ZekCertificateList {
    int64_t m_lPackageNum = 0;
    int64_t m_lDestructionTime = 0;
    int64_t m_lDestructionType = 0;  // 0 simple, 1 random, 2 random inverse; +100 selectively
    int64_t m_lSpare = 0;
    int64_t m_lFileCount = 0;
    double m_dProtectedSize = 0;
    double m_dStoredSize = 0;
    int64_t m_lCreationTime = 0;
    std::string m_sRequestBy;
    std::string m_sRequestPhone;
    std::string m_sRequestReason;
    std::string m_sArchiverName;
    std::string m_sAccountNum;
    std::string m_sClientNum;
    std::string m_sSetName;
    std::string m_sRequestedByUser;
    std::string m_sSystemName;
    std::string m_sConfirmedBy;
    int64_t m_lClosingTime = 0;  // 0 or less: the package is not closed
    int64_t m_lRequestType = 0;
    std::string m_sRetentionRule;
    std::string m_sTaskName;
    std::string m_sScheduleName;
    int64_t m_lConfirmationType = 0;
    std::string m_sAutoConfirmRule;
    std::string m_sOrigin;
    static const ApiRecordLayout& Layout();
};

// ---- ZekUpdateClientStatus(_v2): this server's clients ----

// Operation 0: every client; 1: one client.  Only the request's items
// travel; the answer is its error alone.
constexpr int kZekClientStatusOpAll = 0;
constexpr int kZekClientStatusOpOne = 1;

struct ZekUpdateClientStatusReq {
    static const ApiRecordLayout& Layout();
};
struct ZekUpdateClientStatusResp {
    static const ApiRecordLayout& Layout();
};
// One qvbox row; the serial number travels as at most 12 characters.
struct ZekUpdateClientStatusList {
    int64_t m_lBoxId = 0;
    char m_szSnum[40] = {};
    int64_t m_lType = 0;
    std::string m_sDescription;
    int64_t m_lFlags = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekUpdateClientStatus_v2Req {
    static const ApiRecordLayout& Layout();
};
struct ZekUpdateClientStatus_v2Resp {
    static const ApiRecordLayout& Layout();
};
// One qvbox row with its customer's account number; the serial number last
// and whole.
struct ZekUpdateClientStatus_v2List {
    int64_t m_lBoxId = 0;
    int64_t m_lType = 0;
    std::string m_sDescription;
    int64_t m_lFlags = 0;
    std::string m_sAccountNum;
    std::string m_sSnum;
    static const ApiRecordLayout& Layout();
};

// ---- notices of the archiving server (operation 0, never answered) ----

struct ZekJobDataQueueReq {
    int64_t m_lQueueReady = 0;  // 1: file data may flow; any other value: hold it back
    static const ApiRecordLayout& Layout();
};
struct ZekJobDataQueueResp {
    static const ApiRecordLayout& Layout();
};
struct ZekJobDataQueueList {
    static const ApiRecordLayout& Layout();
};
struct ZekJobTerminatedReq {
    int64_t m_lJobId = 0;  // the job the archiving server has ended
    static const ApiRecordLayout& Layout();
};
struct ZekJobTerminatedResp {
    static const ApiRecordLayout& Layout();
};
struct ZekJobTerminatedList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekLogin_Request_Msg, ZekLoginReq, ZekLoginList, 4150, 2);
QV_DECLARE_MESSAGE(ZekLogin_Response_Msg, ZekLoginResp, ZekLoginList, 4150, 2);
QV_DECLARE_MESSAGE(ZekCheckVer_Request_Msg, ZekCheckVerReq, ZekCheckVerList, 4260, 1);
QV_DECLARE_MESSAGE(ZekCheckVer_Response_Msg, ZekCheckVerResp, ZekCheckVerList, 4260, 1);
QV_DECLARE_MESSAGE(ZekListUnregSystems_Request_Msg, ZekListUnregSystemsReq, ZekListUnregSystemsList, 4146, 2);
QV_DECLARE_MESSAGE(ZekListUnregSystems_Response_Msg, ZekListUnregSystemsResp, ZekListUnregSystemsList, 4146, 2);
QV_DECLARE_MESSAGE(ZekCertificate_Request_Msg, ZekCertificateReq, ZekCertificateList, 4082, 3);
QV_DECLARE_MESSAGE(ZekCertificate_Response_Msg, ZekCertificateResp, ZekCertificateList, 4082, 3);
QV_DECLARE_MESSAGE(ZekUpdateClientStatus_Request_Msg, ZekUpdateClientStatusReq, ZekUpdateClientStatusList, 5480, 2);
QV_DECLARE_MESSAGE(ZekUpdateClientStatus_Response_Msg, ZekUpdateClientStatusResp, ZekUpdateClientStatusList, 5480,
                   2);
QV_DECLARE_MESSAGE(ZekUpdateClientStatus_v2_Request_Msg, ZekUpdateClientStatus_v2Req, ZekUpdateClientStatus_v2List,
                   5744, 1);
QV_DECLARE_MESSAGE(ZekUpdateClientStatus_v2_Response_Msg, ZekUpdateClientStatus_v2Resp,
                   ZekUpdateClientStatus_v2List, 5744, 1);

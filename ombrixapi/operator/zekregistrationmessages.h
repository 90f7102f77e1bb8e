// The operator protocol's archiver registration messages: ZekRegister
// (4148, version 4) asks an archiver which systems it knows for this
// server's stored registrations, registers the server with an archiver or
// ends the active registration; ZekRegistrationStatus (4152, version 5)
// lists the registrations of table zek_server or changes the active one
// together with the archiving settings -9 (a plain link when not 0) and
// -10 (archiving worker threads).  Each is a request/response pair over the
// message template, made by the operator table for its one version; no
// other factory makes them.
//
// Operations (what the handlers do with them):
//   ZekRegister            0 the archiver's systems for the stored cookies
//                          (the header for the answer's items)
//                          1 end the active registration (the header alone)
//                          2 register with the archiver (the header alone)
//   ZekRegistrationStatus  0 change the active row and the two settings
//                          from the request's single item (items only)
//                          1 the rows ordered by address, every row or only
//                          the active ones (the header for the items)
//
// A registration's cookie never leaves the server: a status item carries
// 16 zero bytes in its place, and an item clears the field when it goes.
// The 64-bit numbers travel as their low 32 bits.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// 24 bytes on the wire and its two strings.
struct ZekRegisterReq {
    std::string m_sAddress;             // zek_ip: host name or address of the archiver
    int32_t m_nPort = 0;                // zek_port
    int64_t m_nSystemId = 0;            // sys_id: the number the server logs in with
    std::string m_sField4;              // not read by the server
    int64_t m_nPlainLink = 0;           // setting -9: not 0, the archiving link is a plain connection
    int64_t m_nArchiveThreads = 0;      // setting -10: worker threads of an archiving job
    int64_t m_nBandwidth = 0;           // bandwidth
    int64_t m_nBandwidthScheduleId = 0; // bw_sched_id; below 1 is stored as none
    static const ApiRecordLayout& Layout();
};
struct ZekRegisterResp {
    static const ApiRecordLayout& Layout();
};
// One system the archiver lists.
struct ZekRegisterList {
    int64_t m_nSystemId = 0;
    std::string m_sSystemText;
    static const ApiRecordLayout& Layout();
};

// 4 bytes on the wire.
struct ZekRegistrationStatusReq {
    int32_t m_nAllRows = 0;  // 0: only the active registration; else every row
    static const ApiRecordLayout& Layout();
};
struct ZekRegistrationStatusResp {
    static const ApiRecordLayout& Layout();
};
// One registration; 44 bytes on the wire and its address.
struct ZekRegistrationStatusList {
    ZekRegistrationStatusList() = default;
    ZekRegistrationStatusList(const ZekRegistrationStatusList&) = default;
    ZekRegistrationStatusList& operator=(const ZekRegistrationStatusList&) = default;
    ~ZekRegistrationStatusList();  // clears the cookie

    std::string m_sAddress;             // zek_ip
    int32_t m_nPort = 0;                // zek_port
    int64_t m_nSystemId = 0;            // sys_id
    int64_t m_nPlainLink = 0;           // setting -9
    int64_t m_nArchiveThreads = 0;      // setting -10
    int64_t m_nBandwidth = 0;           // bandwidth
    int64_t m_nBandwidthScheduleId = 0; // bw_sched_id; below 1 is stored as none
    char m_Cookie[16] = {};             // the server sends zeros; never logged, not taken from requests
    int64_t m_nActive = 0;              // zekactive
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekRegister_Request_Msg, ZekRegisterReq, ZekRegisterList, 4148, 4);
QV_DECLARE_MESSAGE(ZekRegister_Response_Msg, ZekRegisterResp, ZekRegisterList, 4148, 4);
QV_DECLARE_MESSAGE(ZekRegistrationStatus_Request_Msg, ZekRegistrationStatusReq, ZekRegistrationStatusList, 4152, 5);
QV_DECLARE_MESSAGE(ZekRegistrationStatus_Response_Msg, ZekRegistrationStatusResp, ZekRegistrationStatusList, 4152,
                   5);

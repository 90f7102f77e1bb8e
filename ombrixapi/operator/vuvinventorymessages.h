// The host inventory messages, which this server answers by asking a
// registered remote standby-VM server (vuvservermessages.h) about one of
// the registered hosts: ESXInfo (5228, version 2) looks into an ESX host's
// inventory and checks its login, relayed as the standby-VM protocol's ESX
// information requests; VUVHyperVInfo (5566, version 5) lists folders and
// file properties on a Hyper-V host.  VUVHyperVInfo is one message of both
// the operator protocol and the standby-VM protocol (the Hyper-V standby-VM
// activities send it to the remote server themselves): it is declared once,
// here, and both protocols' tables make it.  Each is a request/response pair
// over the message template, made for its one version with every field zero
// or empty; the answer carries the request's item record.  On the operator
// protocol only answers carry items.
//
// Operations (what the handlers do; the parts of each are the table's):
//   ESXInfo        0 a result number for the inventory path m_sPath (answer
//                  header); 1 a two-level listing under m_sPath, 2 the top
//                  level of the inventory, 3 the listing of the two-part
//                  path m_sPath, 4 the listing under m_sPath for the host's
//                  type (header for header and items); 5 checks the host's
//                  login and 6 closes the host (header for header)
//   VUVHyperVInfo  relayed to the standby-VM server with the host's address,
//                  user and password put into the request: 0 and 1 header
//                  for header (1, deleting m_sPath on the host, only from
//                  the standby-VM activities: refused from a console), 2 to
//                  4 header for header and items (2 the entries of folder
//                  m_sPath), 5 the answer's items alone (the properties of
//                  file m_sPath)
//
// The host password in a VUVHyperVInfo request is 128 bytes without a
// length: at most 32 bytes of 8-bit text and zero bytes after it.  It is
// read up to its first zero byte and never past the field, is never
// logged, answered or put into an error text, and is wiped when its record
// goes (so with the message that holds it).
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended; texts are strings of at most 5049 characters.  The records
// keep their fields in memory in wire order.
#pragma once

#include <string.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ESXInfo ----
// 12 bytes on the wire with the path empty.
struct ESXInfoReq {
    int64_t m_lServerID = 0;  // vuv_servers.server_id: the standby-VM server to ask
    int64_t m_lEsxID = 0;     // vuv_esx.esx_id: the ESX host
    std::string m_sPath;      // the inventory name or path the operation works on; empty where none
    static const ApiRecordLayout& Layout();
};
// 8 bytes on the wire with the text empty.
struct ESXInfoResp {
    int64_t m_lResult = 0;    // 0, 2: the standby-VM server's result number; else 0
    std::string m_sMessage;   // 2: the text of a result that is not 0; else empty
    static const ApiRecordLayout& Layout();
};
// One inventory entry; 16 bytes on the wire with the name empty (the
// standby-VM protocol's ESX information item has the same layout).
struct ESXInfoList {
    int64_t m_lKind = 0;      // 1, 2 and 6 set by this server (operations 2 and 1); 3, 4 as answered
    std::string m_sName;      // the entry's name
    double m_dValue = 0;      // the entry's value where the operation has one, else 0
    static const ApiRecordLayout& Layout();
};

// ---- VUVHyperVInfo ----
// 152 bytes on the wire with empty texts.
struct VUVHyperVInfoReq {
    // Bytes of password text that a sender puts into m_szPsw: the field's 128
    // less the zero byte that ends the text.
    static constexpr size_t kMaxPswText = 127;

    VUVHyperVInfoReq() = default;
    VUVHyperVInfoReq(const VUVHyperVInfoReq&) = default;
    VUVHyperVInfoReq& operator=(const VUVHyperVInfoReq&) = default;
    ~VUVHyperVInfoReq();

    int64_t m_lServerID = 0;    // vuv_servers.server_id to ask; forwarded; the activities send 0
    int64_t m_lEsxID = 0;       // vuv_esx.esx_id of the Hyper-V host; forwarded; the activities send 0
    std::string m_sPath;        // a folder or file path on the host; forwarded
    int64_t m_lArgument = 0;    // a number for the standby-VM server; forwarded
    std::string m_sAddr;        // the host's address; the server puts in the host row's
    std::string m_sUsername;    // the account on the host; the server puts in the host row's
    uint16_t m_szPsw[64] = {};  // the account's password as 8-bit text, zero bytes after it; never logged

    // The password's text: the bytes before the first zero byte, at most the
    // field's 128.
    std::string_view PswText() const
    {
        const char* p = reinterpret_cast<const char*>(m_szPsw);
        return {p, strnlen(p, sizeof m_szPsw)};
    }
    // Clears the password field and puts the text in, zero bytes after it.
    // False, and the field unchanged, for a text longer than kMaxPswText
    // bytes or one holding a zero byte.
    bool SetPswText(std::string_view sText);
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire.
struct VUVHyperVInfoResp {
    int64_t m_lResult = 0;    // the standby-VM server's result number, relayed
    static const ApiRecordLayout& Layout();
};
// One entry as the standby-VM server answers it; 16 bytes on the wire with
// the name empty.  Operation 5: kind 5 the size in bytes, 6 and 7 two times
// of the file in seconds since 1970.
struct VUVHyperVInfoList {
    int64_t m_lKind = 0;
    std::string m_sName;
    double m_dValue = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ESXInfo_Request_Msg, ESXInfoReq, ESXInfoList, 5228, 2);
QV_DECLARE_MESSAGE(ESXInfo_Response_Msg, ESXInfoResp, ESXInfoList, 5228, 2);
// Also the classes through which the standby-VM activities send the request
// and take the answer.
QV_DECLARE_MESSAGE(VUVHyperVInfo_Request_Msg, VUVHyperVInfoReq, VUVHyperVInfoList, 5566, 5);
QV_DECLARE_MESSAGE(VUVHyperVInfo_Response_Msg, VUVHyperVInfoResp, VUVHyperVInfoList, 5566, 5);

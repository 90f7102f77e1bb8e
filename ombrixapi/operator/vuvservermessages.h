// The operator protocol's registries of the standby-VM service: VUVServer
// (5236, version 3) adds, deletes, updates and lists the remote standby-VM
// servers (table vuv_servers) and tests the connection to given ones;
// VDRESX (5232, version 2) adds, deletes, updates and lists the
// virtualisation hosts with the account they are reached through (table
// vuv_esx).  Each is a request/response pair over the message template,
// made by the operator table for its one version with every field zero or
// empty; the answer carries the request's item record.  Both request
// headers and VDRESX's answer header are empty.
//
// Operations (what the handlers do; the parts of each are the table's):
//   VUVServer  0 add, 1 delete (by m_lServerID and m_sName), 2 update (by
//              m_lServerID) the servers of the items; 3 list them by name
//              (answer header: the lowest standby-VM server version this
//              server works with); 4 test each item's address and port and
//              answer the items in order with m_lStatus and m_sDescription
//   VDRESX     0 add, 1 delete (by m_lEsxID, then every row with the item's
//              address and user name), 2 update (by m_lEsxID, the password
//              always replaced) the hosts of the items; 3 list them by
//              address, every password zero
//
// A host password crosses in plain only from a console to this server, in
// a fixed field of 33 bytes (36 on the wire): at most 32 bytes of text and
// zero bytes after it.  It is read up to its first zero byte and never past
// the field, is stored only in the stored-secret form, is never answered,
// logged or put into an error text, and is wiped when its record goes (so
// with the message that holds it).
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

// ---- VUVServer ----
// Writes and reads nothing.
struct VUVServerReq {
    static const ApiRecordLayout& Layout();
};
// 4 bytes on the wire with the text empty.
struct VUVServerResp {
    std::string m_sMinVersion;  // 3: the lowest standby-VM server version that works; empty in other answers
    static const ApiRecordLayout& Layout();
};
// One standby-VM server; 28 bytes on the wire with empty texts.
struct VUVServerList {
    int64_t m_lServerID = 0;    // vuv_servers.server_id, given by the database
    std::string m_sName;        // name: the display name, unique to the operator
    std::string m_sDescription; // description; 4: empty when the test passed, else the error's text
    std::string m_sAddr;        // addr: host name or IP address
    int64_t m_lPort = 0;        // port: TCP port
    int64_t m_lVuvType = 0;     // vuv_type: the console's kind number, stored and answered as given
    int64_t m_lStatus = 0;      // not stored; 4: 1 reached and version accepted, else 0
    static const ApiRecordLayout& Layout();
};

// ---- VDRESX ----
// Writes and reads nothing.
struct VDRESXReq {
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct VDRESXResp {
    static const ApiRecordLayout& Layout();
};
// One host; 52 bytes on the wire with empty texts.
struct VDRESXList {
    static constexpr size_t kMaxPswText = 32;  // bytes of password text that a sender puts into m_szPsw

    VDRESXList() = default;
    VDRESXList(const VDRESXList&) = default;
    VDRESXList& operator=(const VDRESXList&) = default;
    ~VDRESXList();

    int64_t m_lEsxID = 0;      // vuv_esx.esx_id, given by the database
    std::string m_sAddr;       // addr: host name or address
    std::string m_sUsername;   // username: the account on the host
    char m_szPsw[33] = {};     // 0, 2: the account's password in plain, zero bytes after it; 3: all zero
    int64_t m_lType = 0;       // type: the console's host kind number, stored and answered as given

    // The password's text: the bytes before the first zero byte, at most the
    // field's 33.
    std::string_view PswText() const { return {m_szPsw, strnlen(m_szPsw, sizeof m_szPsw)}; }
    // Puts the text into the password field, zero bytes after it.  False,
    // and the field unchanged, for a text longer than kMaxPswText bytes or
    // one holding a zero byte.
    bool SetPswText(std::string_view sText);
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(VUVServer_Request_Msg, VUVServerReq, VUVServerList, 5236, 3);
QV_DECLARE_MESSAGE(VUVServer_Response_Msg, VUVServerResp, VUVServerList, 5236, 3);
QV_DECLARE_MESSAGE(VDRESX_Request_Msg, VDRESXReq, VDRESXList, 5232, 2);
QV_DECLARE_MESSAGE(VDRESX_Response_Msg, VDRESXResp, VDRESXList, 5232, 2);

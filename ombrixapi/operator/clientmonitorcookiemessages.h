// The operator protocol's client monitoring messages: the NOC entries, the
// settings of an outside monitoring centre that backup clients keep in touch
// with, and the clients each one monitors (ClientMonitorSettings, 5150/1,
// tables monitoring_settings and monitoring_clients), and the hardware
// cookies recorded for the nodes of clients (ClientHwCookie, 5152/1, table
// qvbox_cluster).  Each is a request/response pair over the message
// template, made by the operator table for its one version.
//
// Operations (what the handlers do with them):
//   ClientMonitorSettings  0 delete entry noc_id; 1 save the header's entry
//                          (found by noc_guid or noc_addr, else new) and make
//                          its client rows the request's items, answering the
//                          entry's id; 2 fetch one entry and its client rows
//                          (noc_id, else by noc_guid, else the first); 3 list
//                          every entry's noc_id
//   ClientHwCookie         0 list the nodes of client box_id (below 1: of
//                          every client)
//
// The 64-bit numbers travel as their low 32 bits, read back sign-extended;
// the texts are growable strings but the request's noc_sys_name, which
// travels as UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// Bytes of the request's noc_sys_name the wire carries at most.
constexpr int kNocSysNameMax = 50;
// Bytes of a node's hardware cookie.
constexpr int kHwCookieBytes = 32;

// ---- ClientMonitorSettings ----
// The entry meant; 32 bytes on the wire with empty texts.
struct ClientMonitorSettingsReq {
    int64_t noc_id = 0;                   // deleting, fetching; below 1: fetch by noc_guid; a save ignores it
    std::string noc_guid;                 // the NOC's unique identifier
    std::string noc_addr;                 // the NOC's address, handed to backup clients
    int64_t noc_sys_id = 0;               // handed to backup clients unchanged
    // UTF-8 bytes, not converted: sent are the bytes before the first NUL,
    // at most 50, without the NUL; read are at most 50, and a NUL after them.
    char noc_sys_name[kNocSysNameMax + 1] = {};
    int64_t connect_freq = 0;             // handed on unchanged (no unit)
    int32_t retry_times = 0;              // handed on unchanged
    int32_t retry_interval = 0;           // handed on unchanged
    static const ApiRecordLayout& Layout();
};
// The entry as stored; 36 bytes on the wire with empty texts.  Here the
// system name is a growable text in the usual UTF-16 form.
struct ClientMonitorSettingsResp {
    int64_t noc_id = 0;          // after a save (1) the saved entry's id
    std::string noc_guid;
    std::string noc_addr;
    int64_t noc_sys_id = 0;
    std::string noc_sys_name;
    int64_t connect_freq = 0;
    int32_t retry_times = 0;
    int32_t retry_interval = 0;
    int64_t last_sync = 0;       // the entry's last save, seconds since 1970 UTC
    static const ApiRecordLayout& Layout();
};
// One client row of an entry; 16 bytes on the wire.  For one client the
// most specific row decides: its own, else its customer's (box_id 0), else
// the one for every client (both 0); without one it is not monitored.
struct ClientMonitorSettingsList {
    int64_t noc_id = 0;      // the entry; in requests taken from the header instead
    int64_t acc_id = 0;      // the customer; 0 with box_id 0: every client
    int64_t box_id = 0;      // the client; 0: every client of acc_id
    int32_t monitored = 0;   // the row's switch, stored as sent (0 off)
    static const ApiRecordLayout& Layout();
};

// ---- ClientHwCookie ----
// 4 bytes on the wire.
struct ClientHwCookieReq {
    int64_t box_id = 0;  // the client; below 1: every client
    static const ApiRecordLayout& Layout();
};
struct ClientHwCookieResp {
    static const ApiRecordLayout& Layout();
};
// One node of a client; always 40 bytes on the wire.  The cookie identifies
// the node's machine, which the client login checks against it: it is
// never logged and is wiped when the record goes (so with the message that
// holds it).
struct ClientHwCookieList {
    ClientHwCookieList() = default;
    ClientHwCookieList(const ClientHwCookieList&) = default;
    ClientHwCookieList& operator=(const ClientHwCookieList&) = default;
    ~ClientHwCookieList();

    int64_t box_id = 0;                  // the client
    int64_t box_cluster_id = 0;          // the node within the client
    char reg_no[kHwCookieBytes] = {};    // the node's hardware cookie: 32 raw bytes, no length word
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ClientMonitorSettings_Request_Msg, ClientMonitorSettingsReq, ClientMonitorSettingsList, 5150, 1);
QV_DECLARE_MESSAGE(ClientMonitorSettings_Response_Msg, ClientMonitorSettingsResp, ClientMonitorSettingsList, 5150,
                   1);
QV_DECLARE_MESSAGE(ClientHwCookie_Request_Msg, ClientHwCookieReq, ClientHwCookieList, 5152, 1);
QV_DECLARE_MESSAGE(ClientHwCookie_Response_Msg, ClientHwCookieResp, ClientHwCookieList, 5152, 1);

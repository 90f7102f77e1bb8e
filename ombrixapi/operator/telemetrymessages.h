// The operator protocol's telemetry messages: a network operations centre
// program keeps the server's telemetry server entries
// (TelemetryServerSettings, 5510, version 1; table
// telemetry_server_settings: one entry per NOC GUID with the address of
// that NOC's telemetry server) and the per-client keys for them
// (TelemetryKeys, 5520, version 1; table telemetry_keys: one API key and
// one private key per entry and client).  Backup clients fetch the address
// and both keys through the client protocol (TelemetryServerInfo,
// records/clientdownloadrecords.h).  Each is a request/response pair over
// the message template, made by the operator table for its one version;
// both answers have an empty header.
//
// Operations (what the handlers do; any other is refused before a handler
// sees it):
//   TelemetryServerSettings
//     0  the request's header: delete the entry m_lServerID (none: nothing)
//     1  the request's items: add or update each entry by its GUID, setting
//        its last connection to now; then delete every entry last added or
//        updated more than 259200 seconds (three days) ago, also when no
//        item came
//     2  the request's header for the answer's items: the entry m_lServerID
//        when 1 or more, else the one with GUID m_sNocGuid when not empty,
//        else every entry
//   TelemetryKeys
//     0  the request's header: delete the key of entry m_sNocGuid for client
//        m_sQvBoxNumber (none: nothing)
//     1  the request's items: add each key, or replace both texts of the one
//        the entry and client already have
//     2  the request's header for the answer's items: the keys whose entry
//        and client exist, of the GUID and of the client when given
//
// The keys are data of the NOC program that the server stores and returns
// unchanged; they are secrets: never logged, and every copy of a record
// clears them when it is destroyed.  The 64-bit numbers travel as their low
// 32 bits; texts are cut to their fields' widths on the wire.  Every field
// of a new record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// How long an entry lives without an add or update: older entries go with
// the next operation 1.
constexpr int64_t kTelemetryServerExpirySeconds = 259200;

// ---- TelemetryServerSettings ----
// 8 bytes and the GUID on the wire.
struct TelemetryServerSettingsReq {
    int64_t m_lServerID = 0;    // operation 0: the entry to delete; 2: when 1 or more, the only one listed
    std::string m_sNocGuid;     // operation 2: with m_lServerID below 1 and not empty, the only one listed
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct TelemetryServerSettingsResp {
    static const ApiRecordLayout& Layout();
};
// One entry; 12 bytes and the texts on the wire.
struct TelemetryServerSettingsList {
    int64_t m_lServerID = 0;    // server_id; ignored in requests (an entry is found by its GUID)
    std::string m_sNocGuid;     // noc_guid
    std::string m_sServerAddr;  // server_addr
    static const ApiRecordLayout& Layout();
};

// ---- TelemetryKeys ----
// 8 bytes and the texts on the wire.
struct TelemetryKeysReq {
    std::string m_sNocGuid;      // operation 0: the key's entry; 2: when not empty, only its keys
    std::string m_sQvBoxNumber;  // qvbox_snum; operation 0: the key's client; 2: when not empty, only its keys
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct TelemetryKeysResp {
    static const ApiRecordLayout& Layout();
};
// One key; 16 bytes and the texts on the wire.
struct TelemetryKeysList {
    TelemetryKeysList() = default;
    TelemetryKeysList(const TelemetryKeysList&) = default;
    TelemetryKeysList& operator=(const TelemetryKeysList&) = default;
    ~TelemetryKeysList();

    std::string m_sNocGuid;         // the GUID of the key's entry
    char m_szQvBoxNumber[39] = {};  // the client's qvbox_snum; at most 12 characters
    std::string m_sApiKey;          // api_key; a secret, never logged
    std::string m_sPrivateKey;      // private_key; a secret, never logged
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TelemetryServerSettings_Request_Msg, TelemetryServerSettingsReq, TelemetryServerSettingsList,
                   5510, 1);
QV_DECLARE_MESSAGE(TelemetryServerSettings_Response_Msg, TelemetryServerSettingsResp, TelemetryServerSettingsList,
                   5510, 1);
QV_DECLARE_MESSAGE(TelemetryKeys_Request_Msg, TelemetryKeysReq, TelemetryKeysList, 5520, 1);
QV_DECLARE_MESSAGE(TelemetryKeys_Response_Msg, TelemetryKeysResp, TelemetryKeysList, 5520, 1);

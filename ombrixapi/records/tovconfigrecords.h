// Records of the billing service's configuration messages: the
// configuration values (TovAdvConfig, 5304 version 1), the archive servers
// (TovZekServers, 4756 version 1) and the server's tool block and capacity
// (TovTools, 4820 version 2).  Every field is XDR; a 64-bit member travels
// as its low 32 bits and is read back sign-extended; a text is an int32
// byte count and UTF-16 padded to 4.  The header records without fields
// put nothing on the wire.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// ---- configuration values (message 5304, version 1) ----
// The wanted ids in a read request, the rows found in its answer, the
// values to set in a write request.  The same wire form as the operator's
// AdvConfigList.
struct TovAdvConfigReq {
    static const ApiRecordLayout& Layout();
};
struct TovAdvConfigResp {
    static const ApiRecordLayout& Layout();
};
struct TovAdvConfigList {
    int64_t m_nConfigId = 0;     // cfg_id
    std::string m_sName;         // cfg_name
    int64_t m_nSpareValue = 0;   // spare_value: passed through as the billing service sent it
    std::string m_sValue;        // cfg_value
    std::string m_sConstraint;   // cfg_constraint
    std::string m_sText;         // cfg_text
    int32_t m_nState = 0;        // cfg_state: CQvConfig::CompareValue of the stored value
    static const ApiRecordLayout& Layout();
};

// ---- archive servers (message 4756, version 1) ----
// One row of zek_server; the request carries no items.  The cookie
// travels as an int32 byte count and the bytes padded to 4; a longer one
// is cut to its first 256 bytes on reading and the rest is skipped.  The
// server always sends 16 bytes.
struct TovZekServersReq {
    static const ApiRecordLayout& Layout();
};
struct TovZekServersResp {
    static const ApiRecordLayout& Layout();
};
struct TovZekServersList {
    static constexpr int kCookieBytes = 256;
    static constexpr int kSentCookieBytes = 16;
    int64_t m_nServerId = 0;     // srvid
    std::string m_sAddress;      // zek_ip
    int64_t m_nSystemId = 0;     // sys_id
    int32_t m_nCookieLength = 0;
    char m_Cookie[kCookieBytes] = {};
    static const ApiRecordLayout& Layout();
};

// ---- tool block and capacity (message 4820, version 2) ----
// The answer is the response's header record; no list either way.
struct TovToolsReq {
    static const ApiRecordLayout& Layout();
};
struct TovToolsResp {
    static constexpr int kToolsBytes = 6;
    char m_Tools[kToolsBytes] = {};   // the tool block, scrambled (6 bytes, no count)
    int32_t m_nStamp = 0;             // the low 16 bits of the time the block was made
    double m_dCapacity = 0;           // storage capacity, KB
    double m_dUsed = 0;               // of which in use, KB
    static const ApiRecordLayout& Layout();
};
struct TovToolsList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TovAdvConfig_Request_Msg, TovAdvConfigReq, TovAdvConfigList, 5304, 1);
QV_DECLARE_MESSAGE(TovAdvConfig_Response_Msg, TovAdvConfigResp, TovAdvConfigList, 5304, 1);
QV_DECLARE_MESSAGE(TovZekServers_Request_Msg, TovZekServersReq, TovZekServersList, 4756, 1);
QV_DECLARE_MESSAGE(TovZekServers_Response_Msg, TovZekServersResp, TovZekServersList, 4756, 1);
QV_DECLARE_MESSAGE(TovTools_Request_Msg, TovToolsReq, TovToolsList, 4820, 2);
QV_DECLARE_MESSAGE(TovTools_Response_Msg, TovToolsResp, TovToolsList, 4820, 2);

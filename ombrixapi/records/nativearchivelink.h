// The native-archive link's login message and the link's message set as
// data.  This server is the client of the link: it connects to the
// native-archive server and logs in first (NativeArchiveLogin 5490,
// version 1, operation 0: request header / response header).  The link
// also carries the transport's KeepAlive (10) and MessageStatus (5562),
// version 1 each.  The factory and classifier objects that hand the set to
// the transport are in system/links/nativearchiveconnection.h.
//
// The login key is a secret: never logged or printed, cleared when the
// record goes.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

class Abstract_Api_Structure;

// Header of the login request.
struct NativeArchiveLoginReq {
    NativeArchiveLoginReq() = default;
    NativeArchiveLoginReq(const NativeArchiveLoginReq&) = default;
    NativeArchiveLoginReq& operator=(const NativeArchiveLoginReq&) = default;
    ~NativeArchiveLoginReq();

    int64_t m_lOne = 0;          // 1 in every login this server sends
    std::string m_sVersion;      // this server's version
    std::string m_sMinVersion;   // the lowest archive-server version this server works with
    std::string m_sHostName;     // this server's host name
    std::string m_sArchiveKey;   // the configured key in its stored form; empty: none (a secret)
    static const ApiRecordLayout& Layout();
};
// Header of the login answer: a text the link keeps.
struct NativeArchiveLoginResp {
    std::string m_sLoginText;
    static const ApiRecordLayout& Layout();
};
// No fields; no operation carries it.
struct NativeArchiveLoginList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(NativeArchiveLogin_Request_Msg, NativeArchiveLoginReq, NativeArchiveLoginList, 5490, 1);
QV_DECLARE_MESSAGE(NativeArchiveLogin_Response_Msg, NativeArchiveLoginResp, NativeArchiveLoginList, 5490, 1);

namespace nativearchiveset {

enum : int32_t { kKeepAlive = 10, kLogin = 5490, kMessageStatus = 5562 };

// The message of (id, version) for the direction (1 request, any other
// value the response), owned by the caller; null outside the set.
Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection);
// The parts word of (id, version, operation); -1 outside the set.
int OperationFlags(int32_t nId, int32_t nVersion, int32_t nOperation);

}  // namespace nativearchiveset

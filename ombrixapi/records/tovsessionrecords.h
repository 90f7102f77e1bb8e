// Records of the billing service's session messages: the version check
// (4690, version 1) and the login cookie (4700, version 2).  Every field is
// XDR; a 64-bit member travels as its low 32 bits and is read back
// sign-extended.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"

// ---- version check (message 4690, version 1) ----
// Request: the billing service's version; response: the server's own.
struct TovCheckVersionReq {
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nRevision = 0;
    int32_t m_nBuild = 0;
    static const ApiRecordLayout& Layout();
};
struct TovCheckVersionResp {
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nRevision = 0;
    int32_t m_nBuild = 0;
    static const ApiRecordLayout& Layout();
};
struct TovCheckVersionList {
    static const ApiRecordLayout& Layout();
};

// ---- login cookie (message 4700, version 2) ----
// The cookie travels as an int32 byte count and the bytes padded to a
// multiple of 4; a longer one is cut to its first 256 bytes on reading and
// the rest of it is skipped.
struct TovLoginCookieReq {
    static constexpr int kCookieBytes = 256;
    int64_t m_nSpareValue = 0;   // carried, never read by the server
    int32_t m_nCookieLength = 0;
    char m_Cookie[kCookieBytes] = {};
    static const ApiRecordLayout& Layout();
};
struct TovLoginCookieResp {
    int64_t m_nBillingOption = 0;   // qv_data.billing_option of the first row
    static const ApiRecordLayout& Layout();
};
struct TovLoginCookieList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(TovCheckVersion_Request_Msg, TovCheckVersionReq, TovCheckVersionList, 4690, 1);
QV_DECLARE_MESSAGE(TovCheckVersion_Response_Msg, TovCheckVersionResp, TovCheckVersionList, 4690, 1);
QV_DECLARE_MESSAGE(TovLoginCookie_Request_Msg, TovLoginCookieReq, TovLoginCookieList, 4700, 2);
QV_DECLARE_MESSAGE(TovLoginCookie_Response_Msg, TovLoginCookieResp, TovLoginCookieList, 4700, 2);

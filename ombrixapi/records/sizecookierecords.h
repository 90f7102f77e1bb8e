// Records of the client-protocol message with which a backup client asks for
// the size cookie of one of its sets (BackupSizeCookie): a text in which the
// server has encrypted its time and the set's stored size.  The client hands
// the cookie back when it starts a backup (StartBackup) or a synchronisation
// (SyncDir) of the set, and the server compares it with the size it holds
// then.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BackupSizeCookie (message 5054, version 1) ----
// Operation 0 only: request header, response header, no items.
struct BackupSizeCookieReq {
    int64_t m_nSetId = 0;  // the set's req_id, with the logged-in client
    static const ApiRecordLayout& Layout();
};
struct BackupSizeCookieResp {
    std::string m_sSizeCookie;  // empty when the size accounting does not know the set
    static const ApiRecordLayout& Layout();
};
struct BackupSizeCookieList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BackupSizeCookie_Request_Msg, BackupSizeCookieReq, BackupSizeCookieList, 5054, 1);
QV_DECLARE_MESSAGE(BackupSizeCookie_Response_Msg, BackupSizeCookieResp, BackupSizeCookieList, 5054, 1);

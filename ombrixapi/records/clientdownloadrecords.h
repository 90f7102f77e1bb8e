// Records of the messages with which a backup client fetches what the server
// keeps for it beside its backup sets: its customer's branding package, in
// pieces and only when it differs from the one the client holds
// (UserBranding), the telemetry servers it reports to with its keys there
// (TelemetryServerInfo), and the stored content of one version of one file,
// outside a restore session (RestoreFile).  Client protocol only.
//
// "long" members travel as their low 32 bits and come back sign-extended.
// Every field starts as zero or empty.  The telemetry keys are never
// logged, and a record that holds them clears them when it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/filetransferrecords.h"

// ---- UserBranding (message 5464, version 1): the branding package ----
// Operation 0 only: the request's header goes, the response's header and
// items come back.  The client sends the digest it holds and offset 0, then
// the server's digest and the offset moved on by the bytes received, until
// more data is 0.
constexpr int kBrandingPiecesPerResponse = 10;  // at most 10 x 32800 bytes a response
struct UserBrandingReq {
    std::string m_sDigest;  // the package's digest as the server gave it (32 uppercase hex digits); empty: none
    double m_dOffset = 0;   // where to go on in the package, truncated; not 0 always sends
    static const ApiRecordLayout& Layout();
};
struct UserBrandingResp {
    int32_t m_nDelivered = 0;  // 1: the package from the offset on follows; 0: current, none, or failed
    std::string m_sDigest;     // delivered: the server's package digest; empty otherwise
    int32_t m_nMoreData = 0;   // delivered: 1 when the response stopped after its tenth piece
    static const ApiRecordLayout& Layout();
};
// One piece of the package, at most 32800 bytes; every piece but the last
// is full.
struct UserBrandingList : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};

// ---- TelemetryServerInfo (message 5516, version 1): telemetry servers ----
// Operation 0 only: the request carries nothing, the response its items (one
// per server that holds keys for the box; none without keys).
struct TelemetryServerInfoReq {
    static const ApiRecordLayout& Layout();
};
struct TelemetryServerInfoResp {
    static const ApiRecordLayout& Layout();
};
struct TelemetryServerInfoList {
    std::string m_sServerAddress;  // server_addr, as stored
    std::string m_sApiKey;         // api_key: the box's key there; a secret, never logged
    std::string m_sPrivateKey;     // private_key: the box's key there; a secret, never logged
    static const ApiRecordLayout& Layout();

    TelemetryServerInfoList() = default;
    TelemetryServerInfoList(const TelemetryServerInfoList&) = default;
    TelemetryServerInfoList& operator=(const TelemetryServerInfoList&) = default;
    ~TelemetryServerInfoList();
};

// ---- RestoreFile (message 5506, version 1): one stored file's content ----
// Operation 0 only: the request's header goes, the response's header and
// items come back.  The file version is the connection's account and box and
// the five ids of the request.  A response carries the content from the
// offset on in pieces of at most 32800 bytes and stops before a piece that
// would take its data past kRestoreFileResponseBytes (more data then 1): 319
// full pieces at most.  The client asks again from the offset moved on by the
// bytes received.
constexpr int64_t kRestoreFileResponseBytes = 10485760;
struct RestoreFileReq {
    int64_t m_nBackupSet = 0;   // req_id: the set's number within the client
    int64_t m_nAppId = 0;       // bckappl_id: the application within the set
    int64_t m_nDirId = 0;       // dir_id
    int64_t m_nFileId = 0;      // file_id
    int64_t m_nGeneration = 0;  // gen_id
    double m_dOffset = 0;       // content bytes already received; truncated with what the server skips
    static const ApiRecordLayout& Layout();
};
// What the client needs to decode the content, from the stored file's data
// header.
constexpr int kRestoreFileIvSize = 16;
struct RestoreFileResp {
    int32_t m_nMoreData = 0;               // 1 when the response stopped at its limit and the content goes on
    int64_t m_nCompression = 0;            // the data header's compression type
    int64_t m_nFileFlags = 0;              // the data header's file flags
    int64_t m_nEncryption = 0;             // the data header's encryption type
    char m_Iv[kRestoreFileIvSize] = {};    // the encryption's initialisation vector; zero when the header has none
    static const ApiRecordLayout& Layout();
};
// One piece of content, in content order.
struct RestoreFileList {
    int64_t m_nPiece = 0;               // the piece's place in this response, from 0
    int64_t m_nLength = 0;              // the piece's content bytes (m_nDataLength)
    int32_t m_nDataLength = 0;          // bytes used in m_Data, at most kMaxFileBlock
    char m_Data[kMaxFileBlock] = {};
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(UserBranding_Request_Msg, UserBrandingReq, UserBrandingList, 5464, 1);
QV_DECLARE_MESSAGE(UserBranding_Response_Msg, UserBrandingResp, UserBrandingList, 5464, 1);
QV_DECLARE_MESSAGE(TelemetryServerInfo_Request_Msg, TelemetryServerInfoReq, TelemetryServerInfoList, 5516, 1);
QV_DECLARE_MESSAGE(TelemetryServerInfo_Response_Msg, TelemetryServerInfoResp, TelemetryServerInfoList, 5516, 1);
QV_DECLARE_MESSAGE(RestoreFile_Request_Msg, RestoreFileReq, RestoreFileList, 5506, 1);
QV_DECLARE_MESSAGE(RestoreFile_Response_Msg, RestoreFileResp, RestoreFileList, 5506, 1);

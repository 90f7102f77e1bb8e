// Records of the client-protocol messages with which a backup client learns
// whether the server has something newer for it and fetches it: its version
// report and the upgrade verdict (AutoUpgrade), the digest of its
// configuration-update file (ConfigUpdate), the download of a newer file in
// pieces (ConfigUpdateData), and the files of a backup set it has to send
// again because of the library of common files (CheckResendLib).
//
// "long" fields are int64_t members that travel as their low 32 bits and come
// back sign-extended; every field starts as zero or empty.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/filetransferrecords.h"

// ---- AutoUpgrade (message 4104, version 1): version report and verdict ----
// Operation 0 only.  The client sends the header; the server answers with its
// header and an empty list.
struct AutoUpgradeReq {
    int32_t m_nVersion1 = 0;     // the four numbers of the client's version
    int32_t m_nVersion2 = 0;
    int32_t m_nVersion3 = 0;
    int32_t m_nVersion4 = 0;
    int32_t m_nClientType = 0;   // the client's type code (2 is kept as 1)
    int32_t m_nReportFlag = 0;   // nonzero: the answer also says why no upgrade is offered
    int64_t m_nReserved1 = 0;    // not read by the server
    int64_t m_nReserved2 = 0;
    static const ApiRecordLayout& Layout();
};
// The verdict text travels without its zero: the bytes up to the first zero,
// at most 255; a longer one read is cut to 255 and the rest skipped.
constexpr int kMaxUpgradeVerdict = 255;
struct AutoUpgradeResp {
    char m_szVerdict[kMaxUpgradeVerdict + 1] = {};  // "NOSILENT", "NOSILENT_SP", "NOSILENT_HF", "OK", "HIGH" or empty
    int64_t m_nReserved1 = 0;                       // not set by the server
    int64_t m_nReserved2 = 0;
    static const ApiRecordLayout& Layout();
};
// A block of data; the server neither reads nor sends items.
struct AutoUpgradeList : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};

// ---- ConfigUpdate (message 4166, version 1): is there a newer file ----
// Operation 0 only; the request's header goes, the response's header comes
// back.  The list has no fields: items take no bytes.
constexpr int kConfigDigestSize = 16;
struct ConfigUpdateReq {
    char m_Digest[kConfigDigestSize] = {};  // MD5 of the configuration-update file the client holds
    static const ApiRecordLayout& Layout();
};
// Bit of ConfigUpdateResp::m_nUpdateFlags: a different file is open for the
// client's download.
constexpr int64_t kConfigUpdateAvailable = 1;
struct ConfigUpdateResp {
    int64_t m_nUpdateFlags = 0;
    static const ApiRecordLayout& Layout();
};
struct ConfigUpdateList {
    static const ApiRecordLayout& Layout();
};

// ---- ConfigUpdateData (message 4168, version 2): the file in pieces ----
// Operation 0 only; the request's header goes, the response's header comes
// back, no item count travels either way.
constexpr int64_t kConfigUpdateNextPiece = 1;  // the next piece of the open file
constexpr int64_t kConfigUpdateDone = 2;       // 2 or 3: the download is over
constexpr int64_t kConfigUpdateDoneToo = 3;
struct ConfigUpdateDataReq {
    int64_t m_nStep = 0;
    static const ApiRecordLayout& Layout();
};
// The next piece, at most 32800 bytes; empty at the end of the file, in the
// answers to steps 2 and 3 and to failed requests.
struct ConfigUpdateDataResp : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};
struct ConfigUpdateDataList {
    static const ApiRecordLayout& Layout();
};

// ---- CheckResendLib (message 4294, version 1): files to send again ----
// Operation 0 only; the request's header goes, the response's items come
// back.
struct CheckResendLibReq {
    int64_t m_nBackupSet = 0;  // the set's number within the client (req_id)
    static const ApiRecordLayout& Layout();
};
struct CheckResendLibResp {
    static const ApiRecordLayout& Layout();
};
// One file to send again.
struct CheckResendLibList {
    int64_t m_nFileId = 0;
    int64_t m_nGenId = 0;
    int64_t m_nBackupTime = 0;  // the file's backup_time when listed for its common content; 0 for an inactive library entry
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(AutoUpgrade_Request_Msg, AutoUpgradeReq, AutoUpgradeList, 4104, 1);
QV_DECLARE_MESSAGE(AutoUpgrade_Response_Msg, AutoUpgradeResp, AutoUpgradeList, 4104, 1);
QV_DECLARE_MESSAGE(ConfigUpdate_Request_Msg, ConfigUpdateReq, ConfigUpdateList, 4166, 1);
QV_DECLARE_MESSAGE(ConfigUpdate_Response_Msg, ConfigUpdateResp, ConfigUpdateList, 4166, 1);
QV_DECLARE_MESSAGE(ConfigUpdateData_Request_Msg, ConfigUpdateDataReq, ConfigUpdateDataList, 4168, 2);
QV_DECLARE_MESSAGE(ConfigUpdateData_Response_Msg, ConfigUpdateDataResp, ConfigUpdateDataList, 4168, 2);
QV_DECLARE_MESSAGE(CheckResendLib_Request_Msg, CheckResendLibReq, CheckResendLibList, 4294, 1);
QV_DECLARE_MESSAGE(CheckResendLib_Response_Msg, CheckResendLibResp, CheckResendLibList, 4294, 1);

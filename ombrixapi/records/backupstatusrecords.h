// Records of the client-protocol messages with which a backup client asks
// about the state of its stored files and sets around a backup: whether the
// files whose storage it has not had confirmed are stored (SyncUnconfirmed)
// and which sets are ready for backup (InitBackupStatus).  The account and
// the client are the connection's login; the messages name only the set and
// the ids within it.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- SyncUnconfirmed (message 4182, version 1) ----
// Operation 0: one item per file to check; the answer holds one item per
// request item, in the request's order, with its status set.
struct SyncUnconfirmedReq {
    int64_t m_nSetId = 0;        // the set's req_id
    int64_t m_nBackupFlags = 0;  // the backup's flags: only 0x400 is read (the set lock's level)
    static const ApiRecordLayout& Layout();
};
struct SyncUnconfirmedResp {
    static const ApiRecordLayout& Layout();
};
// The status of a checked file (set by the server; the client's value is
// never read).
constexpr int32_t kUnconfirmedNotStored = 0;       // no stored file under its ids
constexpr int32_t kUnconfirmedStored = 1;          // stored; backup time and size are the stored file's
constexpr int32_t kUnconfirmedHeaderUnreadable = 2;  // stored, its data header unreadable
// One file, the same record both ways; always 32 bytes.
struct SyncUnconfirmedList {
    int64_t m_nAppId = 0;       // app_id
    int64_t m_nDirId = 0;       // dir_id
    int64_t m_nFileId = 0;      // file_id
    int64_t m_nGenId = 0;       // gen_id
    int64_t m_nBackupTime = 0;  // status 1: the stored header's backup time; else the client's value
    int32_t m_nStatus = 0;      // kUnconfirmed*
    double m_dStoredSize = 0;   // status 1: the stored file's size; else the client's value
    static const ApiRecordLayout& Layout();
};

// ---- InitBackupStatus (message 4298, version 1) ----
// Operation 0: one item per set asked about; the answer holds an item (set,
// 1) for each set, in the request's order, whose stored description loads
// and does not wait for the import of an initial backup.
struct InitBackupStatusReq {
    static const ApiRecordLayout& Layout();
};
struct InitBackupStatusResp {
    static const ApiRecordLayout& Layout();
};
struct InitBackupStatusList {
    int64_t m_nSetId = 0;   // the set's req_id
    int64_t m_nStatus = 0;  // answer: always 1 (ready for backup); not read in the request
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(SyncUnconfirmed_Request_Msg, SyncUnconfirmedReq, SyncUnconfirmedList, 4182, 1);
QV_DECLARE_MESSAGE(SyncUnconfirmed_Response_Msg, SyncUnconfirmedResp, SyncUnconfirmedList, 4182, 1);
QV_DECLARE_MESSAGE(InitBackupStatus_Request_Msg, InitBackupStatusReq, InitBackupStatusList, 4298, 1);
QV_DECLARE_MESSAGE(InitBackupStatus_Response_Msg, InitBackupStatusResp, InitBackupStatusList, 4298, 1);

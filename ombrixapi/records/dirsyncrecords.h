// Records of the client-protocol messages that synchronise a backup set with
// its client: the client's list of a set's directories (SyncDir), the
// server's report of the directories that differ (BackupDir) and the client's
// description of a backup set, share or directory that the server lacks
// (FullSyncInfo).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BackupDir (message 214, version 14): server to client ----
// During a synchronisation the server posts one request per difference it
// finds (operation 1) and reads no answer.  Kinds (m_nKind):
//   0 a directory of the server that the client's list lacks
//   1 a directory in both, marked not synchronised or of another signature
//   2 a directory in both with another time stamp
//   3 once per compared list: the client's entries that matched nothing
//   4 a branch of the set, before its directories
struct BackupDirReq {
    std::string m_sText;     // not set by the server
    int64_t m_nKind = 0;     // 0 to 4 (above)
    int64_t m_nValue = 0;    // not set by the server
    double m_dValue = 0;     // not set by the server
    int64_t m_nSetTime = 0;  // kind 3: the set description's time stamp (0 when unreadable); else 0
    static const ApiRecordLayout& Layout();
};
struct BackupDirResp {
    static const ApiRecordLayout& Layout();
};
// One directory (kind 4: one branch).  In a kind-3 item the client's own
// entry comes back: its directory id, reference and time stamp, no name.
struct BackupDirList {
    int64_t m_nDirId = 0;   // 0 for a branch
    int64_t m_nDirRef = 0;  // branch number * 65536 + the description's type
    std::string m_sName;    // the description's first text
    int64_t m_nTime = 0;    // the description's time stamp
    static const ApiRecordLayout& Layout();
};

// ---- SyncDir (message 422, version 9) ----
// Operation 1 starts the synchronisation of a set with the client's list;
// operation 2 asks for the set's time stamp (one item back: set number and
// time stamp).  While the synchronisation runs, further requests carry more
// lists; one whose set number is below 1 ends the comparison.
// Flag bits of m_nFlags that the server reads or sets (the word comes back
// sign-extended: test bits, never compare the word):
constexpr int64_t kSyncDirNoFollowUp = 0x8;        // no further lists, no files at the end; strict checks
constexpr int64_t kSyncDirFileMode = 0x200;        // the list names stored files; strict checks
constexpr int64_t kSyncDirSetCreated = 0x1000;     // set by the server: it created the set's folders
constexpr int64_t kSyncDirSizeMismatch = 0x2000;   // set by the server: the size cookie does not match
constexpr int64_t kSyncDirRefusedFlags = 0xC0000000;  // refused at the start
struct SyncDirReq {
    std::string m_sDescription;  // the synchronisation activity's description
    int64_t m_nFlags = 0;        // kSyncDir* bits
    int64_t m_nSetId = 0;        // the set's req_id; below 1 in a later request: end of the comparison
    double m_dValue = 0;         // not read by the server
    int64_t m_nSetTime = 0;      // the set's time stamp as the client knows it (0: the current time is taken)
    std::string m_sSizeCookie;   // the set's size cookie (BackupSizeCookie)
    static const ApiRecordLayout& Layout();
};
struct SyncDirResp {
    static const ApiRecordLayout& Layout();
};
// One directory of the client's list (in file mode one stored file); always
// 40 bytes.  The synchronisation orders items by m_nSortKey1 (the directory
// id), in file mode then by m_nSortKey2 (the file id).
struct SyncDirList {
    int64_t m_nSortKey1 = 0;  // directory id; in the answer to operation 2 the set number
    int64_t m_nField1 = 0;    // directory reference (as BackupDirList's); file mode: the stored data's type
    int64_t m_nField2 = 0;    // the directory's time stamp; in the answer to operation 2 the set's
    int32_t m_nField3 = 0;    // file mode: the branch that holds the file
    int64_t m_nSortKey2 = 0;  // file mode: the stored file's id
    int64_t m_nField5 = 0;    // file mode: the stored file's generation
    char m_Field6[16] = {};   // the directory's signature as the client computed it
    static const ApiRecordLayout& Layout();
};

// ---- FullSyncInfo (message 4098, version 3) ----
// The server asks the client for its description of an item when it lacks its
// own; it copies the answer into its description of that item, unless the
// answer carries an error.  The requests carry no items.
struct FullSyncInfoReq {
    int32_t m_nKind = 0;    // what is asked for: 1 the backup set, 2 a share, 3 a directory
    int64_t m_nItemId = 0;  // the id of the backup set, share or directory
    static const ApiRecordLayout& Layout();
};
struct FullSyncInfoResp {
    std::string m_sName;    // the item's name
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    int64_t m_nField5 = 0;
    int64_t m_nField6 = 0;
    int64_t m_nField7 = 0;
    std::string m_sField8;
    std::string m_sField9;
    int64_t m_nFlags = 0;   // flag bits of the item
    static const ApiRecordLayout& Layout();
};
struct FullSyncInfoList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BackupDir_Request_Msg, BackupDirReq, BackupDirList, 214, 14);
QV_DECLARE_MESSAGE(BackupDir_Response_Msg, BackupDirResp, BackupDirList, 214, 14);
QV_DECLARE_MESSAGE(SyncDir_Request_Msg, SyncDirReq, SyncDirList, 422, 9);
QV_DECLARE_MESSAGE(SyncDir_Response_Msg, SyncDirResp, SyncDirList, 422, 9);
QV_DECLARE_MESSAGE(FullSyncInfo_Request_Msg, FullSyncInfoReq, FullSyncInfoList, 4098, 3);
QV_DECLARE_MESSAGE(FullSyncInfo_Response_Msg, FullSyncInfoResp, FullSyncInfoList, 4098, 3);

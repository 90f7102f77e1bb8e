// Records and messages of the client protocol's AdminFile family (220,
// version 27): before a backup client backs its own database up, it sends the
// list of its backup sets; the server answers with the merged list (the
// client's sets marked when storage holds them, and the stored sets the
// client did not list) and then starts taking the database.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

struct AdminFileReq {
    char m_szField1[153] = {};  // up to 50 characters; not read by the server
    char m_szField2[153] = {};  // up to 50 characters; not read by the server
    std::string m_sField3;      // not read by the server
    // Seconds; a request is deferred only while this is below the retry
    // interval (see AdminFileResp).  Travels as int32.
    int64_t m_nWaitedSeconds = 0;
    int32_t m_nFlags = 0;       // bit 0: answer only, start no database backup
    static const ApiRecordLayout& Layout();
};
// 8 bytes on the wire.
struct AdminFileResp {
    int32_t m_nField1 = 0;      // 0 in every answer of the server
    // Seconds: 0 when the request was served; the retry interval (its setting
    // x 60) when the server already runs its limit of administrative
    // activities and the request had not waited that long.  Travels as int32.
    int64_t m_nRetryDelay = 0;
    static const ApiRecordLayout& Layout();
};
// One backup set.  A client's item comes back unchanged but for
// kAdminFileInStorage in m_nTypeAndMarks; the comments say what an item the
// server adds for a stored set the client did not list carries.  The
// description is the set's stored directory description.  88 bytes on the
// wire with empty texts; int64 members travel as int32.
struct AdminFileList {
    int64_t m_nField1 = 0;             // -1 in added items
    double m_dField2 = 0;              // 0 in added items
    int64_t m_nBackupSetId = 0;        // the set's number (req_id); the key of the merge
    char m_szUser[63] = {};            // name part after the last backslash; up to 20 characters
    int32_t m_nTypeAndMarks = 0;       // set type (low 16 bits) | kAdminFileSetEnded | kAdminFileInStorage
    char m_szComputer[153] = {};       // name part before the first backslash; up to 50 characters
    int64_t m_nField7 = 0;             // 0 in added items
    int64_t m_nOptionBits = 0;         // 0x200 and 0x80 from the description's flag byte
    int64_t m_nField9 = 0;             // 0 in added items
    char m_szSetName[243] = {};        // the name between computer and user; up to 80 characters
    double m_dField11 = 0;             // 0 in added items
    double m_dField12 = 0;             // 0 in added items
    int64_t m_nDescValue1 = 0;         // the first of the description's four values
    char m_szNetworkName[243] = {};    // the description's third text; up to 80 characters
    int64_t m_nDescValue3 = 0;         // the third of the four values
    int64_t m_nDescValue5 = 0;         // the value that follows the four
    int64_t m_nDescValue4 = 0;         // the fourth of the four values
    std::string m_sDescText;           // the description's second text
    int64_t m_nField19 = 0;            // 0 in added items
    static const ApiRecordLayout& Layout();
};

// Marks in AdminFileList::m_nTypeAndMarks.
constexpr int32_t kAdminFileInStorage = 0x800;  // the server holds the client's set
constexpr int32_t kAdminFileSetEnded = 0x2000;  // added item: the description's second value is -1

// Operation 0: request header and items go, response header and items come.
QV_DECLARE_MESSAGE(AdminFile_Request_Msg, AdminFileReq, AdminFileList, 220, 27);
QV_DECLARE_MESSAGE(AdminFile_Response_Msg, AdminFileResp, AdminFileList, 220, 27);

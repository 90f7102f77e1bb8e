// Records of the client protocol's AdminFile message: a client lists its
// stored administration files (the backups of the client's own database) and
// asks for the server activity that takes a new backup of that database.  The
// message id and version come with the client protocol's table.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

struct AdminFileReq {
    char m_szField1[153] = {};  // up to 50 characters
    char m_szField2[153] = {};  // up to 50 characters
    std::string m_sField3;
    // Seconds; at least the retry interval (see AdminFileResp) gets the
    // request served even when the server is busy.
    int64_t m_nWaitedSeconds = 0;
    int32_t m_nFlags = 0;       // bit 0: list only, do not start the database backup
    static const ApiRecordLayout& Layout();
};
struct AdminFileResp {
    int32_t m_nField1 = 0;
    // Seconds: 0 when the request was served; the retry interval (its setting
    // x 60) when the server already runs its limit of administrative
    // activities and the request had not waited that long.  Travels as int32.
    int64_t m_nRetryDelay = 0;
    static const ApiRecordLayout& Layout();
};
// One stored administration file; the answer is ordered by m_nBackupSetId.
struct AdminFileList {
    int64_t m_nField1 = 0;             // -1 in the server's answers
    double m_dField2 = 0;              // 0 in the server's answers
    int64_t m_nBackupSetId = 0;        // the backup set the file belongs to
    char m_szFileName[63] = {};        // last element of the stored path; up to 20 characters
    int32_t m_nFileFlags = 0;          // flags of the stored file
    char m_szPathFirst[153] = {};      // first element of the stored path; up to 50 characters
    int64_t m_nField7 = 0;             // 0 in the server's answers
    int64_t m_nAttributes = 0;         // attribute bits; the server sets only 0x80 and 0x200
    int64_t m_nField9 = 0;
    char m_szPathMiddle[243] = {};     // the stored path between its first and last elements; up to 80 characters
    double m_dField11 = 0;
    double m_dField12 = 0;
    int64_t m_nField13 = 0;
    char m_szNetworkProvider[243] = {};  // network provider name of the stored file; up to 80 characters
    int64_t m_nField15 = 0;
    int64_t m_nField16 = 0;
    int64_t m_nField17 = 0;
    std::string m_sField18;
    int64_t m_nField19 = 0;            // 0 in the server's answers
    static const ApiRecordLayout& Layout();
};

// Records of restores: the media kinds offered for restores on removable
// media (table cdspecs), a client's restore request, and the file restore
// request that the server refuses.  Fields named by number carry what the
// peers put there; the server leaves them 0 or empty.  Message ids and
// versions come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- RestoreMedia: the media kinds for restores on removable media ----
struct RestoreMediaReq {
    int32_t m_nField1 = 0;  // not read by the server
    static const ApiRecordLayout& Layout();
};
struct RestoreMediaResp {
    static const ApiRecordLayout& Layout();
};
// One row of cdspecs.
struct RestoreMediaList {
    char m_szMedia[48] = {};  // media: the kind's name; up to 15 characters
    int32_t m_nType = 0;      // type
    static const ApiRecordLayout& Layout();
};

// ---- RestoreReqFiles: carried, but answered with QVERR_OPERATION_UNEXPECTED ----
struct RestoreReqFilesReq {
    std::string m_sField1;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    int64_t m_nField5 = 0;
    int64_t m_nField6 = 0;
    int64_t m_nField7 = 0;
    static const ApiRecordLayout& Layout();
};
struct RestoreReqFilesResp {
    static const ApiRecordLayout& Layout();
};
struct RestoreReqFilesList {
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- RestoreRequest: a client's restore from a backup set ----
struct RestoreRequestReq {
    int64_t m_nBackupSetId = 0;  // the set to restore from
    std::string m_sDescription;  // becomes the description of the restore activity
    int64_t m_nField3 = 0;
    // Option bits: 2048 a restore onto removable media; 8192 is refused
    // (QVERR_INVALID_OPERATION), 16384 and 32768 too (a disabled feature).
    int32_t m_nOptions = 0;
    int64_t m_nField5 = 0;
    int32_t m_nField6 = 0;
    int64_t m_nField7 = 0;
    char m_szUserName[63] = {};  // removable media: the requesting user; up to 20 characters
    char m_szMedia[48] = {};     // removable media: the kind (RestoreMediaList::m_szMedia); up to 15 characters
    int64_t m_nMediaOptions = 0; // removable media: option bits recorded with the media request
    int32_t m_nField11 = 0;
    // Looked at when option bits 1024, 2048 and 8192 are clear: 1 validates
    // the set, 4 restores from the native archive, any other value restores.
    int64_t m_nRequestKind = 0;
    int64_t m_nField13 = 0;
    int32_t m_nField14 = 0;
    int32_t m_nField15 = 0;
    char m_Field16[128] = {};
    char m_Field17[128] = {};
    std::string m_sField18;
    int64_t m_nField19 = 0;
    static const ApiRecordLayout& Layout();
};
struct RestoreRequestResp {
    static const ApiRecordLayout& Layout();
};
struct RestoreRequestList {
    int64_t m_nField1 = 0;
    std::string m_sField2;
    int32_t m_nField3 = 0;
    int64_t m_nField4 = 0;
    char m_szField5[27] = {};  // up to 8 characters
    int64_t m_nField6 = 0;
    int32_t m_nField7 = 0;
    static const ApiRecordLayout& Layout();
};

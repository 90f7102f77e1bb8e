// Records of a client's shared library files (tables lib_files and
// public_files) and of the recovery of its own database.  The PublicFile
// records belong to no message; they keep their layouts in the record
// library.  Fields named by number carry what the handlers put there.
// Message ids and versions come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- PubFile (message 362, version 1): library files that two or more of
// the client's files share ----
struct PubFileReq {
    int64_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    static const ApiRecordLayout& Layout();
};
struct PubFileResp {
    static const ApiRecordLayout& Layout();
};
// One file that uses a shared library file; 24 bytes on the wire.
struct PubFileList {
    int64_t m_nSetId = 0;          // backup set id (req_id)
    int64_t m_nApplicationId = 0;  // backup application id (bckappl_id)
    int64_t m_nDirId = 0;          // dir_id
    int64_t m_nFileId = 0;         // file_id
    int64_t m_nPubId = 0;          // library file id (pub_id)
    int64_t m_nUseCount = 0;       // the client's files that use the library file
    static const ApiRecordLayout& Layout();
};

// ---- PublicFile: records without a message ----
// 28 bytes on the wire.
struct PublicFileReq {
    char m_Field1[16] = {};
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int64_t m_nField4 = 0;
    static const ApiRecordLayout& Layout();
};
struct PublicFileResp {
    int32_t m_nField1 = 0;
    int64_t m_nField2 = 0;
    int64_t m_nField3 = 0;
    int64_t m_nField4 = 0;
    double m_dField5 = 0;
    static const ApiRecordLayout& Layout();
};
struct PublicFileList {
    std::string m_sField1;
    char m_Field2[16] = {};
    char m_Field3[16] = {};
    int64_t m_nField4 = 0;
    int64_t m_nField5 = 0;
    int64_t m_nField6 = 0;
    int64_t m_nField7 = 0;
    double m_dField8 = 0;
    double m_dField9 = 0;
    static const ApiRecordLayout& Layout();
};

// ---- Recovery (254, version 4): the client asks for files of its own
// database that an earlier database backup stored; the server sends them
// back in BackupFileW requests ----
struct RecoveryReq {
    int32_t m_nField1 = 0;  // not read by the server
    static const ApiRecordLayout& Layout();
};
// 0 bytes on the wire.
struct RecoveryResp {
    static const ApiRecordLayout& Layout();
};
// One file wanted.
struct RecoveryList {
    std::string m_sFileName;  // as the database backup stored it in the client's storage folder
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(PubFile_Request_Msg, PubFileReq, PubFileList, 362, 1);
QV_DECLARE_MESSAGE(PubFile_Response_Msg, PubFileResp, PubFileList, 362, 1);
// Operation 0: request header and items go, nothing comes back but the frame.
QV_DECLARE_MESSAGE(Recovery_Request_Msg, RecoveryReq, RecoveryList, 254, 4);
QV_DECLARE_MESSAGE(Recovery_Response_Msg, RecoveryResp, RecoveryList, 254, 4);

// Records of the client-protocol messages that move file contents between the
// server and a backup client and report on transfers: a file's header and
// data blocks in both directions (BackupFileW from a client, BackupFile to a
// client), the end of a transfer (Complete), what a resumed backup may
// continue (ResumeFiles, ResumeAclBuffer) and an error sent to a client
// (ErrorReport).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/apirecord.h"

// The largest data block of one item; a longer block is cut to it on reading.
constexpr int32_t kMaxFileBlock = 32800;
// Bit of a file header's flag word that marks the request carrying the file's
// last block.  The word travels as int32 and comes back sign-extended, so test
// the bit, never compare the word.
constexpr int64_t kLastFileBlock = 0x80000000;

// One block of file data: counted bytes<32800>.  The item of every message
// that carries file contents in blocks.
struct FileBlockRecord {
    int32_t m_nDataLength = 0;         // bytes used in m_Data, at most kMaxFileBlock
    char m_Data[kMaxFileBlock] = {};
};

// ---- BackupFileW (message 480, version 4): a file from a client ----
// A file travels as a series of requests, each with data blocks in its list.
// In a backup session fields 10, 9, 8 and 13 with the session's account,
// client and backup set name the stored file.  The server reuses the header
// to tell a client that a transfer failed (fields 0, 2 and 5).
struct BackupFileWReq {
    int64_t m_nFlagWord = 0;      // kLastFileBlock on the last block; in a failure report the error's type word
    int64_t m_nFlags = 0;         // the backup tests bit value 2
    std::string m_sFileName;      // in a failure report the error text
    int64_t m_nField3 = 0;
    double m_dField4 = 0;
    double m_dErrorNumber = 0;    // in a failure report the error number
    char m_Field6[16] = {};
    int64_t m_nField7 = 0;
    int64_t m_nFileId = 0;        // in a backup session
    int64_t m_nDirId = 0;         // in a backup session
    int64_t m_nAppId = 0;         // in a backup session
    double m_dField11 = 0;
    int64_t m_nField12 = 0;
    int64_t m_nGenId = 0;         // generation id, in a backup session
    static const ApiRecordLayout& Layout();
};
struct BackupFileWResp {
    static const ApiRecordLayout& Layout();
};
struct BackupFileWList : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};

// ---- BackupFile (message 104, version 38): a file to a client ----
// The server sends a file (an upgrade download) as a series of requests, one
// block in each list.  The last block's request has kLastFileBlock set; a file
// that ends on a block boundary ends with that full block (the sender reads a
// block ahead, activity/upgrade/fileblocksender.h).
struct BackupFileReq {
    int64_t m_nFlagWord = 0;      // kLastFileBlock on the last block
    int64_t m_nAuxLong1 = 0;      // 0 from this server, not read by it (so are the other Aux fields)
    char m_szAuxBytes[256] = {};  // bytes<255> text: 8-bit, at most 255 bytes, sent without its NUL
    double m_dFileSize = 0;       // the file's size in bytes
    double m_dAuxReal1 = 0;
    char m_AuxBlock[16] = {};     // 16 zero bytes from this server
    int64_t m_nAuxLong2 = 0;
    int64_t m_nAuxLong3 = 0;
    int64_t m_nAuxLong4 = 0;
    int64_t m_nAuxLong5 = 0;
    double m_dAuxReal2 = 0;
    static const ApiRecordLayout& Layout();
};
struct BackupFileResp {
    static const ApiRecordLayout& Layout();
};
struct BackupFileList : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};

// ---- Complete (message 260, version 5): the end of a transfer or session ----
// A client ends its session with its completion code and its event blocks
// (system/chain/clienteventlog.h), one block an item; the server ends an upgrade
// transfer with code 0 and no items.
struct CompleteReq {
    int32_t m_nValue = 0;  // the completion code; -3 carries none; 0 when the server ends an upgrade transfer
    static const ApiRecordLayout& Layout();
};
struct CompleteResp {
    static const ApiRecordLayout& Layout();
};
// One event block.  Unlike the other blocks, m_nDataLength keeps the length
// the sender announced: m_Data holds at most kMaxFileBlock bytes of it, so a
// block announced longer is refused whole by its reader (never taken cut).
// Read at most min(m_nDataLength, kMaxFileBlock) bytes of m_Data.
struct CompleteList : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};

// ---- ResumeFiles (message 4090, version 5) ----
// Within a backup session: operation 0 discards the partly received files of
// the session's set (no items back), operation 1 lists them.  The request
// carries no items.
struct ResumeFilesReq {
    int64_t m_nValue = 0;  // not read by the server
    static const ApiRecordLayout& Layout();
};
struct ResumeFilesResp {
    static const ApiRecordLayout& Layout();
};
// One file of an interrupted backup that the client may continue: a row of
// table resume_files of the session's set; the header fields come from the
// data header of the partly received file (little-endian there), listed only
// when that header matches the row.  The header fields are the bytes the
// client wrote, returned as they are.
struct ResumeFilesList {
    int64_t m_nAppId = 0;        // app_id
    int64_t m_nDirId = 0;        // dir_id
    int64_t m_nFileId = 0;       // file_id: the key of a ResumeAclBuffer request
    int64_t m_nGenId = 0;        // gen_id
    double m_dHeaderSize = 0;    // header bytes 35-42: the first of its two file sizes
    int64_t m_nHeaderWord31 = 0; // header bytes 31-34
    int64_t m_nHeaderWord27 = 0; // header bytes 27-30
    char m_Signature[16] = {};   // signature
    double m_dProtSize = 0;      // prot_size
    double m_dQvSize = 0;        // qv_size: the bytes of the partial file the row accounts for
    int64_t m_nStorageId = 0;    // storage_id
    std::string m_sFileName;     // the name stored behind the header
    int32_t m_nEncryption = 0;   // from the header
    int64_t m_nCompression = 0;  // from the header
    int64_t m_nFileFlags = 0;    // from the header
    int64_t m_nAclLength = 0;    // from the header: what ResumeAclBuffer returns for the file
    int64_t m_nFlag = 0;         // flag
    char m_EncryptIv[16] = {};   // encrypt_iv: listed only when it equals the header's
    static const ApiRecordLayout& Layout();
};

// ---- ResumeAclBuffer (message 4088, version 1) ----
// Within a backup session, after a listing: the ACL block of one listed
// file, in pieces of at most kMaxFileBlock bytes (an empty block is one
// empty item).  The request carries no items.
struct ResumeAclBufferReq {
    int64_t m_nValue = 0;   // not read by the server
    int64_t m_nFileId = 0;  // m_nFileId of a ResumeFilesList item of this session
    static const ApiRecordLayout& Layout();
};
struct ResumeAclBufferResp {
    static const ApiRecordLayout& Layout();
};
struct ResumeAclBufferList : FileBlockRecord {
    static const ApiRecordLayout& Layout();
};

// ---- ErrorReport (message 4290, version 1): an error sent to a client ----
// The server sends the request without waiting for an answer; a client that
// answers sends the response without fields or items.
struct ErrorReportReq {
    static const ApiRecordLayout& Layout();
};
struct ErrorReportResp {
    static const ApiRecordLayout& Layout();
};
struct ErrorReportList {
    int64_t m_nErrorNumber = 0;  // travels as int32: a client number above 2^31 - 1 comes back negative
    int64_t m_nSeverity = 0;     // bits 8 to 10 of the type word, minus 1 (as the event log keeps it)
    int64_t m_nCategory = 0;     // the low 8 bits of the type word
    std::string m_sText;
    static const ApiRecordLayout& Layout();

    // The item that reports the error: its number and text, and its type word
    // split into severity and category.
    static ErrorReportList FromError(const CApiError& error);
};

QV_DECLARE_MESSAGE(BackupFileW_Request_Msg, BackupFileWReq, BackupFileWList, 480, 4);
QV_DECLARE_MESSAGE(BackupFileW_Response_Msg, BackupFileWResp, BackupFileWList, 480, 4);
QV_DECLARE_MESSAGE(BackupFile_Request_Msg, BackupFileReq, BackupFileList, 104, 38);
QV_DECLARE_MESSAGE(BackupFile_Response_Msg, BackupFileResp, BackupFileList, 104, 38);
QV_DECLARE_MESSAGE(Complete_Request_Msg, CompleteReq, CompleteList, 260, 5);
QV_DECLARE_MESSAGE(Complete_Response_Msg, CompleteResp, CompleteList, 260, 5);
QV_DECLARE_MESSAGE(ResumeFiles_Request_Msg, ResumeFilesReq, ResumeFilesList, 4090, 5);
QV_DECLARE_MESSAGE(ResumeFiles_Response_Msg, ResumeFilesResp, ResumeFilesList, 4090, 5);
QV_DECLARE_MESSAGE(ResumeAclBuffer_Request_Msg, ResumeAclBufferReq, ResumeAclBufferList, 4088, 1);
QV_DECLARE_MESSAGE(ResumeAclBuffer_Response_Msg, ResumeAclBufferResp, ResumeAclBufferList, 4088, 1);
QV_DECLARE_MESSAGE(ErrorReport_Request_Msg, ErrorReportReq, ErrorReportList, 4290, 1);
QV_DECLARE_MESSAGE(ErrorReport_Response_Msg, ErrorReportResp, ErrorReportList, 4290, 1);

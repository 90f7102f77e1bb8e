// The native-archive link's messages and the link's message set as data.
// This server is the client of the link: it connects to the native-archive
// server, logs in first (NativeArchiveLogin 5490), opens an archive session
// (NativeArchiveRequest 5492), asks for each directory's id and held names
// (NativeArchiveDir 5494), sends each file's data in chunks
// (NativeArchiveFile 5496, version 2) and ends the session
// (NativeArchiveComplete 5498).  The archive server holds back or releases
// the file data (NativeArchiveQueue 5500, never answered).  The link also
// carries the transport's KeepAlive (10) and MessageStatus (5562).  Every
// message but NativeArchiveFile is version 1.  The factory and classifier objects that hand the set to
// the transport are in system/links/nativearchiveconnection.h.
//
// The login key is a secret: never logged or printed, cleared when the
// record goes.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

class Abstract_Api_Structure;

// Header of the login request.
struct NativeArchiveLoginReq {
    NativeArchiveLoginReq() = default;
    NativeArchiveLoginReq(const NativeArchiveLoginReq&) = default;
    NativeArchiveLoginReq& operator=(const NativeArchiveLoginReq&) = default;
    ~NativeArchiveLoginReq();

    int64_t m_lOne = 0;          // 1 in every login this server sends
    std::string m_sVersion;      // this server's version
    std::string m_sMinVersion;   // the lowest archive-server version this server works with
    std::string m_sHostName;     // this server's host name
    std::string m_sArchiveKey;   // the configured key in its stored form; empty: none (a secret)
    static const ApiRecordLayout& Layout();
};
// Header of the login answer: a text the link keeps.
struct NativeArchiveLoginResp {
    std::string m_sLoginText;
    static const ApiRecordLayout& Layout();
};
// No fields; no operation carries it.
struct NativeArchiveLoginList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(NativeArchiveLogin_Request_Msg, NativeArchiveLoginReq, NativeArchiveLoginList, 5490, 1);
QV_DECLARE_MESSAGE(NativeArchiveLogin_Response_Msg, NativeArchiveLoginResp, NativeArchiveLoginList, 5490, 1);

// Header of the request that opens an archive session.
struct NativeArchiveRequestReq {
    std::string m_sAccountNumber;   // the customer's account number
    std::string m_sCompanyName;     // the customer's company name
    std::string m_sBoxSnum;         // the client's serial number
    std::string m_sDescription;     // the client's description
    std::string m_sRequestText;     // the text of the restore request that started the session
    int64_t m_lRequestNumber = 0;   // that request's number
    int64_t m_lReserved1 = 0;       // always 0
    double m_dReserved2 = 0;        // always 0
    int64_t m_lThreadDir = 0;       // configured directory threads (1 to 10)
    int64_t m_lThreadSingle = 0;    // configured single-file threads (1 to 10)
    int64_t m_lThreadMulti = 0;     // configured multi-file threads (1 to 10)
    static const ApiRecordLayout& Layout();
};
// Its answer: read, not used (only the answer's error decides).
struct NativeArchiveRequestResp {
    std::string m_sText;
    int64_t m_lValue = 0;
    static const ApiRecordLayout& Layout();
};
struct NativeArchiveRequestList {
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(NativeArchiveRequest_Request_Msg, NativeArchiveRequestReq, NativeArchiveRequestList, 5492, 1);
QV_DECLARE_MESSAGE(NativeArchiveRequest_Response_Msg, NativeArchiveRequestResp, NativeArchiveRequestList, 5492, 1);

// A directory of the backup set, before its files are sent.
struct NativeArchiveDirReq {
    std::string m_sPath;
    static const ApiRecordLayout& Layout();
};
// The id the archive server gives the directory (0: refused).
struct NativeArchiveDirResp {
    int64_t m_lDirId = 0;
    static const ApiRecordLayout& Layout();
};
// One name the archive server already holds in the directory.
struct NativeArchiveDirList {
    std::string m_sName;
    double m_dValue = 0;   // reported by the archive server; not used
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(NativeArchiveDir_Request_Msg, NativeArchiveDirReq, NativeArchiveDirList, 5494, 1);
QV_DECLARE_MESSAGE(NativeArchiveDir_Response_Msg, NativeArchiveDirResp, NativeArchiveDirList, 5494, 1);

// The most data one chunk of a file carries.
constexpr int32_t kNativeArchiveChunkBytes = 0x80000;

// Header of one chunk of a file's data (version 2).  The data area is held
// in place, so one request takes a little over 512 KiB.
struct NativeArchiveFileReq {
    int64_t m_lDirId = 0;          // the directory's id; no chunk goes while it is 0
    int64_t m_lHandle = 0;         // 0 in the first chunk, then the first chunk's answer
    std::string m_sName;           // the file's name within its directory
    int64_t m_lChunk = 0;          // 0, 1, 2 ... within the file
    char m_Md5[32] = {};          // MD5 of the data sent so far (16 bytes), 16 zero bytes
    int64_t m_lReserved = 0;       // always 0
    double m_dLength = 0;          // this chunk's byte count
    int32_t m_nDataLength = 0;     // this chunk's byte count
    char m_Data[kNativeArchiveChunkBytes];
    static const ApiRecordLayout& Layout();
};
// The handle for the later chunks of the file.
struct NativeArchiveFileResp {
    int64_t m_lHandle = 0;
    static const ApiRecordLayout& Layout();
};
struct NativeArchiveFileList {
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(NativeArchiveFile_Request_Msg, NativeArchiveFileReq, NativeArchiveFileList, 5496, 2);
QV_DECLARE_MESSAGE(NativeArchiveFile_Response_Msg, NativeArchiveFileResp, NativeArchiveFileList, 5496, 2);

// The end-of-session report.
struct NativeArchiveCompleteReq {
    int64_t m_lComplete = 0;   // 1: the session ended normally; 0 otherwise
    int64_t m_lReserved1 = 0;  // always 0
    double m_dReserved2 = 0;   // always 0
    static const ApiRecordLayout& Layout();
};
// Read, not used.
struct NativeArchiveCompleteResp {
    int64_t m_lValue = 0;
    static const ApiRecordLayout& Layout();
};
struct NativeArchiveCompleteList {
    static const ApiRecordLayout& Layout();
};
QV_DECLARE_MESSAGE(NativeArchiveComplete_Request_Msg, NativeArchiveCompleteReq, NativeArchiveCompleteList, 5498, 1);
QV_DECLARE_MESSAGE(NativeArchiveComplete_Response_Msg, NativeArchiveCompleteResp, NativeArchiveCompleteList, 5498,
                   1);

// The archive server's flow control: state 1 lets file data go, any other
// value holds it back.  Only the factory makes these messages.
struct NativeArchiveQueueReq {
    int64_t m_lState = 0;
    static const ApiRecordLayout& Layout();
};
struct NativeArchiveQueueResp {
    static const ApiRecordLayout& Layout();
};
struct NativeArchiveQueueList {
    static const ApiRecordLayout& Layout();
};

namespace nativearchiveset {

enum : int32_t {
    kKeepAlive = 10,
    kLogin = 5490,
    kRequest = 5492,
    kDir = 5494,
    kFile = 5496,
    kComplete = 5498,
    kQueue = 5500,
    kMessageStatus = 5562,
};

// The operations of a NativeArchiveFile chunk.
enum : int32_t {
    kChunkMiddle = 0,    // more data follows (one-way)
    kChunkWhole = 1,     // the whole file in one chunk (one-way)
    kChunkFirst = 2,     // the first chunk of a longer file; answered with the handle
    kChunkCutShort = 3,  // the last data of a file whose sending was cut short (one-way)
    kChunkLast = 4,      // the last chunk of a longer file (one-way)
};

// The message of (id, version) for the direction (1 request, any other
// value the response), owned by the caller; null outside the set.
Abstract_Api_Structure* Create(int32_t nId, int32_t nVersion, int nDirection);
// The parts word of (id, version, operation); -1 outside the set.  Bit 0
// the request's header, bit 1 its list, bit 2 the answer's header, bit 3
// its list.
int OperationFlags(int32_t nId, int32_t nVersion, int32_t nOperation);

}  // namespace nativearchiveset

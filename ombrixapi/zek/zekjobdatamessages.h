// Messages that carry an archived file's contents and end a job:
// ZekJobFileData (4194/4), the file-data stream block by block, and
// ZekJobControl (4212/1), the end of a job.  Which parts travel is the
// set's table (zekmessageset.h): every ZekJobFileData operation sends the
// request header, only the last block's (operation 2) is answered with a
// header; ZekJobControl's answer is its error alone.  Neither carries items.
//
// Field forms as in zeklinkmessages.h.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ZekJobFileData: one block of a file's file-data stream ----

// Bytes of a full block; a reader keeps at most this many.
constexpr int32_t kZekFileDataBlockSize = 32800;

// Operation codes of ZekJobFileData.
constexpr int kZekFileDataOpBlock = 0;   // a full block, posted without waiting for an answer
constexpr int kZekFileDataOpCancel = 1;  // the file is abandoned: no data, the cancel text
constexpr int kZekFileDataOpLast = 2;    // the last block (possibly empty); answered with the archive reference

// 16 bytes, the block's length rounded up to 4 and the text: 20 for an
// empty last block, 32,820 for a full block.  One request may serve many
// files: its owner sets m_lDataRef and m_lBlockNo back to 0 before each new
// file; a copy (Clone, CopyValues) holds the whole block, so it can be
// queued while the owner refills its own.
struct ZekJobFileDataReq {
    int64_t m_lJobId = 0;
    int64_t m_lDataRef = 0;               // the id the generation's or library file's registration gave
    int32_t m_nDataLen = 0;               // valid bytes of m_Data
    char m_Data[kZekFileDataBlockSize] = {};
    std::string m_sCancelText;            // empty but in a cancel
    int64_t m_lBlockNo = 0;               // 1 for a file's first message, one more for each after it
    static const ApiRecordLayout& Layout();
};
// Read for the last block only.
struct ZekJobFileDataResp {
    int64_t m_lArchiveRef = 0;  // the id the archiving server holds the completed file under
    static const ApiRecordLayout& Layout();
};
struct ZekJobFileDataList {
    static const ApiRecordLayout& Layout();
};

// ---- ZekJobControl: ends a job ----

struct ZekJobControlReq {
    int64_t m_lJobId = 0;
    static const ApiRecordLayout& Layout();
};
struct ZekJobControlResp {
    static const ApiRecordLayout& Layout();
};
struct ZekJobControlList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ZekJobFileData_Request_Msg, ZekJobFileDataReq, ZekJobFileDataList, 4194, 4);
QV_DECLARE_MESSAGE(ZekJobFileData_Response_Msg, ZekJobFileDataResp, ZekJobFileDataList, 4194, 4);
QV_DECLARE_MESSAGE(ZekJobControl_Request_Msg, ZekJobControlReq, ZekJobControlList, 4212, 1);
QV_DECLARE_MESSAGE(ZekJobControl_Response_Msg, ZekJobControlResp, ZekJobControlList, 4212, 1);

// Records of the two group-protocol messages that carry a replicated backup
// set's stored data once its replication has started (grpreplicationrecords.h):
//   GrpCheckDir  the source's description of one stored directory (the set's
//                root, an application or a directory) with its elements; the
//                target answers with the elements the source is to go on with;
//   GrpFileData  one block of one file, with its sequence number and the
//                running MD5 digest of the file's data up to this block.
// The account, client and set are those of the activity bound to the
// connection; the messages name application, directory, file and generation
// inside the set.  Every integer field travels as int32: an int64 member as
// its low 32 bits, read back sign-extended (DirValue2 alone is held in 32
// bits).  The signature is 16 raw bytes; Data a counted block read into
// kGrpFileDataMax bytes (a longer one is cut, its rest consumed).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- GrpCheckDir (message 4422, version 1) ----
// The five values and two texts travel in this order: 1, 5, 4, 2, 3, then
// the third text before the second.
struct GrpCheckDirReq {
    int64_t m_nAppId = 0;      // 0 with DirID 0: the set's root (the set's own description)
    int64_t m_nDirId = 0;      // 0: the application's level
    int64_t m_nDirType = 0;    // the description's type
    int64_t m_nDirTime = 0;    // the description's time stamp
    std::string m_sDirName;    // the description's name
    int64_t m_nDirValue1 = 0;
    int64_t m_nDirValue5 = 0;
    int64_t m_nDirValue4 = 0;
    int32_t m_nDirValue2 = 0;  // held in 32 bits on both sides
    int64_t m_nDirValue3 = 0;
    std::string m_sDirText2;   // the description's third text
    std::string m_sDirText1;   // the description's second text
    int64_t m_nDirFlags = 0;   // the description's flags word
    static const ApiRecordLayout& Layout();
};
struct GrpCheckDirResp {
    static const ApiRecordLayout& Layout();
};
// One element of the directory: in a directory a stored file (or the
// time-push file, FileID kGrpTimePushFileId, GenID its value); at the root
// an application; in an application a directory.
struct GrpCheckDirList {
    int64_t m_nFileId = 0;
    int64_t m_nGenId = 0;  // the file's generation, the time-push value, or the value the directory lists
    static const ApiRecordLayout& Layout();
};

// ---- GrpFileData (message 4428, version 2) ----
// Operation words: a block with more to follow, the source gives the file
// up (nothing of the message is written), the file's last block.
constexpr int kGrpFileDataBlock = 0;
constexpr int kGrpFileDataCancel = 1;
constexpr int kGrpFileDataLast = 2;
// DataFlags of the first block sent after a resume.
constexpr int64_t kGrpFileDataResumed = 2;
// FileID of a directory's time-push file "_zek_timepush".
constexpr int64_t kGrpTimePushFileId = -1;
// Data bytes of one block; every block but a file's last is full.
constexpr int32_t kGrpFileDataMax = 32800;

struct GrpFileDataReq {
    int64_t m_nAppId = 0;
    int64_t m_nDirId = 0;
    int64_t m_nFileId = 0;            // kGrpTimePushFileId: the directory's time-push file
    int64_t m_nGenId = 0;             // for the time-push file its value
    int64_t m_nFileType = 0;          // the transfer's file kind, the same in every block
    int64_t m_nDataFlags = 0;         // kGrpFileDataResumed on the first block after a resume, else 0
    char m_Signature[16] = {};        // MD5 of the file's data from block 0 to this one
    int64_t m_nSeqId = 0;             // the block's number, from 0 for each file
    int32_t m_nDataLength = 0;        // bytes used in m_Data, at most kGrpFileDataMax
    char m_Data[kGrpFileDataMax] = {};
    static const ApiRecordLayout& Layout();
};
struct GrpFileDataResp {
    static const ApiRecordLayout& Layout();
};
struct GrpFileDataList {
    static const ApiRecordLayout& Layout();
};

// Bytes of the prefix that opens block 0 of a file of the kind, and that the
// receiver's resume row keeps (GrpResumeInfo's ExtraData has the same
// length): 8 for kinds 2 and 5, 32 for 3, 6 and 7, 40 for 8 and 9, 0 for
// every other kind.
int32_t GrpBlockPrefixSize(int64_t nFileType);

QV_DECLARE_MESSAGE(GrpCheckDir_Request_Msg, GrpCheckDirReq, GrpCheckDirList, 4422, 1);
QV_DECLARE_MESSAGE(GrpCheckDir_Response_Msg, GrpCheckDirResp, GrpCheckDirList, 4422, 1);
QV_DECLARE_MESSAGE(GrpFileData_Request_Msg, GrpFileDataReq, GrpFileDataList, 4428, 2);
QV_DECLARE_MESSAGE(GrpFileData_Response_Msg, GrpFileDataResp, GrpFileDataList, 4428, 2);

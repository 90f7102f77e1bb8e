// The operator protocol's messages that look inside one stored generation
// of a client's file without downloading it.  Both name the generation by
// the seven ids it is stored under: customer, client, backup set number,
// application, directory, file and generation.
//   ParseStreamInfo (5184, version 1): the backup-stream records of a file
//   whose restore the operator had the server prepare before (the file
//   restore request with the same seven ids): each record is a 20-byte
//   little-endian header (stream id, attributes, 64-bit data size, name
//   size), the UTF-16 name, then the data.
//   FileDeltaBlock (5682, version 3): the blocks whose data one delta
//   generation stores itself (negative entries of its block map), with
//   their stored sizes and checksums.
// Each is a request/response pair over the message template, made by the
// operator table for its one version.
//
// Operation 0 (both; any other is refused before a handler sees it):
//   ParseStreamInfo  the request's header for the answer's items: one per
//                    complete record in file order; the walk ends, without
//                    error, at a cut or implausible record (a negative
//                    size, a name above 65536 bytes, data past the end)
//   FileDeltaBlock   the request's header for the answer's header and
//                    items: the stored blocks among block numbers
//                    m_lStartBlock up to m_lStartBlock + m_lScanCount (and
//                    below m_lTotalBlocks), ascending, at most m_lMaxItems
//                    (10000 when 0 or less) with m_bMore 1 when the range
//                    held a further one.  A negative m_lStartBlock is
//                    refused before the block map is read; a map entry is
//                    never looked up outside 0 to m_lTotalBlocks - 1
// Request items are ignored.  An answer with an error has no items and a
// header of zeros.
//
// The 64-bit numbers travel as their low 32 bits and come back
// sign-extended (a checksum of 2^31 or more arrives negative, its 32 bits
// unchanged); offsets and sizes of records are doubles.  Every field of a
// new record is zero or empty.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- ParseStreamInfo ----
// The generation of the prepared restore; 28 bytes on the wire.
struct ParseStreamInfoReq {
    int64_t m_lAccountID = 0;  // customer.account_id
    int64_t m_lBoxID = 0;      // qvbox.box_id
    int64_t m_lReqID = 0;      // the backup set's number within the client (backup_sets.req_id)
    int64_t m_lAppID = 0;      // the application within the backup set
    int64_t m_lDirID = 0;      // the file's directory
    int64_t m_lFileID = 0;
    int64_t m_lGenID = 0;      // the file's generation
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct ParseStreamInfoResp {
    static const ApiRecordLayout& Layout();
};
// One backup-stream record; 24 bytes and the name on the wire.
struct ParseStreamInfoList {
    int64_t m_lStreamID = 0;          // the record's stream id (signed)
    int64_t m_lStreamAttributes = 0;  // its attributes (signed)
    double m_dDataOffset = 0;         // offset of its data from the start of the contents (past the name)
    double m_dDataSize = 0;           // bytes of its data
    std::string m_sStreamName;        // its name as UTF-8; empty without one
    static const ApiRecordLayout& Layout();
};

// ---- FileDeltaBlock ----
// The generation and the range; 12 bytes and the path on the wire.
struct FileDeltaBlockReq {
    std::string m_sPath;        // "customer/client/set/application/directory/file.generation" in decimal,
                                // e.g. "12/345/2/1/77/123.3"; text after the seventh number is ignored
    int64_t m_lStartBlock = 0;  // the first block number examined (from 0; below 0 refused)
    int64_t m_lScanCount = 0;   // how many block numbers are examined from m_lStartBlock on
    int64_t m_lMaxItems = 0;    // the most items answered; 0 or less: 10000
    static const ApiRecordLayout& Layout();
};
// The generation's counts; 12 bytes on the wire.
struct FileDeltaBlockResp {
    int64_t m_lTotalBlocks = 0;  // entries of the delta file's block map
    int64_t m_lDeltaBlocks = 0;  // blocks whose data the delta file stores
    int32_t m_bMore = 0;         // 1: the answer stopped at m_lMaxItems with a further block to list
    static const ApiRecordLayout& Layout();
};
// One stored block; 12 bytes on the wire.
struct FileDeltaBlockList {
    int64_t m_lBlockNo = 0;    // the block's number within the file
    int64_t m_lBlockSize = 0;  // bytes the delta file stores for it
    int64_t m_lChecksum = 0;   // Adler-32 of those bytes as recorded; 0 when the file records none
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(ParseStreamInfo_Request_Msg, ParseStreamInfoReq, ParseStreamInfoList, 5184, 1);
QV_DECLARE_MESSAGE(ParseStreamInfo_Response_Msg, ParseStreamInfoResp, ParseStreamInfoList, 5184, 1);
QV_DECLARE_MESSAGE(FileDeltaBlock_Request_Msg, FileDeltaBlockReq, FileDeltaBlockList, 5682, 3);
QV_DECLARE_MESSAGE(FileDeltaBlock_Response_Msg, FileDeltaBlockResp, FileDeltaBlockList, 5682, 3);

// The operator's FileDeltaBlock (5682 v3, operation 0): which blocks of
// one delta-coded stored file generation its delta holds, each with its
// stored size and check value.  Any logged-in operator may ask.
//
// The request names the generation as "a/c/s/app/dir/file.gen" (seven
// decimal numbers; fewer: "QVERR_FAILED_TO_PARSE_PATH" with the text) and
// a window of block numbers: from the first block, the given count of
// numbers, cut at the file's block count.  The entry of the directory's
// file store is read when the store holds it, else the stored file itself;
// an open, header or delta failure is answered as that layer set it (the
// delta's with the path).  A library file (flags 0xe0000) and a regular
// file (no 0x4000) answer number -1 with their texts.  A negative first
// block is refused ("QVERR_INVALID_REQUESTED_BLOCK_INDEX"); a negative
// count lists nothing.
//
// The answer's header: the file's block count, the delta's block count,
// and 1 when the list stopped at the most items (request field 4; 0 or
// less: 10000) with a further block to list.  Other operations:
// "QVERR_INVALID_OPERATION".  Reads only; no locks; any thread.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The most items answered when the request gives none.
constexpr int64_t kDeltaBlockDefaultMax = 10000;

int OperOnFileDeltaBlock(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);

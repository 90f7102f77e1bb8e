// The client's own event records, which arrive in the data blocks of its
// Complete message (260): each block is a 16-bit little-endian record count
// and that many records of
//   event time u32, type i16, category i16, error i32, client activity id
//   i32, extra text (i16 byte length + UTF-16LE), event text (i16 byte
//   length + UTF-16LE), extra number i32
// (all little-endian).  The texts become UTF-8 of at most the first 2000
// bytes (1000 units, less a high surrogate whose partner lies beyond them);
// the cursor moves past the whole text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ombrixapi/apirecordlist.h"

class CApiError;
struct CompleteList;

struct ClientEventRecord {
    int64_t m_nTime = 0;
    int32_t m_nType = 0;
    int32_t m_nCategory = 0;
    int64_t m_nError = 0;
    int64_t m_nClientActivityId = 0;
    std::string m_sExText;
    std::string m_sText;
    int64_t m_nExLong = 0;
};

// Longest data of one block (bytes).
constexpr int32_t kClientEventBlockMax = 32800;
// Longest part of a text that is converted (bytes of UTF-16).
constexpr int32_t kClientEventTextMax = 2000;

// Reads the records of one block (nLength bytes, which the caller checks
// to lie between 2 and kClientEventBlockMax and refuses otherwise) in order
// into out.  False when a record is cut short or a text length is negative
// or runs past the block: out then holds the records before it.  A count of
// 0 or less reads none.  A length outside 2..kClientEventBlockMax reads
// nothing and answers false.
bool ParseClientEventBlock(const unsigned char* pData, int32_t nLength, std::vector<ClientEventRecord>& out);

// Stores the records of a Complete request's blocks (its items, in order),
// one clients_event_log row each with userid = sUser, on connection 0 of the
// system database.  Per block:
//   - an announced length above kClientEventBlockMax or below 2:
//     "QVERR_INVALID_DATA_LEN"; this block and every later one are left;
//   - a record count of 0 or less: the block is skipped;
//   - the records that fit are inserted in order; a record cut short (or a
//     negative text length): "QVERR_INVALID_DATA_LEN" after the rows before
//     it, and the next block is read;
//   - a failed insert: the database's error (type 0x304); the rest of the
//     block is left, the next block is read.
// Every error overwrites an earlier one in error, so it ends with the last
// one met; rows inserted before an error stay (no transaction).  An error
// already in error when nothing fails stays as it is.
void StoreClientEventBlocks(const ApiItems<CompleteList>& blocks, const std::string& sUser, CApiError& error);

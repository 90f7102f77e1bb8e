// Fills records and messages with values for round-trip checks, through the
// records' layouts: one function for records of every kind.  Used by the
// round-trip program that recordgen writes for bench_records_compile.
#pragma once

#include <cstdint>
#include <span>
#include <typeinfo>

#include "ombrixapi/api_message.h"

// Sets every field of the record, which must be of the layout's type, to a
// value that nSeed chooses and that comes back unchanged from a write and a
// read: 64-bit members within the 32 bits that travel, counted bytes within
// their array, text within what its field carries (NUL-terminated, UTF-8 of
// one-, two- and three-byte characters), the array bytes behind the sent ones
// zero.  The same seed gives the same values.
void FillRecord(const ApiRecordLayout& layout, void* pRecord, uint32_t nSeed);

// Number of items FillMessage puts into a message (0 to 3).
uint32_t FilledItemCount(uint32_t nSeed);

// Fills header and items of a message through its layouts; false, leaving it
// unchanged, when it is not a message of records.
bool FillMessage(Abstract_Api_Structure& message, uint32_t nSeed);

// The classes of a named message's request and response, for checking what
// the table's factory makes.
struct MessageFiller {
    const char* pszName;
    int nMessageId;
    int nVersion;
    const std::type_info* pRequest;
    const std::type_info* pResponse;
};

// The classes of Name_Request_Msg / Name_Response_Msg (QV_DECLARE_MESSAGE).
#define QV_MESSAGE_FILLER(Name)                                                                     \
    MessageFiller {                                                                                 \
        #Name, Name##_Request_Msg::MESSAGE_ID, Name##_Request_Msg::MESSAGE_VERSION,                 \
            &typeid(Name##_Request_Msg), &typeid(Name##_Response_Msg)                               \
    }

// The filler of (id, version); null when there is none.
const MessageFiller* FindFiller(std::span<const MessageFiller> fillers, int nMessageId, int nVersion);

// Records of the billing link's carrier of operator requests,
// WexMessageMarshaller (message 4780, version 3): the header names the
// carried operator message and the billing GUI's version, the list carries
// the carried message's bytes in chunks of at most 32,800 bytes.  Every
// field is XDR; a 64-bit member travels as its low 32 bits and is read back
// sign-extended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"

// Sent by the billing side.
struct WexMessageMarshallerReq {
    int64_t m_nSpareValue = 0;       // carried, never read by the server
    int64_t m_nMessageId = 0;        // request id of the carried message
    int64_t m_nMessageVersion = 0;   // its version
    int32_t m_nOperation = 0;        // operation handed to its handler
    int64_t m_nDataSize = 0;         // bytes of the carried request body
    std::string m_sClientVersion;    // the billing GUI's "%d.%d.%d.%d"
    std::string m_sSpareText;        // carried, never read by the server
    static const ApiRecordLayout& Layout();
};

// Filled by the server.
struct WexMessageMarshallerResp {
    int64_t m_nDataSize = 0;         // bytes of the carried response body
    static const ApiRecordLayout& Layout();
};

// One chunk of a carried body, in both directions: an opaque of at most
// kChunkBytes; a longer one is cut to its first kChunkBytes on reading and
// the rest of it skipped.
struct WexMessageMarshallerList {
    static constexpr size_t kChunkBytes = 32800;
    int32_t m_nLength = 0;
    char m_Chunk[kChunkBytes] = {};
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(WexMessageMarshaller_Request_Msg, WexMessageMarshallerReq, WexMessageMarshallerList, 4780, 3);
QV_DECLARE_MESSAGE(WexMessageMarshaller_Response_Msg, WexMessageMarshallerResp, WexMessageMarshallerList, 4780, 3);

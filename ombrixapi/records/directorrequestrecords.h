// Records and messages of the director request (QvDirectorRequest, 606,
// version 3): a leaf's call of a director operation, executed on the
// director.  The request names the operation by its code and carries the
// arguments packed in its buffer; the response carries the results packed
// the same way.  Only the header records travel (operation 0); the buffers
// go as XDR opaque behind their length, and a longer opaque than the buffer
// is cut to it on reading, the rest skipped.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// The most packed bytes of a request or a response.
constexpr int32_t kDirectorRequestBufferSize = 32800;

struct QvDirectorRequestReq {
    int64_t m_nCode = 0;    // the director request code
    int32_t m_nLength = 0;  // packed bytes in the buffer
    char m_abBuffer[kDirectorRequestBufferSize] = {};
    static const ApiRecordLayout& Layout();
};
struct QvDirectorRequestResp {
    int32_t m_nLength = 0;
    char m_abBuffer[kDirectorRequestBufferSize] = {};
    static const ApiRecordLayout& Layout();
};
struct QvDirectorRequestList {
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(QvDirectorRequest_Request_Msg, QvDirectorRequestReq, QvDirectorRequestList, 606, 3);
QV_DECLARE_MESSAGE(QvDirectorRequest_Response_Msg, QvDirectorRequestResp, QvDirectorRequestList, 606, 3);

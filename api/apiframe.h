// The frame format shared by every protocol of the system: a 16-byte prefix,
// a request or response header and the message body.
//
//   prefix    FF, checksum, version (little-endian 16 bits), then XDR int32
//             sequence, continuation (always written 0) and length (bytes
//             after the prefix)
//   request   message id (even), operation code, status, body size
//   response  message id + 1 (odd), error code, flags, error text (XDR
//             string), [extra value when flags & 0x800], body size
//
// 64-bit values travel as their low 32 bits and are read back sign-extended.
// Every writer and reader is resumable: false means the archive cannot take
// or supply the next field now, and the next call continues at that field;
// a finished write or read resets its step counter.
#pragma once

#include <cstdint>

#include "ombrixapi/apierror.h"

class XDRArchive;
class Abstract_Api_Structure;

// Response flags.
constexpr uint32_t API_FLAG_CATEGORY_MASK = 0xFF;  // the error's category
constexpr uint32_t API_FLAG_INFORMATION = 0x10;    // class neither warning nor error
constexpr uint32_t API_FLAG_WARNING = 0x100;       // class 2 (warning)
constexpr uint32_t API_FLAG_HAS_EXTRA = 0x800;     // an extra value follows the text

// Error texts: the field holds 15,150 bytes plus a terminator; at most 5,049
// UTF-16 units travel.
constexpr int API_ERROR_TEXT_BYTES = 15150;
constexpr int API_ERROR_TEXT_FIELD = 15152;
constexpr int API_ERROR_TEXT_UNITS = API_ERROR_TEXT_BYTES / 3 - 1;

// Header sizes without body (and, for a response, without error text units
// and extra value).
constexpr int API_REQUEST_HEADER_SIZE = 16;
constexpr int API_RESPONSE_HEADER_SIZE = 20;
constexpr int API_FRAME_PREFIX_SIZE = 16;

class ApiFramePrefix {
public:
    // Writes marker, checksum and version bytes (computed from the fields),
    // then sequence, continuation and length.
    bool Write(XDRArchive* pArchive);
    // Clears bBad, then reads.  Four bytes that do not start with 0xFF set
    // bBad and answer false; those bytes are consumed and the next call reads
    // the next four bytes as a new prefix.  A checksum that does not match
    // the values read sets bBad and answers false after all 16 bytes were
    // consumed.  A false answer without bBad means: more input needed.
    bool Read(XDRArchive* pArchive, bool& bBad);

    // The checksum byte of the values: low 8 bits of -(V + S + K + L) in
    // 32-bit arithmetic (V the 16-bit version).
    static uint8_t Checksum(int32_t nVersion, int64_t nSequence, int64_t nContinuation,
                            int64_t nLength);

    unsigned char m_Bytes[4] = {0, 0, 0, 0};  // marker, checksum, version low, high
    uint32_t m_nStep = 0;
    int32_t m_nVersion = 0;
    int64_t m_nSequence = 0;
    int64_t m_nContinuation = 0;
    int64_t m_nLength = 0;
};

// The request header.  The sender writes all four fields; the receiver has
// read the message id already (to tell request from response) and reads the
// other three.
class ApiRequestHeader {
public:
    bool Write(XDRArchive* pArchive);
    // Operation code, status and body size (the body size as int32 into the
    // 64-bit field).
    bool Read(XDRArchive* pArchive);

    uint32_t m_nStep = 0;
    int32_t m_nMessageId = 0;
    int32_t m_nOperation = 0;
    int32_t m_nStatus = 0;
    int64_t m_nBodySize = 0;
};

class ApiResponseHeader {
public:
    // Message id (the request id + 1), error code and flags from the error
    // (the text only when there is an error, cut to 15,150 bytes), and the
    // extra value when the status is nonzero.  The body size is set by the
    // caller.
    void SetFrom(int32_t nMessageId, const CApiError& error, int64_t nStatus);

    // All fields; flags with 0x800 exactly when the has-extra flag is set.
    bool Write(XDRArchive* pArchive);
    // The fields after the message id: error code, flags, text (at most 5,049
    // units kept, the rest skipped), the extra value when flags has 0x800,
    // body size.  The kept flags lose 0x800 (m_bHasExtra tells).
    bool Read(XDRArchive* pArchive);

    // The type word the sender's flags give: the category from the low byte
    // (without API_FLAG_INFORMATION, which shares it: categories are below
    // 0x10), the class 2 for API_FLAG_WARNING, 1 for API_FLAG_INFORMATION
    // (the flags do not tell a class 0 from 1) and 3 otherwise.
    int32_t ErrorType() const;

    // Wire bytes of the error text after its count word.
    int64_t ErrorTextWireSize() const;
    // A response that carries its error text instead of a body.
    bool IsErrorForm() const { return m_nErrorCode != 0 && m_szErrorText[0] != 0; }

    uint32_t m_nWriteStep = 0;
    uint32_t m_nReadStep = 0;
    int32_t m_nMessageId = 0;
    int64_t m_nErrorCode = 0;
    uint32_t m_nFlags = 0;
    char m_szErrorText[API_ERROR_TEXT_FIELD] = {0};
    int32_t m_nExtraValue = 0;
    int64_t m_nBodySize = 0;
    bool m_bHasExtra = false;
};

// Part selector of a message body from the operation flags: for a request
// 0x1 selects the header record and 0x2 the list, for a response 0x4 and 0x8.
// Result: bit 0 header record, bit 1 list.
int ApiBodyParts(int nOperationFlags, bool bResponse);

// The frame being sent by one manager; reused for every frame.
class ApiSendFrame {
public:
    // Prepares a request frame: parts from the flags, prefix (version of the
    // message, the sequence, continuation 0, length 16 + body), request
    // header (id, operation code, status of the message), body size.
    void PrepareRequest(XDRArchive* pArchive, Abstract_Api_Structure* pMessage,
                        uint64_t nSequence, int nOperation, int nOperationFlags);
    // Prepares a response frame for the message (which carries its request's
    // id): response header from id + 1, the message's error and status; a
    // response in error form (error number and text both set) has no body.
    // A message marked m_bBodyWithError goes with its body and an empty
    // error text.
    void PrepareResponse(XDRArchive* pArchive, Abstract_Api_Structure* pMessage,
                         uint64_t nSequence, int nOperationFlags);

    // Step 0 the prefix, step 1 the header (then the message's write progress
    // is reset), step 2 the body; a response in error form ends after step 1.
    bool Write(XDRArchive* pArchive);

    uint32_t m_nStep = 0;
    uint32_t m_nIsResponse = 0;
    uint32_t m_nParts = 0;
    ApiFramePrefix m_Prefix;
    ApiResponseHeader m_Response;
    ApiRequestHeader m_Request;
    Abstract_Api_Structure* m_pMessage = nullptr;  // not owned
};

// Sequence numbers of one manager (an unsigned 64-bit counter starting at 0).
// When the channel is attached the accepting side makes the counter odd and
// the connecting side makes it even, so the two directions never share a
// number.
void ApiAttachSequence(uint64_t& nCounter, bool bAccepted);
// The number of the next request: a counter at 2,147,483,000 or above is
// first reduced to its lowest bit, then 2 is added; the result is the new
// counter and the number.
uint64_t ApiNextSequence(uint64_t& nCounter);

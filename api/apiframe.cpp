/*
 * Turns messages into framed bytes and takes prefixes and headers apart again, in steps that stop
 * when the archive cannot go on and resume at the same field on the next call. A sender calls one
 * of the Prepare methods, which sizes the body and fixes the lengths, then repeats Write until it
 * answers true: prefix, header, body. On the receiving side prefix and header are read separately,
 * and the body is left to the message. Progress lives in step counters inside the objects, so an
 * object serves one frame at a time. The last two functions number a connection's frames.
 */
#include "api/apiframe.h"

#include <algorithm>
#include <cstring>

#include "api/apimessagebase.h"
#include "api/resumablesteps.h"
#include "api/xdrarchive.h"

namespace {

// 64-bit values travel as their low 32 bits (an XDR long).
bool PutInt64AsLong(XDRArchive* pArchive, int64_t nValue)
{
    // Only values from -2147483648 to 2147483647 survive the trip: 3000000000 is read back as
    // -1294967296.
    return pArchive->PutLong(static_cast<long>(nValue));
}

// Read back sign-extended; the target changes only when the read succeeds.
bool GetLongAsInt64(XDRArchive* pArchive, int64_t& nTarget)
{
    long nValue = 0;
    if (!pArchive->GetLong(&nValue))
        return false;
    nTarget = nValue;
    return true;
}

}  // namespace

// ------------------------------------------------------------ ApiFramePrefix

uint8_t ApiFramePrefix::Checksum(int32_t nVersion, int64_t nSequence, int64_t nContinuation,
                                 int64_t nLength)
{
    // Both sides sum the low 32 bits, so a sender's 64-bit value and the receiver's sign-extended
    // one give the same byte. Version 1, sequence 3, continuation 0 and length 16 add up to 20;
    // the byte is then 236, which brings the sum to 256.
    const uint32_t nSum = (static_cast<uint32_t>(nVersion) & 0xFFFFu) +
                          static_cast<uint32_t>(nSequence) +
                          static_cast<uint32_t>(nContinuation) + static_cast<uint32_t>(nLength);
    return static_cast<uint8_t>((0u - nSum) & 0xFFu);
}

bool ApiFramePrefix::Write(XDRArchive* pArchive)
{
    return RunResumableStepsAndReset(
        m_nStep,
        [&] {
            m_Bytes[0] = 0xFF;
            // The checksum leaves ahead of the fields it covers, so these must keep their values
            // until Write has answered true.
            m_Bytes[1] = Checksum(m_nVersion, m_nSequence, m_nContinuation, m_nLength);
            m_Bytes[2] = static_cast<unsigned char>(m_nVersion & 0xFF);
            m_Bytes[3] = static_cast<unsigned char>((m_nVersion >> 8) & 0xFF);
            return pArchive->PutFixedBytes(m_Bytes, 4);
        },
        [&] { return PutInt64AsLong(pArchive, m_nSequence); },
        [&] { return PutInt64AsLong(pArchive, m_nContinuation); },
        [&] { return PutInt64AsLong(pArchive, m_nLength); });
}

// False with bBad clear means that more input is needed; false with bBad set means a wrong marker
// byte or checksum.
bool ApiFramePrefix::Read(XDRArchive* pArchive, bool& bBad)
{
    bBad = false;
    const bool bDone = RunResumableStepsAndReset(
        m_nStep,
        [&] {
            if (!pArchive->GetFixedBytes(m_Bytes, 4))
                return false;
            if (m_Bytes[0] != 0xFF) {
                // The four bytes are gone; the next call tries the next four.
                bBad = true;
                return false;
            }
            // Low byte first: the bytes 2 and 1 give version 258.
            m_nVersion = m_Bytes[2] + 256 * m_Bytes[3];
            return true;
        },
        [&] { return GetLongAsInt64(pArchive, m_nSequence); },
        [&] { return GetLongAsInt64(pArchive, m_nContinuation); },
        [&] { return GetLongAsInt64(pArchive, m_nLength); });
    if (!bDone)
        return false;
    // This has to wait until the last field is in, because the sum covers everything after the
    // checksum byte. A prefix refused here is consumed whole, and the next call starts on a new
    // one.
    if (m_Bytes[1] != Checksum(m_nVersion, m_nSequence, m_nContinuation, m_nLength)) {
        bBad = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------- ApiRequestHeader

bool ApiRequestHeader::Write(XDRArchive* pArchive)
{
    return RunResumableStepsAndReset(
        m_nStep, [&] { return pArchive->PutInt32(m_nMessageId); },
        [&] { return pArchive->PutInt32(m_nOperation); },
        [&] { return pArchive->PutInt32(m_nStatus); },
        [&] { return PutInt64AsLong(pArchive, m_nBodySize); });
}

bool ApiRequestHeader::Read(XDRArchive* pArchive)
{
    // Write puts the message id first, but Read begins at the operation: the id must already have
    // been taken from the archive.
    return RunResumableStepsAndReset(
        m_nStep, [&] { return pArchive->GetInt32(&m_nOperation); },
        [&] { return pArchive->GetInt32(&m_nStatus); },
        [&] { return GetLongAsInt64(pArchive, m_nBodySize); });
}

// --------------------------------------------------------- ApiResponseHeader

void ApiResponseHeader::SetFrom(int32_t nMessageId, const CApiError& error, int64_t nStatus)
{
    m_nMessageId = nMessageId;
    m_nErrorCode = error.m_nNumber;
    m_nFlags = 0;
    m_szErrorText[0] = 0;
    if (m_nErrorCode != 0) {
        m_nFlags = static_cast<uint32_t>(error.m_nType) & API_FLAG_CATEGORY_MASK;
        // Type 0x304 has class 3 and sets neither flag, 0x204 sets the warning flag, and the
        // remaining classes all travel as information.
        const int nClass = (error.m_nType >> 8) & 7;
        if (nClass == 2)
            m_nFlags |= API_FLAG_WARNING;
        else if (nClass != 3)
            m_nFlags |= API_FLAG_INFORMATION;
        // Only an error carries a text: the length of a response without
        // error counts no text units.
        const size_t nLength = std::min<size_t>(error.m_sText.size(), API_ERROR_TEXT_BYTES);
        memcpy(m_szErrorText, error.m_sText.data(), nLength);
        m_szErrorText[nLength] = 0;
    }
    // A status of 0 is not sent at all; the reader fills in 0 when the extra field is absent.
    m_bHasExtra = nStatus != 0;
    m_nExtraValue = static_cast<int32_t>(nStatus);
}

int32_t ApiResponseHeader::ErrorType() const
{
    // The information bit lies inside the category byte: the categories in
    // use are all below 0x10.
    const int32_t nCategory = static_cast<int32_t>(m_nFlags & API_FLAG_CATEGORY_MASK & ~API_FLAG_INFORMATION);
    const int32_t nClass = (m_nFlags & API_FLAG_WARNING) != 0       ? 2
                           : (m_nFlags & API_FLAG_INFORMATION) != 0 ? 1
                                                                    : 3;
    // Rebuilds what SetFrom took apart: category 4 without a class flag gives 0x304 again. A class
    // 0 comes back as 1.
    return nCategory | (nClass << 8);
}

int64_t ApiResponseHeader::ErrorTextWireSize() const
{
    // The string's 4-byte length word is taken off because it goes out with every response, even
    // with an empty text, and the fixed header size accounts for it.
    return XDRArchive::StringSize(m_szErrorText, API_ERROR_TEXT_BYTES) - 4;
}

bool ApiResponseHeader::Write(XDRArchive* pArchive)
{
    return RunResumableStepsAndReset(
        m_nWriteStep, [&] { return pArchive->PutInt32(m_nMessageId); },
        [&] { return PutInt64AsLong(pArchive, m_nErrorCode); },
        [&] {
            // The bit is derived from m_bHasExtra at this point, so it cannot disagree with
            // whether the extra field follows.
            const uint32_t nFlags =
                m_bHasExtra ? (m_nFlags | API_FLAG_HAS_EXTRA) : (m_nFlags & ~API_FLAG_HAS_EXTRA);
            return pArchive->PutInt32(static_cast<int>(nFlags));
        },
        [&] { return pArchive->PutString(m_szErrorText, API_ERROR_TEXT_BYTES); },
        [&] { return !m_bHasExtra || pArchive->PutInt32(m_nExtraValue); },
        [&] { return PutInt64AsLong(pArchive, m_nBodySize); });
}

bool ApiResponseHeader::Read(XDRArchive* pArchive)
{
    // As with the request, the message id that Write puts first must have been taken before.
    const bool bDone = RunResumableStepsAndReset(
        m_nReadStep, [&] { return GetLongAsInt64(pArchive, m_nErrorCode); },
        [&] {
            int nFlags = 0;
            if (!pArchive->GetInt32(&nFlags))
                return false;
            m_nFlags = static_cast<uint32_t>(nFlags);
            return true;
        },
        [&] {
            // The text arrives NUL-terminated in the field; an overlong text
            // takes several calls (the excess is skipped), so the length is
            // not taken from the call that finishes.
            int nLength = 0;
            if (!pArchive->GetString(m_szErrorText, &nLength, API_ERROR_TEXT_UNITS))
                return false;
            m_szErrorText[API_ERROR_TEXT_FIELD - 1] = 0;
            return true;
        },
        [&] {
            m_bHasExtra = (m_nFlags & API_FLAG_HAS_EXTRA) != 0;
            if (m_bHasExtra)
                return pArchive->GetInt32(&m_nExtraValue);
            m_nExtraValue = 0;
            return true;
        },
        [&] { return GetLongAsInt64(pArchive, m_nBodySize); });
    if (!bDone)
        return false;
    // Cleared only after the last step, since the step for the extra value looks at the bit again
    // whenever it is resumed.
    m_nFlags &= ~API_FLAG_HAS_EXTRA;
    return true;
}

// -------------------------------------------------------------- ApiSendFrame

int ApiBodyParts(int nOperationFlags, bool bResponse)
{
    // Operation flags 0xB give 3 for the request (header and items) and 2 for the response (items
    // only).
    if (bResponse)
        return ((nOperationFlags & 0x4) ? 1 : 0) | ((nOperationFlags & 0x8) ? 2 : 0);
    return ((nOperationFlags & 0x1) ? 1 : 0) | ((nOperationFlags & 0x2) ? 2 : 0);
}

void ApiSendFrame::PrepareRequest(XDRArchive* pArchive, Abstract_Api_Structure* pMessage,
                                  uint64_t nSequence, int nOperation, int nOperationFlags)
{
    // All step counters go back to 0, so a frame abandoned halfway cannot make the new one start
    // in the middle.
    m_nStep = 0;
    m_nIsResponse = 0;
    m_pMessage = pMessage;
    m_nParts = static_cast<uint32_t>(ApiBodyParts(nOperationFlags, false));
    m_Request.m_nStep = 0;
    m_Request.m_nMessageId = pMessage->m_nMessageId;
    m_Request.m_nOperation = nOperation;
    m_Request.m_nStatus = static_cast<int32_t>(pMessage->m_nStatus);
    // The size travels ahead of the body, so the message must stay alive and unchanged until Write
    // has finished.
    m_Request.m_nBodySize = pMessage->GetSize(pArchive, static_cast<int>(m_nParts));
    m_Prefix.m_nStep = 0;
    m_Prefix.m_nVersion = pMessage->m_nVersion;
    m_Prefix.m_nSequence = static_cast<int64_t>(nSequence);
    m_Prefix.m_nContinuation = 0;
    m_Prefix.m_nLength = API_REQUEST_HEADER_SIZE + m_Request.m_nBodySize;
}

void ApiSendFrame::PrepareResponse(XDRArchive* pArchive, Abstract_Api_Structure* pMessage,
                                   uint64_t nSequence, int nOperationFlags)
{
    m_nStep = 0;
    m_nIsResponse = 1;
    m_pMessage = pMessage;
    m_nParts = static_cast<uint32_t>(ApiBodyParts(nOperationFlags, true));
    m_Response.m_nWriteStep = 0;
    // The number and type still go out, but not the text; it is cleared in a copy so that the
    // message keeps its own.
    if (pMessage->m_bBodyWithError && !pMessage->m_Error.m_sText.empty()) {
        CApiError sent = pMessage->m_Error;
        sent.m_sText.clear();
        m_Response.SetFrom(pMessage->m_nMessageId + 1, sent, pMessage->m_nStatus);
    } else {
        // The response travels under the message's id plus one: 100 goes out as 101.
        m_Response.SetFrom(pMessage->m_nMessageId + 1, pMessage->m_Error, pMessage->m_nStatus);
    }
    int64_t nLength = API_RESPONSE_HEADER_SIZE + (m_Response.m_bHasExtra ? 4 : 0);
    if (m_Response.IsErrorForm()) {
        // In the error form the text takes the body's place in the frame length.
        m_Response.m_nBodySize = 0;
        nLength += m_Response.ErrorTextWireSize();
    } else {
        m_Response.m_nBodySize = pMessage->GetSize(pArchive, static_cast<int>(m_nParts));
        nLength += m_Response.m_nBodySize;
    }
    m_Prefix.m_nStep = 0;
    m_Prefix.m_nVersion = pMessage->m_nVersion;
    m_Prefix.m_nSequence = static_cast<int64_t>(nSequence);
    m_Prefix.m_nContinuation = 0;
    m_Prefix.m_nLength = nLength;
}

bool ApiSendFrame::Write(XDRArchive* pArchive)
{
    // Set when the header of an error-form response is done in this call:
    // the frame then ends without body.
    bool bNoBody = false;
    return RunResumableStepsAndReset(
        m_nStep, [&] { return m_Prefix.Write(pArchive); },
        [&] {
            if (!(m_nIsResponse != 0 ? m_Response.Write(pArchive) : m_Request.Write(pArchive)))
                return false;
            // Done once, as the header completes. In the body step it would restart the message
            // each time a partly written body is resumed.
            if (m_pMessage != nullptr)
                m_pMessage->ResetWrite();
            // A local is enough: with it set, the body step succeeds at once, so no later call
            // resumes there.
            bNoBody = m_nIsResponse != 0 && m_Response.IsErrorForm();
            return true;
        },
        [&] {
            return bNoBody || m_pMessage == nullptr ||
                   m_pMessage->Write(pArchive, static_cast<int>(m_nParts));
        });
}

// ---------------------------------------------------------- sequence numbers

void ApiAttachSequence(uint64_t& nCounter, bool bAccepted)
{
    // The accepting side gets an odd counter and the opening side an even one, so their numbers
    // never meet. From 0, the accepting side sends 3, 5, 7 and the other 2, 4, 6.
    const bool bOdd = (nCounter & 1) != 0;
    if (bAccepted != bOdd)
        ++nCounter;
}

uint64_t ApiNextSequence(uint64_t& nCounter)
{
    // Restarts before the number outgrows a signed 32-bit value, keeping only the parity:
    // 2147483001 becomes 1, and 3 is returned.
    if (nCounter >= 2147483000ULL)
        nCounter &= 1;
    nCounter += 2;
    return nCounter;
}

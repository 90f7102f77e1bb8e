#include "api/apiframe.h"

#include <algorithm>
#include <cstring>

#include "api/xdrarchive.h"
#include "ombrixapi/api_message.h"

// ------------------------------------------------------------ ApiFramePrefix

uint8_t ApiFramePrefix::Checksum(int32_t nVersion, int64_t nSequence, int64_t nContinuation,
                                 int64_t nLength)
{
    const uint32_t nSum = (static_cast<uint32_t>(nVersion) & 0xFFFFu) +
                          static_cast<uint32_t>(nSequence) +
                          static_cast<uint32_t>(nContinuation) + static_cast<uint32_t>(nLength);
    return static_cast<uint8_t>((0u - nSum) & 0xFFu);
}

bool ApiFramePrefix::Write(XDRArchive* pArchive)
{
    switch (m_nStep) {
    case 0:
        m_Bytes[0] = 0xFF;
        m_Bytes[1] = Checksum(m_nVersion, m_nSequence, m_nContinuation, m_nLength);
        m_Bytes[2] = static_cast<unsigned char>(m_nVersion & 0xFF);
        m_Bytes[3] = static_cast<unsigned char>((m_nVersion >> 8) & 0xFF);
        if (!pArchive->PutFixedBytes(m_Bytes, 4))
            return false;
        m_nStep = 1;
        [[fallthrough]];
    case 1:
        if (!pArchive->PutLong(static_cast<long>(m_nSequence)))
            return false;
        m_nStep = 2;
        [[fallthrough]];
    case 2:
        if (!pArchive->PutLong(static_cast<long>(m_nContinuation)))
            return false;
        m_nStep = 3;
        [[fallthrough]];
    case 3:
        if (!pArchive->PutLong(static_cast<long>(m_nLength)))
            return false;
        break;
    default:
        break;
    }
    m_nStep = 0;
    return true;
}

bool ApiFramePrefix::Read(XDRArchive* pArchive, bool& bBad)
{
    bBad = false;
    long nValue = 0;
    switch (m_nStep) {
    case 0:
        if (!pArchive->GetFixedBytes(m_Bytes, 4))
            return false;
        if (m_Bytes[0] != 0xFF) {
            // The four bytes are gone; the next call tries the next four.
            bBad = true;
            return false;
        }
        m_nVersion = m_Bytes[2] + 256 * m_Bytes[3];
        m_nStep = 1;
        [[fallthrough]];
    case 1:
        if (!pArchive->GetLong(&nValue))
            return false;
        m_nSequence = nValue;
        m_nStep = 2;
        [[fallthrough]];
    case 2:
        if (!pArchive->GetLong(&nValue))
            return false;
        m_nContinuation = nValue;
        m_nStep = 3;
        [[fallthrough]];
    case 3:
        if (!pArchive->GetLong(&nValue))
            return false;
        m_nLength = nValue;
        break;
    default:
        break;
    }
    m_nStep = 0;
    if (m_Bytes[1] != Checksum(m_nVersion, m_nSequence, m_nContinuation, m_nLength)) {
        bBad = true;
        return false;
    }
    return true;
}

// ---------------------------------------------------------- ApiRequestHeader

bool ApiRequestHeader::Write(XDRArchive* pArchive)
{
    switch (m_nStep) {
    case 0:
        if (!pArchive->PutInt32(m_nMessageId))
            return false;
        m_nStep = 1;
        [[fallthrough]];
    case 1:
        if (!pArchive->PutInt32(m_nOperation))
            return false;
        m_nStep = 2;
        [[fallthrough]];
    case 2:
        if (!pArchive->PutInt32(m_nStatus))
            return false;
        m_nStep = 3;
        [[fallthrough]];
    case 3:
        if (!pArchive->PutLong(static_cast<long>(m_nBodySize)))
            return false;
        break;
    default:
        break;
    }
    m_nStep = 0;
    return true;
}

bool ApiRequestHeader::Read(XDRArchive* pArchive)
{
    long nValue = 0;
    switch (m_nStep) {
    case 0:
        if (!pArchive->GetInt32(&m_nOperation))
            return false;
        m_nStep = 1;
        [[fallthrough]];
    case 1:
        if (!pArchive->GetInt32(&m_nStatus))
            return false;
        m_nStep = 2;
        [[fallthrough]];
    case 2:
        if (!pArchive->GetLong(&nValue))
            return false;
        m_nBodySize = nValue;
        break;
    default:
        break;
    }
    m_nStep = 0;
    return true;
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
    m_bHasExtra = nStatus != 0;
    m_nExtraValue = static_cast<int32_t>(nStatus);
}

int64_t ApiResponseHeader::ErrorTextWireSize() const
{
    return XDRArchive::StringSize(m_szErrorText, API_ERROR_TEXT_BYTES) - 4;
}

bool ApiResponseHeader::Write(XDRArchive* pArchive)
{
    switch (m_nWriteStep) {
    case 0:
        if (!pArchive->PutInt32(m_nMessageId))
            return false;
        m_nWriteStep = 1;
        [[fallthrough]];
    case 1:
        if (!pArchive->PutLong(static_cast<long>(m_nErrorCode)))
            return false;
        m_nWriteStep = 2;
        [[fallthrough]];
    case 2: {
        const uint32_t nFlags =
            m_bHasExtra ? (m_nFlags | API_FLAG_HAS_EXTRA) : (m_nFlags & ~API_FLAG_HAS_EXTRA);
        if (!pArchive->PutInt32(static_cast<int>(nFlags)))
            return false;
        m_nWriteStep = 3;
    }
        [[fallthrough]];
    case 3:
        if (!pArchive->PutString(m_szErrorText, API_ERROR_TEXT_BYTES))
            return false;
        m_nWriteStep = 4;
        [[fallthrough]];
    case 4:
        if (m_bHasExtra && !pArchive->PutInt32(m_nExtraValue))
            return false;
        m_nWriteStep = 5;
        [[fallthrough]];
    case 5:
        if (!pArchive->PutLong(static_cast<long>(m_nBodySize)))
            return false;
        break;
    default:
        break;
    }
    m_nWriteStep = 0;
    return true;
}

bool ApiResponseHeader::Read(XDRArchive* pArchive)
{
    long nValue = 0;
    switch (m_nReadStep) {
    case 0:
        if (!pArchive->GetLong(&nValue))
            return false;
        m_nErrorCode = nValue;
        m_nReadStep = 1;
        [[fallthrough]];
    case 1: {
        int nFlags = 0;
        if (!pArchive->GetInt32(&nFlags))
            return false;
        m_nFlags = static_cast<uint32_t>(nFlags);
        m_nReadStep = 2;
    }
        [[fallthrough]];
    case 2: {
        // The text arrives NUL-terminated in the field; an overlong text
        // takes several calls (the excess is skipped), so the length is not
        // taken from the call that finishes.
        int nLength = 0;
        if (!pArchive->GetString(m_szErrorText, &nLength, API_ERROR_TEXT_UNITS))
            return false;
        m_szErrorText[API_ERROR_TEXT_FIELD - 1] = 0;
        m_nReadStep = 3;
    }
        [[fallthrough]];
    case 3:
        m_bHasExtra = (m_nFlags & API_FLAG_HAS_EXTRA) != 0;
        if (m_bHasExtra) {
            if (!pArchive->GetInt32(&m_nExtraValue))
                return false;
        } else {
            m_nExtraValue = 0;
        }
        m_nReadStep = 4;
        [[fallthrough]];
    case 4:
        if (!pArchive->GetLong(&nValue))
            return false;
        m_nBodySize = nValue;
        break;
    default:
        break;
    }
    m_nFlags &= ~API_FLAG_HAS_EXTRA;
    m_nReadStep = 0;
    return true;
}

// -------------------------------------------------------------- ApiSendFrame

int ApiBodyParts(int nOperationFlags, bool bResponse)
{
    if (bResponse)
        return ((nOperationFlags & 0x4) ? 1 : 0) | ((nOperationFlags & 0x8) ? 2 : 0);
    return ((nOperationFlags & 0x1) ? 1 : 0) | ((nOperationFlags & 0x2) ? 2 : 0);
}

void ApiSendFrame::PrepareRequest(XDRArchive* pArchive, Abstract_Api_Structure* pMessage,
                                  uint64_t nSequence, int nOperation, int nOperationFlags)
{
    m_nStep = 0;
    m_nIsResponse = 0;
    m_pMessage = pMessage;
    m_nParts = static_cast<uint32_t>(ApiBodyParts(nOperationFlags, false));
    m_Request.m_nStep = 0;
    m_Request.m_nMessageId = pMessage->m_nMessageId;
    m_Request.m_nOperation = nOperation;
    m_Request.m_nStatus = static_cast<int32_t>(pMessage->m_nStatus);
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
    m_Response.SetFrom(pMessage->m_nMessageId + 1, pMessage->m_Error, pMessage->m_nStatus);
    int64_t nLength = API_RESPONSE_HEADER_SIZE + (m_Response.m_bHasExtra ? 4 : 0);
    if (m_Response.IsErrorForm()) {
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
    switch (m_nStep) {
    case 0:
        if (!m_Prefix.Write(pArchive))
            return false;
        m_nStep = 1;
        [[fallthrough]];
    case 1:
        if (m_nIsResponse != 0) {
            if (!m_Response.Write(pArchive))
                return false;
        } else {
            if (!m_Request.Write(pArchive))
                return false;
        }
        if (m_pMessage != nullptr)
            m_pMessage->ResetWrite();
        if (m_nIsResponse != 0 && m_Response.IsErrorForm())
            break;
        m_nStep = 2;
        [[fallthrough]];
    case 2:
        if (m_pMessage != nullptr && !m_pMessage->Write(pArchive, static_cast<int>(m_nParts)))
            return false;
        break;
    default:
        break;
    }
    m_nStep = 0;
    return true;
}

// ---------------------------------------------------------- sequence numbers

void ApiAttachSequence(uint64_t& nCounter, bool bAccepted)
{
    const bool bOdd = (nCounter & 1) != 0;
    if (bAccepted != bOdd)
        ++nCounter;
}

uint64_t ApiNextSequence(uint64_t& nCounter)
{
    if (nCounter >= 2147483000ULL)
        nCounter &= 1;
    nCounter += 2;
    return nCounter;
}

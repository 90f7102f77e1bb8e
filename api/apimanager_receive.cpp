// Api_Manager: the receive state machine (manager thread), the matching of
// responses to pending requests, the refusal of requests with an error
// response, the received queue and the dispatch by processing threads.
//
// Input from the peer is bounded: a negative body size, a body above
// m_nMaxMessageBytes (over all frames of a continued message; for an answer
// to this side's request the longer AnswerBodyCap of its list), a list whose
// item records would take more memory than its bytes allow
// (apimessage::ItemMemoryLimit, or AnswerItemMemoryLimit for an answer, found
// by the message's read), a message id or header (with its error text) that
// reaches beyond the length the frame prefix announced, more than
// m_nMaxPartialMessages continued messages, a continued request before login
// and a stream that stays out of step for more than m_nMaxOutOfSyncBytes all
// close the connection.  A body that reads past its end (a counted value
// claiming more than the body holds reads as empty and skips the rest of the
// body) is answered with "QVERR_DATA_OVERFLOW"; a bad frame prefix is scanned
// past, reported once as "QVERR_DATA_OUT_OF_SYNC" and, at the next good one,
// "QVERR_DATA_RESYNCED".
// The events of an accepted connection before its login go through the
// source reports (api/sourcereports.h): one row per peer address, kind and
// minute, with their count.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "api/apicreator.h"
#include "api/apiemptymessage.h"
#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "api/sourcereports.h"
#include "api/xdrarchive.h"
#include "api/xdrconsumer.h"
#include "qvlocale/keyerror.h"
#include "platform/threadstart.h"

namespace {
const char* const kSource = "api/Api_Manager";
}

// ---------------------------------------------------------------------------
// the receive step

void Api_Manager::ReceiveNext()
{
    auto self = Self();
    bool bException = false;
    CApiError exceptionError;
    // The accepted peer's address while it has not logged in: it can cause
    // the receive step's events at will, so they are reported per source
    // address and kind (api/sourcereports.h).  0 otherwise.
    uint64_t nFloodSource = 0;
    {
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        XDRArchive* pArchive = m_pArchiveRaw.load();
        // A closed connection is not read again: the objects of the
        // current frame may already belong to someone else.
        if (pArchive == nullptr || m_bFatal || !pArchive->IsConnected())
            return;
        try {
            if (!m_bFatal && m_nReceiveState == RS_PREFIX)
                ReadPrefix();
            if (!m_bFatal && m_nReceiveState == RS_MESSAGE_ID)
                ReadMessageId();
            if (!m_bFatal && m_nReceiveState == RS_REQUEST_HEADER)
                ReadRequestHeader();
            if (!m_bFatal && m_nReceiveState == RS_REQUEST_BODY)
                ReadRequestBody();
            if (!m_bFatal && m_nReceiveState == RS_RESPONSE_HEADER)
                ReadResponseHeader();
            if (!m_bFatal && m_nReceiveState == RS_RESPONSE_BODY)
                ReadResponseBody();
            if (!m_bFatal && m_nReceiveState == RS_DRAIN)
                DrainBody();
            // Bytes scanned out of step are no sign of a live peer: one that
            // sends nothing else is left to the keep-alive watchdog.
            if (!m_bOutOfSync)
                m_tLastActivity.store(time(nullptr));
        } catch (const std::exception& e) {
            LogException(e, kSource, __LINE__);
            exceptionError.SetError(-1, e.what(), 0x307);
            bException = true;
        }
        // A receive step may end the channel's start or leave a reply of
        // the key exchange to send.
        PublishChannelStateLocked(pArchive);
        if ((bException || !m_DeferredLogs.empty()) && !IsLoggedIn()) {
            VirtualSender* pSender =
                pArchive->GetChannel() != nullptr ? pArchive->GetChannel()->GetSender() : nullptr;
            if (pSender != nullptr && pSender->IsAccepted())
                nFloodSource = pSender->GetPeerAddress();
        }
    }
    // Events are recorded and the connection closed outside every lock.
    std::vector<CApiError> logs;
    logs.swap(m_DeferredLogs);
    if (bException)
        logs.push_back(exceptionError);
    for (const CApiError& error : logs) {
        if (nFloodSource != 0)
            ReportFromSource(nFloodSource, error, m_nConnectionLogNumber, EFirstReport::kPlainEvent);
        else
            LogError(error);
    }
    if (bException || m_bFatal)
        Close(false);
}

void Api_Manager::Fatal(const CApiError& error)
{
    DeferLog(error);
    m_bFatal = true;
}

void Api_Manager::EndBody()
{
    m_nReceiveState = RS_PREFIX;
    m_Prefix.m_nStep = 0;
    XDRArchive* pArchive = m_pArchiveRaw.load();
    pArchive->m_nMessageRemaining = -1;
    pArchive->m_bReadPastEnd = false;
    pArchive->m_bAnswerBody = false;
}

// Checks a body size announced by the peer (with the bytes of the frames
// before it when the message continues) against the limits.
bool Api_Manager::CheckBodySize(int64_t nBodySize, int32_t nId, int32_t nVersion, uint64_t nCap)
{
    CApiError error;
    if (nBodySize < 0) {
        SetKeyError(error, 0x301, "QVERR_DATA_PROTOCOL_ERROR", nId, nVersion);
        Fatal(error);
        return false;
    }
    if (nCap == 0)
        nCap = m_nMaxMessageBytes;
    if (static_cast<uint64_t>(nBodySize) + m_nContinuedBytes > nCap) {
        SetKeyError(error, 0x301, "QVERR_MESSAGE_TOO_LARGE", nId, nVersion, static_cast<int64_t>(nCap));
        Fatal(error);
        return false;
    }
    return true;
}

uint64_t Api_Manager::AnswerBodyCap(const Abstract_Api_Structure* pResponse, int nParts)
{
    uint64_t nCap = m_nMaxMessageBytes;
    if (pResponse == nullptr)
        return nCap;
    const int64_t nList = std::min<int64_t>(pResponse->LongestBody(nParts, apimessage::ANSWER_LIST_ITEMS),
                                            apimessage::MAX_FRAME_BODY);
    if (nList > 0 && static_cast<uint64_t>(nList) > nCap)
        nCap = static_cast<uint64_t>(nList);
    return nCap;
}

bool Api_Manager::CheckHeaderInFrame(int32_t nId, int32_t nVersion)
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (!pArchive->m_bProtocolError && !pArchive->m_bReadPastEnd)
        return true;
    CApiError error;
    SetKeyError(error, 0x301, "QVERR_DATA_PROTOCOL_ERROR", nId, nVersion);
    Fatal(error);
    return false;
}

void Api_Manager::ReadPrefix()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    bool bBad = false;
    if (m_Prefix.Read(pArchive, bBad)) {
        if (m_bOutOfSync) {
            m_bOutOfSync = false;
            m_nOutOfSyncBytes = 0;
            CApiError error;
            SetKeyError(error, 0x303, "QVERR_DATA_RESYNCED");
            DeferLog(error);
        }
        // The message id and the header are read within the length the
        // prefix announced (header and body): a peer cannot make the header
        // (its error text) reach further.  The body is bounded by its own
        // size once the header is read.
        if (m_Prefix.m_nLength < 0) {
            CApiError error;
            SetKeyError(error, 0x301, "QVERR_DATA_PROTOCOL_ERROR", 0, m_Prefix.m_nVersion);
            Fatal(error);
            return;
        }
        pArchive->m_nMessageRemaining = m_Prefix.m_nLength;
        pArchive->m_bReadPastEnd = false;
        m_nReceiveState = RS_MESSAGE_ID;
        return;
    }
    if (bBad) {
        // The stream is out of step: the bytes of the bad piece are gone and
        // the next call tries the next position (4 bytes on after a wrong
        // marker, 16 after a wrong checksum).  Reported once until a good
        // prefix is found again; a peer that stays out of step beyond
        // m_nMaxOutOfSyncBytes is closed.
        m_nOutOfSyncBytes += m_Prefix.m_Bytes[0] != 0xFF ? 4 : API_FRAME_PREFIX_SIZE;
        if (!m_bOutOfSync) {
            m_bOutOfSync = true;
            CApiError error;
            SetKeyError(error, 0x303, "QVERR_DATA_OUT_OF_SYNC");
            DeferLog(error);
        }
        if (m_nOutOfSyncBytes > m_nMaxOutOfSyncBytes) {
            CApiError error;
            SetKeyError(error, 0x303, "QVERR_DATA_OUT_OF_SYNC_LIMIT", static_cast<int64_t>(m_nOutOfSyncBytes));
            Fatal(error);
        }
    }
}

void Api_Manager::ReadMessageId()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    int nId = 0;
    if (!pArchive->GetInt32(&nId))
        return;
    if (!CheckHeaderInFrame(nId & ~1, m_Prefix.m_nVersion))
        return;
    if (nId & 1) {
        m_nResponseId = nId;
        m_ResponseHeader.m_nReadStep = 0;
        m_ResponseHeader.m_nMessageId = nId;
        m_nReceiveState = RS_RESPONSE_HEADER;
    } else {
        m_RequestHeader.m_nMessageId = nId;
        m_RequestHeader.m_nStep = 0;
        m_nReceiveState = RS_REQUEST_HEADER;
    }
}

void Api_Manager::ReleaseCurrentMessage()
{
    if (!m_bCurrentBorrowed)
        DeleteMessage(m_pCurrentMessage);
    m_pCurrentMessage = nullptr;
    m_bCurrentBorrowed = false;
}

// ---------------------------------------------------------------------------
// requests

void Api_Manager::ReadRequestHeader()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (!m_RequestHeader.Read(pArchive))
        return;

    const int32_t nId = m_RequestHeader.m_nMessageId;
    const int32_t nVersion = m_Prefix.m_nVersion;
    if (!CheckHeaderInFrame(nId, nVersion))
        return;
    const int32_t nOperation = m_RequestHeader.m_nOperation;
    const uint64_t nSequence = static_cast<uint64_t>(m_Prefix.m_nSequence);
    const int64_t nBodySize = m_RequestHeader.m_nBodySize;

    ReleaseCurrentMessage();
    m_bContinued = false;
    m_nContinuedBytes = 0;
    m_RequestError.Clear();

    {
        std::lock_guard<std::mutex> guard(m_muxPartial);
        for (auto it = m_PartialRequests.begin(); it != m_PartialRequests.end(); ++it) {
            if (it->m_nSequence == nSequence) {
                m_pCurrentMessage = it->m_pMessage;
                m_nDispatchFlags = it->m_nFlags;
                m_nContinuedBytes = it->m_nBodyBytes;
                m_nPartSelector = 2;
                m_bContinued = true;
                m_bAccepted = true;
                m_PartialRequests.erase(it);
                break;
            }
        }
    }

    if (!CheckBodySize(nBodySize, nId, nVersion))
        return;
    // Continued requests are taken only from a peer that has logged in.
    if (m_Prefix.m_nContinuation != 0 && !IsLoggedIn()) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_CONTINUATION_BEFORE_LOGIN");
        Fatal(error);
        return;
    }

    if (!m_bContinued) {
        Abstract_Api_Structure* pRequest = nullptr;
        if (m_pCreator != nullptr)
            pRequest = m_pCreator->Create(nId, nVersion, Api_Creator::kRequest);
        if (pRequest == nullptr) {
            SetKeyError(m_RequestError, 0x303, "QVERR_FAILED_MSG_DESC", nId, nVersion);
            DeferLog(m_RequestError);
            m_bAccepted = false;
            pRequest = new XDRConsumer(nId, nVersion, static_cast<int>(nBodySize));
        } else {
            m_bAccepted = true;
        }
        m_pCurrentMessage = pRequest;

        // A message the factory does not build keeps that refusal: the
        // classifier's verdict on it (unknown, or not before a login) would
        // hide why it was refused.  Its body is drained.
        int nFlags = m_bAccepted ? 0 : Api_Operation_Manager::kUnknownOperation;
        if (m_bAccepted && m_pOperationManager != nullptr) {
            nFlags = m_pOperationManager->GetOperationFlags(m_pServerManager, nId, nVersion,
                                                            nOperation);
            if (nFlags == Api_Operation_Manager::kUnknownOperation) {
                SetKeyError(m_RequestError, 0x301, "QVERR_UNKNOWN_OPERATION", nId, nVersion);
                DeferLog(m_RequestError);
                m_bAccepted = false;
            } else if (nFlags == Api_Operation_Manager::kNotAuthorised) {
                SetKeyError(m_RequestError, 0x301, "QVERR_UNAUTHORIZED_REQUEST", nId, nVersion);
                DeferLog(m_RequestError);
                m_bAccepted = false;
            }
        }
        m_nDispatchFlags = nFlags;
        m_nPartSelector = nFlags & (API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
        // The body of a refused operation is drained, not parsed: -1 and -2
        // are no part selectors, and parsing with their bits would replace
        // the refusal by a misread of the body.
        if (nFlags < 0 && dynamic_cast<XDRConsumer*>(pRequest) == nullptr) {
            DeleteMessage(pRequest);
            m_pCurrentMessage = new XDRConsumer(nId, nVersion, static_cast<int>(nBodySize));
        }
    }

    m_pCurrentMessage->ResetRead();
    BindMessage(m_pCurrentMessage);
    m_pCurrentMessage->m_nSequence = nSequence;
    m_pCurrentMessage->m_nStatus = m_RequestHeader.m_nStatus;
    pArchive->m_nMessageRemaining = nBodySize;
    pArchive->m_bReadPastEnd = false;
    pArchive->m_bAnswerBody = false;
    m_nReceiveState = RS_REQUEST_BODY;
}

void Api_Manager::ReadRequestBody()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    Abstract_Api_Structure* pRequest = m_pCurrentMessage;
    const bool bDone = m_bContinued ? pRequest->ReadMore(pArchive)
                                    : pRequest->Read(pArchive, m_nPartSelector);
    const int32_t nId = m_RequestHeader.m_nMessageId;
    const int32_t nVersion = m_Prefix.m_nVersion;
    if (pArchive->m_bProtocolError) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_DATA_PROTOCOL_ERROR", nId, nVersion);
        Fatal(error);
        return;
    }
    if (!bDone)
        return;

    const uint64_t nSequence = static_cast<uint64_t>(m_Prefix.m_nSequence);
    const int32_t nOperation = m_RequestHeader.m_nOperation;
    bool bDrain = false;
    if (pArchive->m_nMessageRemaining > 0) {
        const int64_t nRemaining = pArchive->m_nMessageRemaining;
        SetKeyError(m_RequestError, 0x301, "QVERR_DATA_UNDERFLOW", nRemaining, nId, nVersion);
        DeferLog(m_RequestError);
        m_bAccepted = false;
        m_pDrainMessage = new XDRConsumer(-1, -1, static_cast<int>(nRemaining));
        m_nReceiveState = RS_DRAIN;
        bDrain = true;
    } else if (pArchive->m_bReadPastEnd) {
        SetKeyError(m_RequestError, 0x301, "QVERR_DATA_OVERFLOW", nId, nVersion);
        DeferLog(m_RequestError);
        m_bAccepted = false;
    }

    m_pCurrentMessage = nullptr;
    m_bCurrentBorrowed = false;
    if (m_bAccepted) {
        if (!IsConnected()) {
            DeleteMessage(pRequest);
        } else if (m_Prefix.m_nContinuation != 0) {
            if (!StorePartial(m_PartialRequests, nSequence, pRequest,
                              m_RequestHeader.m_nBodySize)) {
                DeleteMessage(pRequest);
                return;
            }
        } else {
            std::lock_guard<std::mutex> guard(m_muxReceived);
            if (m_bShutdown.load()) {
                DeleteMessage(pRequest);
            } else {
                const bool bWasEmpty = m_Received.empty();
                ApiReceivedItem item;
                item.m_nKind = 0;
                item.m_nSequence = nSequence;
                item.m_nFlags = m_nDispatchFlags;
                item.m_nOperation = nOperation;
                item.m_pMessage = pRequest;
                m_Received.push_back(std::move(item));
                m_nReceivedCount.fetch_add(1);
                if (bWasEmpty && !m_bOwned)
                    ScheduleLocked();
            }
        }
    } else {
        // Refused: the peer gets an error response with the request's id,
        // version and number, and no body.
        DeleteMessage(pRequest);
        auto* pResponse = new Api_EmptyMessage(nId, nVersion);
        pResponse->m_Error = m_RequestError;
        pResponse->m_nSequence = nSequence;
        BindMessage(pResponse);
        ApiSendItem item;
        item.m_nFlags = m_nDispatchFlags | API_FLAG_OWNED;
        item.m_nOperation = nOperation;
        item.m_nSequence = nSequence;
        item.m_nIsResponse = 1;
        item.m_pMessage = pResponse;
        QueueSend(item, false);
    }
    if (!bDrain)
        EndBody();
}

// ---------------------------------------------------------------------------
// responses

void Api_Manager::ReadResponseHeader()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (!m_ResponseHeader.Read(pArchive))
        return;

    const int32_t nRequestId = m_nResponseId & ~1;
    const int32_t nVersion = m_Prefix.m_nVersion;
    if (!CheckHeaderInFrame(nRequestId, nVersion))
        return;
    const uint64_t nSequence = static_cast<uint64_t>(m_Prefix.m_nSequence);
    const int64_t nBodySize = m_ResponseHeader.m_nBodySize;
    // The peer answers: calls limited by EndCallsInFlight wait on.
    NoteAnswer();

    ReleaseCurrentMessage();
    m_nContinuedBytes = 0;
    {
        std::lock_guard<std::mutex> pending(m_muxPending);
        m_bContinued = false;
        {
            std::lock_guard<std::mutex> guard(m_muxPartial);
            for (auto it = m_PartialResponses.begin(); it != m_PartialResponses.end(); ++it) {
                if (it->m_nSequence == nSequence) {
                    m_pCurrentMessage = it->m_pMessage;
                    m_bCurrentBorrowed = true;
                    m_nDispatchFlags = it->m_nFlags;
                    m_nContinuedBytes = it->m_nBodyBytes;
                    m_nPartSelector = 2;
                    m_bContinued = true;
                    m_bAccepted = true;
                    m_PartialResponses.erase(it);
                    break;
                }
            }
        }
        if (!m_bContinued) {
            bool bEntryFound = false;
            bool bCallback = false;
            m_bAccepted = false;
            for (ApiPendingEntry& entry : m_Pending) {
                if (entry.m_nSequence == nSequence) {
                    bEntryFound = true;
                    bCallback = (entry.m_nFlags & API_FLAG_CALLBACK) != 0;
                    m_pCurrentMessage = entry.m_pResponse;
                    m_nDispatchFlags = entry.m_nFlags;
                    m_nPartSelector = ((entry.m_nFlags & API_FLAG_RESP_HEADER) ? 1 : 0) +
                                      ((entry.m_nFlags & API_FLAG_RESP_LIST) ? 2 : 0);
                    if (m_pCurrentMessage != nullptr) {
                        m_bCurrentBorrowed = true;
                        m_bAccepted = true;
                    }
                    break;
                }
            }
            if (m_pCurrentMessage == nullptr && !bEntryFound && TakeQuietAnswerLocked(nSequence)) {
                // The answer to a request sent without waiting for one, or
                // to an ended subscription: read and dropped, no event.
                m_bAccepted = false;
                m_pCurrentMessage = new XDRConsumer(m_nResponseId, nVersion, static_cast<int>(nBodySize));
                m_bCurrentBorrowed = false;
            } else if (m_pCurrentMessage == nullptr) {
                CApiError error;
                SetKeyError(error, 0x301,
                            (bEntryFound && bCallback) ? "QVERR_FAILED_CREATE_RESPONSE"
                                                       : "QVERR_UNEXPECTED_RESPONSE",
                            nRequestId, nVersion);
                if (m_ResponseHeader.m_szErrorText[0] != 0) {
                    char szCode[32];
                    snprintf(szCode, sizeof(szCode), "0x%X - ",
                             static_cast<unsigned>(m_ResponseHeader.m_nErrorCode));
                    error.m_sText += " err: ";
                    error.m_sText += szCode;
                    error.m_sText += m_ResponseHeader.m_szErrorText;
                }
                DeferLog(error);
                m_bAccepted = false;
                m_pCurrentMessage =
                    new XDRConsumer(m_nResponseId, nVersion, static_cast<int>(nBodySize));
                m_bCurrentBorrowed = false;
            }
        }
        // An answer this side waits for may be as long as its list; a body
        // nobody reads is held to the frame cap.
        if (!CheckBodySize(nBodySize, nRequestId, nVersion,
                           m_bAccepted ? AnswerBodyCap(m_pCurrentMessage, m_nPartSelector) : 0))
            return;

        m_pCurrentMessage->ResetRead();
        BindMessage(m_pCurrentMessage);
        m_pCurrentMessage->m_nSequence = nSequence;
        if (m_ResponseHeader.m_bHasExtra)
            m_pCurrentMessage->m_nStatus = m_ResponseHeader.m_nExtraValue;
        pArchive->m_nMessageRemaining = nBodySize;
        pArchive->m_bReadPastEnd = false;
        pArchive->m_bAnswerBody = true;
        m_nReceiveState = RS_RESPONSE_BODY;
    }
}

bool Api_Manager::DetachResponseLocked(Abstract_Api_Structure* pResponse)
{
    if (pResponse == nullptr)
        return true;
    bool bInStep = true;
    if (m_bCurrentBorrowed && m_pCurrentMessage == pResponse) {
        // The body goes on into a copy with the same read progress, which
        // the receive path owns and drops at the end of the frame.
        Abstract_Api_Structure* pCopy = nullptr;
        try {
            pCopy = pResponse->Clone();
        } catch (const std::exception&) {
            pCopy = nullptr;
        }
        if (pCopy == nullptr) {
            // Nothing to read into: the stream cannot be kept in step, and
            // nothing more is read.
            m_bFatal = true;
            bInStep = false;
        }
        m_pCurrentMessage = pCopy;
        m_bCurrentBorrowed = false;
        m_bAccepted = false;
    }
    std::lock_guard<std::mutex> guard(m_muxPartial);
    m_PartialResponses.remove_if([pResponse](const ApiPartialEntry& entry) { return entry.m_pMessage == pResponse; });
    return bInStep;
}

void Api_Manager::RememberQuietAnswerLocked(uint64_t nSequence, bool bRepeats)
{
    if (m_QuietAnswers.size() >= kQuietAnswersKept)
        m_QuietAnswers.pop_front();
    QuietAnswer answer;
    answer.m_nSequence = nSequence;
    answer.m_bRepeats = bRepeats;
    m_QuietAnswers.push_back(answer);
}

bool Api_Manager::TakeQuietAnswerLocked(uint64_t nSequence)
{
    for (auto it = m_QuietAnswers.begin(); it != m_QuietAnswers.end(); ++it) {
        if (it->m_nSequence == nSequence) {
            if (!it->m_bRepeats)
                m_QuietAnswers.erase(it);
            return true;
        }
    }
    return false;
}

void Api_Manager::ReadResponseBody()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    Abstract_Api_Structure* pResponse = m_pCurrentMessage;
    const int32_t nRequestId = m_nResponseId & ~1;
    const int32_t nVersion = m_Prefix.m_nVersion;
    const bool bErrorForm = m_ResponseHeader.m_szErrorText[0] != 0;
    if (!bErrorForm) {
        const bool bDone = m_bContinued ? pResponse->ReadMore(pArchive)
                                        : pResponse->Read(pArchive, m_nPartSelector);
        if (pArchive->m_bProtocolError) {
            CApiError error;
            SetKeyError(error, 0x301, "QVERR_DATA_PROTOCOL_ERROR", nRequestId, nVersion);
            Fatal(error);
            return;
        }
        if (!bDone)
            return;
    }

    const uint64_t nSequence = static_cast<uint64_t>(m_Prefix.m_nSequence);
    // The waiting caller, woken once the pending mutex is released.
    std::shared_ptr<ApiResponseWaiter> pWake;
    if (m_bAccepted && m_Prefix.m_nContinuation != 0) {
        if (!StorePartial(m_PartialResponses, nSequence, pResponse,
                          m_ResponseHeader.m_nBodySize))
            return;
    } else if (m_bAccepted) {
        std::lock_guard<std::mutex> pending(m_muxPending);
        // The header's error code reaches the response even when the sender
        // had no text for it (then the body came along as well), with the
        // type word the sender's flags give.
        if (bErrorForm || m_ResponseHeader.m_nErrorCode != 0) {
            pResponse->m_Error.m_nNumber = m_ResponseHeader.m_nErrorCode;
            pResponse->m_Error.m_sText = m_ResponseHeader.m_szErrorText;
            pResponse->m_Error.m_nType = m_ResponseHeader.ErrorType();
        }
        for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
            if (it->m_nSequence != nSequence)
                continue;
            if (it->m_nFlags & API_FLAG_CALLBACK) {
                // Taken before the response is handed on (a processing
                // thread may be done with it at once).
                const int32_t nResponseId = pResponse->m_nMessageId;
                const int32_t nResponseVersion = pResponse->m_nVersion;
                if (it->m_pResponse != nullptr) {
                    if (IsConnected()) {
                        BindMessage(it->m_pResponse);
                        std::lock_guard<std::mutex> guard(m_muxReceived);
                        if (m_bShutdown.load()) {
                            DeleteMessage(it->m_pResponse);
                        } else {
                            const bool bWasEmpty = m_Received.empty();
                            ApiReceivedItem item;
                            item.m_nKind = 1;
                            item.m_nSequence = nSequence;
                            item.m_nFlags = it->m_nFlags;
                            item.m_nOperation = it->m_nOperation;
                            item.m_Callback = it->m_Callback;
                            item.m_pMessage = it->m_pResponse;
                            m_Received.push_back(std::move(item));
                            m_nReceivedCount.fetch_add(1);
                            if (bWasEmpty && !m_bOwned)
                                ScheduleLocked();
                        }
                    } else {
                        DeleteMessage(it->m_pResponse);
                    }
                }
                if (it->m_nFlags & API_FLAG_SUBSCRIPTION) {
                    // The next answer comes into a new object; the entry
                    // stays until the subscription ends.
                    it->m_pResponse = m_pCreator != nullptr
                                          ? m_pCreator->Create(nResponseId, nResponseVersion, Api_Creator::kResponse)
                                          : nullptr;
                    break;
                }
            } else if (it->m_pnDone != nullptr) {
                *it->m_pnDone = API_DONE_ARRIVED;
                pWake = std::move(it->m_pWaiter);
            }
            m_Pending.erase(it);
            m_nPendingCount.fetch_sub(1);
            PendingSlotFreedLocked();
            ReadResumeCheck();
            break;
        }
    } else {
        DeleteMessage(pResponse);
    }
    if (pWake)
        pWake->Signal();
    m_pCurrentMessage = nullptr;
    m_bCurrentBorrowed = false;

    bool bDrain = false;
    if (pArchive->m_nMessageRemaining > 0) {
        const int64_t nRemaining = pArchive->m_nMessageRemaining;
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_DATA_UNDERFLOW", nRemaining, nRequestId, nVersion);
        DeferLog(error);
        m_pDrainMessage = new XDRConsumer(-1, -1, static_cast<int>(nRemaining));
        m_nReceiveState = RS_DRAIN;
        bDrain = true;
    } else if (pArchive->m_bReadPastEnd) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_DATA_OVERFLOW", nRequestId, nVersion);
        DeferLog(error);
    }
    if (!bDrain)
        EndBody();
}

void Api_Manager::DrainBody()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (m_pDrainMessage == nullptr || m_pDrainMessage->Read(pArchive, 0)) {
        DeleteMessage(m_pDrainMessage);
        m_pDrainMessage = nullptr;
        EndBody();
    }
}

bool Api_Manager::IsLoggedIn() const
{
    return m_pDispatcher && m_pDispatcher->IsLoggedIn();
}

// ---------------------------------------------------------------------------
// flow control and scheduling

bool Api_Manager::MayReadNow() const
{
    const int32_t nSide = m_nReadSide.load();
    if (nSide == READ_OTHER || nSide == READ_PARKED)
        return false;
    return FlowAllowsRead();
}

bool Api_Manager::FlowAllowsRead() const
{
    if (m_nPendingCount.load() > 0)
        return true;
    {
        // Asked under the gate mutex: its owner's removal waits for the
        // answer, so the gate is never asked once it is gone.
        std::lock_guard<std::mutex> gate(m_muxGate);
        if (m_pReceiveGate != nullptr && !m_pReceiveGate->CanReceive())
            return false;
    }
    const int32_t nReceived = m_nReceivedCount.load();
    if (nReceived > m_nMaxReceiveQueueSize)
        return false;
    return nReceived == 0 || m_nSendCount.load() <= m_nMaxSendingQueueSize;
}

void Api_Manager::SetReceiveGate(CDataConsumer* pGate)
{
    {
        std::lock_guard<std::mutex> gate(m_muxGate);
        m_pReceiveGate = pGate;
    }
    // A manager thread refused by the old gate may read now.
    ReadResumeCheck();
}

void Api_Manager::ClearReceiveGate(CDataConsumer* pGate)
{
    {
        std::lock_guard<std::mutex> gate(m_muxGate);
        if (m_pReceiveGate != pGate)
            return;
        m_pReceiveGate = nullptr;
    }
    ReadResumeCheck();
}

bool Api_Manager::MayRead()
{
    // Marked before the rule is looked at: a thread that frees reading after
    // this look sees the mark and wakes the manager thread.
    m_bReadHeld.store(true);
    EndReadParkIfDue();
    if (!MayReadNow())
        return false;
    m_bReadHeld.store(false);
    return true;
}

void Api_Manager::ReadResumeCheck()
{
    // Only a manager thread that was refused needs the wake-up: one that may
    // read polls the socket already.
    if (m_bReadHeld.load() && m_pManagerThread.load() != nullptr && MayReadNow()) {
        m_bReadHeld.store(false);
        WakeThreadIfRecorded();
    }
}

void Api_Manager::ScheduleLocked()
{
    if (m_pHandler != nullptr && s_pfnQueueReady != nullptr) {
        auto self = Self();
        if (self)
            s_pfnQueueReady(m_pHandler, self);
    }
}

// ---------------------------------------------------------------------------
// dispatch

bool Api_Manager::TakeReceived(ApiReceivedItem& item)
{
    bool bAlreadyOwned = false;
    {
        std::lock_guard<std::mutex> guard(m_muxReceived);
        if (m_bOwned) {
            bAlreadyOwned = true;
        } else {
            // A connection that closes after its answers takes no new request.
            if (m_Received.empty() || CloseAfterAnswersAsked())
                return false;
            item = std::move(m_Received.front());
            m_Received.pop_front();
            m_nReceivedCount.fetch_sub(1);
            m_bOwned = true;
            ReadResumeCheck();
            return true;
        }
    }
    if (bAlreadyOwned) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_MANAGER_ALREADY_OWNED");
        LogError(error);
    }
    return false;
}

bool Api_Manager::ProcessReceived(ApiReceivedItem& item)
{
    auto self = Self();
    Abstract_Api_Structure* pMessage = item.m_pMessage;
    item.m_pMessage = nullptr;
    if (!IsConnected()) {
        DeleteMessage(pMessage);
        return false;
    }

    if (item.m_nKind == 1) {
        // A callback that throws is reported like a dispatch that throws;
        // the response is freed either way.
        std::unique_ptr<Abstract_Api_Structure> pResponse(pMessage);
        try {
            if (item.m_Callback)
                item.m_Callback(pResponse.get());
        } catch (const std::exception& e) {
            LogException(e, kSource, __LINE__);
            CApiError error;
            error.SetError(-1, e.what(), 0x307);
            LogError(error);
        }
        return false;
    }

    Abstract_Api_Structure* pRequest = pMessage;
    Abstract_Api_Structure* pResponse = nullptr;
    if (m_pCreator != nullptr)
        pResponse = m_pCreator->Create(pRequest->m_nMessageId, pRequest->m_nVersion,
                                       Api_Creator::kResponse);
    // A creator must build the response of every request it builds; one that
    // does not still gets an (empty) answer.
    if (pResponse == nullptr)
        pResponse = new Api_EmptyMessage(pRequest->m_nMessageId, pRequest->m_nVersion);
    BindMessage(pResponse);
    pResponse->m_nSequence = item.m_nSequence;

    int nResult = 0;
    if (!m_pDispatcher) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_UNKNOWN");
        nResult = -1;
    } else {
        try {
            nResult = m_pDispatcher->Dispatch(m_pListener, pRequest, pResponse,
                                              item.m_nOperation);
        } catch (const std::exception& e) {
            LogException(e, kSource, __LINE__);
            CApiError error;
            error.SetError(-1, e.what(), 0x307);
            LogError(error);
            pResponse->m_Error = error;
            nResult = 0;
        }
    }
    // -1 (no handler, or a handler that failed) carries an error for the
    // peer: it is answered and freed like 0, not left unanswered.
    if (nResult == -1)
        nResult = 0;

    bool bQueued = false;
    if ((nResult & API_DISPATCH_NO_SEND) == 0) {
        ApiSendItem send;
        send.m_nFlags = item.m_nFlags | API_FLAG_OWNED;
        send.m_nOperation = item.m_nOperation;
        send.m_nSequence = item.m_nSequence;
        send.m_nIsResponse = 1;
        send.m_pMessage = pResponse;
        QueueSend(send, false);
        bQueued = true;
    }
    if (nResult & API_DISPATCH_NO_FREE)
        return bQueued;
    DeleteMessage(pRequest);
    if (!bQueued)
        DeleteMessage(pResponse);
    return bQueued;
}

void Api_Manager::ReleaseOwnership()
{
    bool bNotOwned = false;
    {
        std::lock_guard<std::mutex> guard(m_muxReceived);
        bNotOwned = !m_bOwned;
        m_bOwned = false;
        if (!m_Received.empty())
            ScheduleLocked();
    }
    if (bNotOwned) {
        CApiError error;
        SetKeyError(error, 0x301, "QVERR_MANAGER_NOT_OWNED");
        LogError(error);
    }
    // The dispatch's answer is queued (or sent): a close that waited for it
    // may go ahead.
    CloseIfAnswered();
}

bool Api_Manager::StorePartial(std::list<ApiPartialEntry>& list, uint64_t nSequence,
                               Abstract_Api_Structure* pMessage, int64_t nBodySize)
{
    {
        std::lock_guard<std::mutex> guard(m_muxPartial);
        if (!m_bShutdown.load() &&
            m_PartialRequests.size() + m_PartialResponses.size() < m_nMaxPartialMessages) {
            ApiPartialEntry entry;
            entry.m_nSequence = nSequence;
            entry.m_nFlags = m_nDispatchFlags;
            entry.m_pMessage = pMessage;
            entry.m_nBodyBytes = m_nContinuedBytes + static_cast<uint64_t>(nBodySize);
            list.push_back(entry);
            return true;
        }
    }
    CApiError error;
    SetKeyError(error, 0x301, "QVERR_TOO_MANY_PARTIAL_MESSAGES",
                static_cast<int64_t>(m_nMaxPartialMessages), 0);
    Fatal(error);
    return false;
}

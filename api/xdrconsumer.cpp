/*
 * Reads an unreadable message body off the archive and discards it, so that the bytes after it can
 * be read in step. Read and ReadMore share the counter m_nToDrain, which the resets restore; the
 * error report at the end is independent of this.
 */
#include "api/xdrconsumer.h"

#include <algorithm>

#include "api/eventlog.h"
#include "api/xdrarchive.h"
#include "platform/threadstart.h"

XDRConsumer::XDRConsumer(int nMessageId, int nVersion, int nBodyLength)
    : Abstract_Api_Structure(nMessageId, nVersion), m_nBodyLength(nBodyLength), m_nToDrain(nBodyLength) {}

void XDRConsumer::ResetWrite() { m_nToDrain = m_nBodyLength; }

void XDRConsumer::ResetRead() { m_nToDrain = m_nBodyLength; }

bool XDRConsumer::Write(XDRArchive*, int) { return true; }

bool XDRConsumer::Read(XDRArchive* pArchive, int) {
    // A zero or negative length is finished at once, without touching the archive.
    if (m_nToDrain <= 0) return true;
    int nChunk = std::min(m_nToDrain, 1024);
    // GetFixedBytes also consumes zero fill, which m_nToDrain would not count, so only a final
    // rest below 4 may be unaligned: 1030 bytes go as 1024, 4, 2.
    if (nChunk >= 4) nChunk &= ~3;
    char buffer[1024];
    // The counter is still unchanged here, so the repeated call asks for the same chunk, as the
    // archive requires.
    if (!pArchive->GetFixedBytes(buffer, nChunk)) return false;
    m_nToDrain -= nChunk;
    return m_nToDrain == 0;
}

int64_t XDRConsumer::GetSize(XDRArchive*, int) const { return 0; }

bool XDRConsumer::ReadMore(XDRArchive* pArchive) { return Read(pArchive, 0); }

int XDRConsumer::GetItemSize() const { return 0; }

int XDRConsumer::GetHeaderSize() const { return 0; }

int XDRConsumer::GetMemorySize() const { return 0; }

Abstract_Api_Structure* XDRConsumer::Clone() const {
    auto* pClone = new XDRConsumer(m_nMessageId, m_nVersion, m_nToDrain);
    CopyBaseValues(pClone);
    return pClone;
}

Abstract_Api_Structure* XDRConsumer::CopyValues(Abstract_Api_Structure* pTarget) const {
    if (pTarget == nullptr || pTarget == this) return pTarget;
    CopyBaseValues(pTarget);
    // A target of another type gets the base values only.
    if (auto* p = dynamic_cast<XDRConsumer*>(pTarget)) p->m_nToDrain = m_nToDrain;
    return pTarget;
}

// The message template's report of a failed item reservation
// (api/apimessagebase.h).  It lives in the transport because it writes to
// the event log.
namespace apimessage {

// Logs the failure twice: as the exception with its source position, then as an API error carrying
// e.what().
void ReportReserveFailure(const std::exception& e, const char* pszFile, int nLine) {
    LogException(e, pszFile, nLine);
    ApiException exception;
    exception.setError(7, -1, nullptr);
    exception.addErrorText(e.what());
    CApiError error;
    error.SetError(&exception);
    LogApiError(error, "", 0, nullptr);
}

}  // namespace apimessage

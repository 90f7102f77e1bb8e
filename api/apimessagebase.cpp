/*
 * Holds what does not depend on a message's kind: construction, the fallback for an unknown
 * longest body and the copying of transport state.
 */
#include "api/apimessagebase.h"

Abstract_Api_Structure::Abstract_Api_Structure(int nMessageId, int nVersion)
    : m_nMessageId(nMessageId), m_nVersion(nVersion) {}

Abstract_Api_Structure::~Abstract_Api_Structure() = default;

int64_t Abstract_Api_Structure::LongestBody(int /*nParts*/, int64_t /*nItems*/) const {
    return 0;
}

// The target keeps its own id and version.
void Abstract_Api_Structure::CopyBaseValues(Abstract_Api_Structure* pTarget) const {
    pTarget->m_pManager = m_pManager;
    pTarget->m_nSequence = m_nSequence;
    pTarget->m_nStatus = m_nStatus;
    pTarget->m_Error = m_Error;
    pTarget->m_bBodyWithError = m_bBodyWithError;
}

/*
 * Splits a row's text into chunks for a sink, holding back the newest because only EndRow makes it
 * the last.
 */
#include "qvsystem/operator/reports/reportviewchunks.h"

namespace reportviewchunks {

size_t CutPosition(std::string_view s, size_t nLimit)
{
    // A byte 10xxxxxx continues a character: with a three-byte character starting at 3999, the cut
    // for 4000 falls back to 3999.
    for (size_t n = nLimit; n > 0 && nLimit - n < 4; --n) {
        if ((static_cast<unsigned char>(s[n]) & 0xC0) != 0x80)
            return n;
    }
    return nLimit;
}

void CRowChunks::Append(std::string_view sPiece)
{
    if (m_sRow.size() + sPiece.size() <= kMaxChunk) {
        m_sRow.append(sPiece);
        return;
    }
    if (!m_sRow.empty()) {
        m_Sink(std::move(m_sRow), false);
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        m_sRow.clear();
    }
    while (sPiece.size() > kMaxChunk) {
        const size_t n = CutPosition(sPiece, kMaxChunk);
        m_Sink(std::string(sPiece.substr(0, n)), false);
        sPiece.remove_prefix(n);
    }
    m_sRow.assign(sPiece);
}

void CRowChunks::EndRow()
{
    m_Sink(std::move(m_sRow), true);
    m_sRow.clear();
}

} // namespace reportviewchunks

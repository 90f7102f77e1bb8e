// The chunks of a report view's rows: each row (or the heading line) is
// built from pieces (one formatted value, a separator, a closing tag) into
// list items of at most kMaxChunk bytes.  A piece that fits the current
// chunk is appended; one that does not ends the chunk (flag 0) and starts
// the next; a piece longer than a chunk is carried over several chunks.  A
// cut never falls inside a UTF-8 character.  EndRow sends the last chunk
// with flag 1.
//
// No state beyond the row being built; one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace reportviewchunks {

constexpr size_t kMaxChunk = 4000;

// The largest n <= nLimit (nLimit < s.size()) at which s may be cut
// without splitting a UTF-8 character; nLimit itself when s holds no
// character start in the last four bytes before it.
size_t CutPosition(std::string_view s, size_t nLimit);

class CRowChunks {
public:
    // Receives each chunk and its end-of-row flag.
    using Sink = std::function<void(std::string&& sText, bool bRowEnd)>;
    explicit CRowChunks(Sink sink) : m_Sink(std::move(sink)) {}

    void Append(std::string_view sPiece);
    // The row's last chunk with flag 1 (an empty one when nothing is held).
    void EndRow();

private:
    Sink m_Sink;
    std::string m_sRow;
};

} // namespace reportviewchunks

// The message as the transport sees it: Abstract_Api_Structure, the base of
// every request and response object.  The message manager writes, reads,
// copies and frees messages only through its virtual operations; the records
// layer (ombrixapi/api_message.h) derives the message template from it.
//
// Parts: the parts argument of Write, Read and GetSize is a bit set, 1 = the
// header record, 2 = the item count and the items.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "ombrixapi/apierror.h"

class Api_Manager;
class XDRArchive;

class Abstract_Api_Structure {
public:
    // Stores id and version; status 0, no owner, sequence 0, error cleared.
    Abstract_Api_Structure(int nMessageId, int nVersion);
    Abstract_Api_Structure(const Abstract_Api_Structure&) = default;
    Abstract_Api_Structure& operator=(const Abstract_Api_Structure&) = default;

    // Clears the resumable write progress (before the first Write of a send).
    virtual void ResetWrite() = 0;
    // Clears the read progress (before the first Read of a received body).
    virtual void ResetRead() = 0;
    // Resumable; false: call again with the same arguments.
    virtual bool Write(XDRArchive* pArchive, int nParts) = 0;
    // Resumable; false: more input is needed, call again.
    virtual bool Read(XDRArchive* pArchive, int nParts) = 0;
    // Bytes on the wire of the selected parts (equals what Write produces).
    virtual int64_t GetSize(XDRArchive* pArchive, int nParts) const = 0;
    // Reads a further count and that many items and appends them (a frame
    // continuing the list of a message still waiting).
    virtual bool ReadMore(XDRArchive* pArchive) = 0;
    // In-memory size of one item record, of the header record, and of the
    // header plus all items.
    virtual int GetItemSize() const = 0;
    virtual int GetHeaderSize() const = 0;
    virtual int GetMemorySize() const = 0;
    // A new message of the same kind with every value copied; caller owns it.
    virtual Abstract_Api_Structure* Clone() const = 0;
    // Copies the values into the target (of the same kind); returns it.
    virtual Abstract_Api_Structure* CopyValues(Abstract_Api_Structure* pTarget) const = 0;
    // The most bytes a body of the selected parts with nItems items can
    // take, every value at its longest; 0 when the kind does not know (the
    // transport then holds its answers to the frame cap).
    virtual int64_t LongestBody(int nParts, int64_t nItems) const;
    virtual ~Abstract_Api_Structure();

    // The request's id (a response object keeps its request's id).
    int32_t m_nMessageId = 0;
    int32_t m_nVersion = 0;
    // Sent as a request header's status or a response's extra value (low 32
    // bits on the wire), set from them on receipt.
    int64_t m_nStatus = 0;
    // The connection that sent or received the message.
    std::shared_ptr<Api_Manager> m_pManager;
    // The frame's sequence number, set by the transport.
    uint64_t m_nSequence = 0;
    // A handler's failure; the transport sends it in the response header.
    CApiError m_Error;
    // A response whose body travels even when m_Error holds an error: its
    // number and type word go in the header with an empty text (a response
    // whose error has a text carries no body), the text stays with the
    // sender.  Set by a handler whose answer gives an error together with
    // its header record or items.
    bool m_bBodyWithError = false;

protected:
    // Copies owner, sequence, status, error and the body-with-error mark
    // into the target.
    void CopyBaseValues(Abstract_Api_Structure* pTarget) const;
};

namespace apimessage {
// Largest item count accepted from a peer; larger (or negative) counts read
// as 0.
constexpr int32_t MAX_ITEM_COUNT = 50000000;
// Largest item count accepted for items that take no bytes on the wire
// (records without fields); a larger count is a protocol error.
constexpr int32_t MAX_ZERO_SIZE_ITEMS = 4096;
// Item slots reserved up front when the body length is not known.
constexpr int64_t UNBOUNDED_RESERVE = 4096;
// Memory reserved up front for the items of one count, whatever the count
// and the body length announce: at least one slot, at most this many bytes
// of item records.  The list grows as the items really arrive.
constexpr int64_t MAX_RESERVE_BYTES = 1 << 20;
// Memory the item records of one message may take: ITEM_MEMORY_PER_WIRE_BYTE
// times the bytes its lists take on the wire (each count with the rest of
// its frame's body, over every frame of a continued message), plus
// ITEM_MEMORY_ALLOWANCE.  A count that announces more (the items already in
// the list and as many more as the rest of the body can hold) is a protocol
// error: the connection closes and nothing is read or kept.  Only a read
// with a body limit (XDRArchive::m_nMessageRemaining, which the pump always
// sets) is bounded.
//
// Why: an item is a record of its full in-memory size however few bytes it
// arrives in.  A file block record holds 32 KiB inline and arrives in 4
// bytes when empty, so without a bound a 1 MiB body of empty blocks takes
// 8.6 GB, and a body at the frame cap (256 MiB) more than a terabyte.
// Why these numbers: full blocks take about their own wire size; the list
// records of the protocols' long lists (files, directories, sizes, sets, the
// cluster's log) take at most four times their bytes even with every value
// empty, event and audit rows about six times, a few operator records up to
// 31 times, but only with all their texts empty.  The allowance lets any
// list through up to 32 MiB of records however short its items (a thousand
// empty blocks, a few hundred thousand empty event rows).  A message at the
// frame cap then holds at most about 1 GiB of records.  Texts held outside
// the records (std::string) take at most 1.5 times their own bytes and are
// not counted.
constexpr int64_t ITEM_MEMORY_PER_WIRE_BYTE = 4;
constexpr int64_t ITEM_MEMORY_ALLOWANCE = int64_t(32) << 20;
// The most bytes of item records allowed for lists that took nListWireBytes
// on the wire.
constexpr int64_t ItemMemoryLimit(int64_t nListWireBytes) {
    return ITEM_MEMORY_PER_WIRE_BYTE * nListWireBytes + ITEM_MEMORY_ALLOWANCE;
}
// An answer (the response to a request this side sent) is a list this side
// asked for: its records may take ANSWER_MEMORY_PER_WIRE_BYTE times its
// bytes, up to ANSWER_MEMORY_CAP, plus ITEM_MEMORY_ALLOWANCE.
//
// Why: the long lists a server answers with hold records of texts in fixed
// buffers that arrive with short values: a client export item takes 3.4 KB
// for some 450 bytes, a customer list item some seven times its bytes, and
// both stay under sixteen times with every text empty; 100,000 of them are
// past the bound above (340 MB of export records for 45 MB).  Sixteen
// times lets those lists through whatever their length up to the cap,
// which keeps the most an answer at the frame cap holds where it was (4 x
// 256 MiB is 1 GiB).  A peer that answers with empty records gains no more
// than sixteen times what it sends; records with an inline block are still
// refused when they arrive empty (1 MiB of empty blocks would be 8.6 GB).
constexpr int64_t ANSWER_MEMORY_PER_WIRE_BYTE = 16;
constexpr int64_t ANSWER_MEMORY_CAP = int64_t(1) << 30;
constexpr int64_t AnswerItemMemoryLimit(int64_t nListWireBytes) {
    const int64_t nScaled = ANSWER_MEMORY_PER_WIRE_BYTE * nListWireBytes;
    return (nScaled < ANSWER_MEMORY_CAP ? nScaled : ANSWER_MEMORY_CAP) + ITEM_MEMORY_ALLOWANCE;
}
// An answer's body may take as many bytes as ANSWER_LIST_ITEMS items of its
// list at their longest (Abstract_Api_Structure::LongestBody) when that is
// more than the frame cap, within what the frame's length word can carry.
//
// Why: a report view's rows travel as pieces of up to 4,000 bytes (8,008 on
// the wire), so 33,500 pieces fill the frame cap of 256 MiB; the server's
// lists run to 100,000 items in one answer (customers, clients, report
// rows).  A list with a free-length text (15,156 bytes at its longest)
// may so take up to 1.5 GB, a list of short fixed records keeps the frame
// cap.  The bytes of a body cost no memory of their own: the records are
// bounded as above, and free-length texts take at most 1.5 times their
// bytes.
constexpr int64_t ANSWER_LIST_ITEMS = 100000;
constexpr int64_t MAX_FRAME_BODY = 0x7fffffff - 64;
// Logs a failed reservation of item slots (system log and event log).
void ReportReserveFailure(const std::exception& e, const char* pszFile, int nLine);
}  // namespace apimessage

// The carried body of a WexMessageMarshaller message and its chunks.
//
// A carried body is the carried message's header record as its Write puts
// it on the wire, followed by its list items the same way, in list order:
// no id, version, frame, message header or item count.  Its byte count is
// the header's GetSize plus every item's.  It travels cut into chunks of
// kChunkBytes: every chunk but the last is full, the last holds the rest,
// an empty body has no chunk.
//
// Both conversions work on the carried message through its records'
// layouts, so one pair serves every carried kind.  They keep no state, take
// no lock and touch only the messages they are given; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class Api_RecordMessage;
class CApiError;
class WexMessageMarshaller_Request_Msg;
class WexMessageMarshaller_Response_Msg;

namespace wexchunks {

constexpr size_t kChunkBytes = 32800;

// Rebuilds the carried request from the carrier's chunks and data_size
// into pCarried, which arrives empty (header at its defaults, no items).
// The chunks are joined in list order; the header is read from byte 0 (a
// body shorter than the header reads the rest as zeros); then list items
// are read one after another while the bytes counted so far (the header's
// GetSize plus the items') are below data_size.  A data_size of 0 or below
// rebuilds the header alone, an item list whose records have no wire
// fields is never read (no item can advance the count), and bytes beyond
// data_size are not decoded except to finish the item in progress.
// Refused, false with the error (type 0x301), pCarried then being of no
// use: a chunk before the last that is not full
// ("QVERR_TUNNEL_CHUNK_SHORT"), a data_size above the bytes the chunks
// carry, or an item that runs past them or announces more bytes than they
// hold ("QVERR_TUNNEL_REQUEST_BROKEN").
bool UnpackMarshalledRequest(const WexMessageMarshaller_Request_Msg& carrier, Api_RecordMessage& carried,
                             CApiError& error);

// Packs the carried response into the carrier response: its body's byte
// count into the header's data_size, the body's chunks appended to the
// list, and the carried response's error (type, number, text) copied into
// the carrier's.  The body is encoded into one area sized from the
// records' GetSize.  False when the body cannot be encoded whole or its
// size does not fit the wire's int32: the carrier response then carries
// "QVERR_TUNNEL_RESPONSE_BROKEN" (type 0x301), data_size 0 and no chunk.
// Of the carried response only the records' progress words change.
bool PackMarshalledResponse(WexMessageMarshaller_Response_Msg& carrier, Api_RecordMessage& carried);

}  // namespace wexchunks

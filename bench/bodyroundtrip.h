// Round trips of message bodies over an in-memory channel, and the check of a
// protocol table's row that the generated round-trip program runs for each
// row (bench_records_compile).
#pragma once

#include <string>
#include <vector>

#include "process/apimessagetable.h"
#include "recordfill.h"

// The bytes Write produces for the selected parts (1 header, 2 count and
// items), written through an XDRArchive over a test channel.
std::vector<unsigned char> WriteBody(Abstract_Api_Structure& message, int nParts);

// Reads the selected parts from the bytes into the message, with the body
// limited to their length.  False when the read does not finish, reads past
// the body or leaves bytes of it unread.
bool ReadBody(const std::vector<unsigned char>& bytes, Abstract_Api_Structure& message, int nParts);

// Empty when the two messages are record messages with the same layouts whose
// headers and items are equal field by field (apirecord::Equal); else what
// differs.
std::string RecordDifference(const Abstract_Api_Structure& a, const Abstract_Api_Structure& b);

// GoogleTest checks of one row: the table makes request and response of the
// filler's classes; each, filled, survives a write and a read into a second
// message the table makes, with GetSize equal to the bytes written; its Clone
// has its class and its values; the table classifies the row's operations as
// the row says (-2 for a row of logged-in connections, asked without a
// dispatcher).
void CheckRowRoundTrip(CApiMessageTable& table, const ApiMessageEntry& row, const MessageFiller& filler);

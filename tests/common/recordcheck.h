// The test engine of records and messages.  One compiled set of checks covers
// every record and every message of a protocol by working through the
// records' layouts (ombrixapi/apirecord.h): filling a record with the values
// of a variant, comparing, writing through an archive of a given block size
// over a CTestChannel and reading back all walk the layout's FieldDesc table,
// as the codec does.
//
// Only making and destroying a record needs its C++ type (default member
// values, std::string members).  A RecordType carries the layout accessor and
// two one-line functions, made by QV_RECORD_TYPE(R): the only code compiled
// per record, so a family of hundreds of records stays cheap to build.  CRecord
// keeps one record of such a type in storage of its own.  (Records are not
// taken from messages instead: some are in no message, and a message hands
// out its records read-only.)  A family's test file lists its
// records once and hands the list to QV_RECORD_CODEC_TESTS, which registers
// the list (a message check finds the types of a message's header and items
// by layout there; the layout test insists that every registered layout is in
// some list) and instantiates the RecordCodec tests over it.  Messages need no
// typed code at all: they come from their protocol table's rows, and their
// values go in and out through their own Read and Write.
//
// A family's test file (see tests/ombrixapi/test_records_transport.cpp):
//
//     const recordcheck::RecordType kPingRecords[] = {
//         QV_RECORD_TYPE(PingReq), QV_RECORD_TYPE(PingResp), QV_RECORD_TYPE(PingList),
//     };
//     QV_RECORD_CODEC_TESTS(Ping, kPingRecords);
//     QV_MESSAGE_CODEC_TESTS(Ping, recordcheck::MessageCases(PingMessages()));
//
// Each check runs over a whole family in one test (a failure names the
// record or message), so a family of hundreds of records is a handful of
// test processes, not thousands.
//
// The test bodies of the RecordCodec suite are in tests/ombrixapi/
// test_records.cpp, those of MessageCodec in tests/ombrixapi/test_apimessage.cpp:
// a family's file instantiates them only, so it must be linked into the same
// program.
//
// Fill variants: 0 a new record as made; 1 the largest values that survive
// the trip (INT32_MAX, full arrays of 0xFF, the longest texts); 2 the
// smallest and negative values and multi-byte texts; 3 partly filled
// (counted values half full, short texts).  int64 members travel as their low
// 32 bits, so they get 32-bit values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/testchannel.h"
#include "api/apimanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "process/apimessagetable.h"

class XDRArchive;

namespace recordcheck {

// The parts of a protocol table's row that carry all four bodies: request
// and response, header and list.
constexpr int kAllParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER | API_FLAG_RESP_LIST;
// The parts of one body as a message's Write and Read take them.
constexpr int kHeaderPart = 1;
constexpr int kItemsPart = 2;

// ---- records of any layout ----

// How to make and destroy a record of one type.
struct RecordType {
    const ApiRecordLayout& (*pfnLayout)();
    void (*pfnConstruct)(void* pStorage);  // default-constructs the record in the storage
    void (*pfnDestroy)(void* pRecord);
};

template <class R>
void ConstructRecord(void* pStorage) {
    ::new (pStorage) R();
}
template <class R>
void DestroyRecord(void* pRecord) {
    static_cast<R*>(pRecord)->~R();
}
template <class R>
constexpr RecordType TypeOf() {
    return {&R::Layout, &ConstructRecord<R>, &DestroyRecord<R>};
}
#define QV_RECORD_TYPE(R) ::recordcheck::TypeOf<R>()

// The record's name, for test names and failure messages.
void PrintTo(const RecordType& type, std::ostream* pOut);

// A family's records, the parameter of the RecordCodec suite.
struct RecordFamily {
    std::span<const RecordType> types;
};
// Runs a check over every record of the family, each under its name.
void ForEachRecord(const RecordFamily& family, void (*pfnCheck)(const RecordType&));
std::string RecordFamilyName(const ::testing::TestParamInfo<RecordFamily>& info);
void PrintTo(const RecordFamily& family, std::ostream* pOut);

// One record of a type, in storage of its own; movable, not copyable.
class CRecord {
public:
    // A new record, filled with the values of nVariant (0: as made).
    explicit CRecord(const RecordType& type, int nVariant = 0);
    CRecord(CRecord&& other) noexcept;
    CRecord(const CRecord&) = delete;
    CRecord& operator=(const CRecord&) = delete;
    CRecord& operator=(CRecord&&) = delete;
    ~CRecord();

    const ApiRecordLayout& Layout() const { return *m_pLayout; }
    void* Data() { return m_pData; }
    const void* Data() const { return m_pData; }

private:
    RecordType m_Type;
    const ApiRecordLayout* m_pLayout;
    void* m_pData;
};

// Sets every field of a record as made to the values of nVariant (see
// above); variant 0 changes nothing.
void Fill(const ApiRecordLayout& layout, void* pRecord, int nVariant);
// The fields that do not hold zero (zero numbers, all-zero arrays, empty
// strings, counted values of length 0 over zero bytes) as "index:kind ...";
// empty when all do.
std::string NonZeroFields(const ApiRecordLayout& layout, const void* pRecord);
// The fields in which the two records differ, as NonZeroFields; empty when
// apirecord::Equal holds.
std::string DifferentFields(const ApiRecordLayout& layout, const void* pA, const void* pB);

// Writes the record from field nFirstField on through an archive of the
// given block size over a channel of the given mode, flushes, and answers the
// bytes sent.  Fails the test if the write does not finish or does not leave
// the field counter at the field count.
Bytes WriteRecord(const ApiRecordLayout& layout, const void* pRecord, int nBlock = 1024,
                  TestChannelMode eMode = TestChannelMode::Normal, int32_t nFirstField = 0);
// Writes the parts of the message (1 header, 2 item count and items) in one
// go and answers the bytes sent; fails the test when the write or flush does
// not finish or the bytes differ in number from the message's GetSize.
Bytes WriteMessage(Abstract_Api_Structure& message, int nParts);
// Reads the record from the bytes, the body limit set to their length.  True
// when the read finished cleanly: every byte taken, nothing read past the end,
// no protocol error.  The archive is handed out when asked for.
bool ReadRecord(const ApiRecordLayout& layout, void* pRecord, const Bytes& bytes,
                TestChannelMode eMode = TestChannelMode::Normal, std::unique_ptr<XDRArchive>* pArchive = nullptr);

template <class R>
Bytes WriteRecord(const R& record, int nBlock = 1024, TestChannelMode eMode = TestChannelMode::Normal,
                  int32_t nFirstField = 0) {
    return WriteRecord(R::Layout(), &record, nBlock, eMode, nFirstField);
}
template <class R>
bool ReadRecord(R& record, const Bytes& bytes, TestChannelMode eMode = TestChannelMode::Normal) {
    return ReadRecord(R::Layout(), &record, bytes, eMode);
}

// The record takes nBytes on the wire: as sized and as written (for the sizes
// a protocol's description states).
template <class R>
void ExpectWireSize(const R& record, size_t nBytes) {
    SCOPED_TRACE(R::Layout().pszName);
    EXPECT_EQ(apirecord::GetSize(record), static_cast<int64_t>(nBytes));
    EXPECT_EQ(WriteRecord(record).size(), nBytes);
}

// ---- the checks of one record type (each adds GoogleTest failures) ----

// A new record holds zeros, takes its layout's minimal size and writes that
// many bytes.
void CheckNewRecordIsZeroAndMinimal(const RecordType& type);
// Every variant written plainly reads back equal in every channel mode and
// writes the same bytes again from the copy.
void CheckRoundTripInEveryChannelMode(const RecordType& type);
// Writes interrupted by every block size from 64 up (and behind 0 to 60
// bytes of other data) produce the plain bytes; a finished record written
// again without a reset writes nothing.
void CheckInterruptedWriteAtEveryBlockSize(const RecordType& type);
// Input arriving one byte at a time: every Read answers false or finishes,
// and the record read is the one written.
void CheckReadStopsSafelyAtEveryByte(const RecordType& type);
// Half a body: the read finishes without blocking, the archive reports the
// overrun, the fields before the cut hold their values and those after it
// zeros.
void CheckShortBodyReadsZerosAndIsMarked(const RecordType& type);

// ---- the families' record lists ----

// Registers a family's list (QV_RECORD_CODEC_TESTS does it).
struct FamilyRegistrar {
    FamilyRegistrar(const char* pszFamily, std::span<const RecordType> types);
};
// The type registered for the layout; none when no family lists it.
std::optional<RecordType> FindType(const ApiRecordLayout& layout);
// Every registered type's layout, with the family that lists it.
struct RegisteredType {
    const char* pszFamily;
    RecordType type;
};
std::vector<RegisteredType> RegisteredTypes();

// ---- messages of a protocol table ----

// One message: a row of a table (or a row of messages in no table).
struct MessageCase {
    const ApiMessageEntry* pRow;
};
// The rows of the table, then the unlisted ones.
std::vector<MessageCase> MessageCases(const CApiMessageTable& table,
                                      std::span<const ApiMessageEntry> unlisted = {});
// The request's class name without "_Request_Msg" ("KeepAlive").
std::string MessageName(const ApiMessageEntry& row);
void PrintTo(const MessageCase& message, std::ostream* pOut);

// A family's messages, the parameter of the MessageCodec suite.
struct MessageFamily {
    std::vector<MessageCase> cases;
};
// Runs a check over every message of the family, each under its name.
void ForEachMessage(const MessageFamily& family, void (*pfnCheck)(const MessageCase&));
std::string MessageFamilyName(const ::testing::TestParamInfo<MessageFamily>& info);
void PrintTo(const MessageFamily& family, std::ostream* pOut);

// Request and response made by the row, for each operation's parts: a
// filled header and three items read in through the message's Read, kept
// equal, and written out through its Write as the same bytes, over a channel
// that delivers one byte at a time and over one that refuses every other call.
void CheckMessageRoundTrip(const MessageCase& message);
// Clone and CopyValues of a filled request and response: the same class,
// id, version, base values, header and items; the clone shares nothing.
void CheckMessageClone(const MessageCase& message);
// Table rows: one per (id, version), whose request and response are made
// with the row's id and version, each operation code listed once (the
// catch-all last), and the table's lookups (Find, Create,
// GetOperationFlags) answer with the row.
void CheckMessageTable(CApiMessageTable& table);

}  // namespace recordcheck

// The record and message suites: bodies in test_records.cpp and
// test_apimessage.cpp, instantiated by each family.
class RecordCodec : public ::testing::TestWithParam<recordcheck::RecordFamily> {};
class MessageCodec : public ::testing::TestWithParam<recordcheck::MessageFamily> {};

// Registers a family's record list and runs the RecordCodec tests over it.
#define QV_RECORD_CODEC_TESTS(Family, records)                                                       \
    static const ::recordcheck::FamilyRegistrar s_QvRecordFamily_##Family(#Family, records);         \
    INSTANTIATE_TEST_SUITE_P(Family, RecordCodec, ::testing::Values(::recordcheck::RecordFamily{records}), \
                             ::recordcheck::RecordFamilyName)

// Runs the MessageCodec tests over a family's messages (a vector of
// MessageCase, as MessageCases makes it).
#define QV_MESSAGE_CODEC_TESTS(Family, cases)                                                        \
    INSTANTIATE_TEST_SUITE_P(Family, MessageCodec, ::testing::Values(::recordcheck::MessageFamily{cases}), \
                             ::recordcheck::MessageFamilyName)

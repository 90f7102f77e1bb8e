// Long operator list answers of 1,000, 10,000 and 100,000 items through the
// record engine, in memory and over loopback TCP through the message stack,
// against libtirpc's xdrmem coding the same fields, in the same run.
//
// The lists are a table of kinds (ListKinds below): each names a response
// (header and item record, id and version, the parts that travel), says
// how to fill item i of N, and codes the same fields with xdrmem filters
// (xdr_long for a 64-bit field sent as int32, xdr_double, texts as their
// unit or byte count and the UTF-16 units big-endian through xdr_opaque,
// widened from ASCII and narrowed again by a plain loop, a byte text as its
// byte count and bytes, the counts checked against the fields' limits).  A
// new list is one more traits struct and one more entry.  Today: GetQvBox
// (two numbers, two short texts), GlobalListCustomer (three texts, three
// doubles, three numbers), AuditTrail (a time, a user id, two numbers and a
// free-length remark), ConnectionLog (30 fields: numbers, sizes, two short
// texts, two free-length ones), ReportInvoice (a 66-field invoice head once,
// then lines of three doubles around a text of up to 100 characters) and
// CustomerBackupStatus (19 fields: numbers, two short texts, a byte text and
// three free-length ones, in customer, client and backup-set rows),
// ReportViewData (rows of one 4000-byte text piece each),
// NOCClientDetails (30 fields: numbers, seven doubles, six free-length texts),
// RestoreLog (17 fields: numbers, a size, four free-length texts),
// DeleteLogs (12 fields: times, types, a size, five free-length texts) and
// ClientStatistics (21 fields: two short texts, 16 sizes, three numbers).
//
// For every kind and size:
// - memory: ours writes the response with Write (its parts) through an
//   XDRArchive of 64 KiB blocks over an in-memory channel that appends what
//   it is sent (the output reserved by GetSize, as the stack sizes every
//   frame), and reads it back with Read into a new response; xdrmem encodes
//   the same items from the same records into a block of the body's size
//   (XDR_ENCODE) and decodes them into a new std::vector of the same records
//   (XDR_DECODE).  Both sides' bytes are compared once per size (they must
//   be equal), and what each decoder read is coded again and compared too.
// - loopback: ours is one call over a 127.0.0.1 connection through the
//   stack of bench_transport (benchstack.h: Api_Manager, SocketSender,
//   CSendReceiveBuffer and XDRArchive on each end, a manager and a
//   processing thread each): the client sends the empty request, the
//   server's handler lends the prepared items to the response (swapped in,
//   given back when the stack deletes the sent response, so no copy is
//   timed), the stack writes it and the client reads it into a new
//   response.  The reference: on a plain blocking socket pair (TCP_NODELAY)
//   the client sends a 4-byte request, a server thread encodes the items
//   with xdrmem and sends the length and the bytes, the client receives
//   them and decodes them into a new vector.
// - resident bytes per item: the growth of the process's anonymous resident
//   memory (/proc/self/statm: resident less file-backed pages) while the
//   decoded list is held, after malloc_trim, measured in a child process
//   forked before the program decodes anything, so that neither malloc's
//   free lists nor the record engine's store of record blocks hold memory
//   of an earlier run.  It counts the list's records, the remarks' heap
//   blocks and whatever else the read leaves resident.
// Figures: million items/s (written and read, in memory; answered, over
// loopback), ratio = our time / xdrmem's (larger is slower; in memory of
// write and read together, then each), resident bytes per item and their
// ratio, ns per item at each size, and the ratio's growth = the ratio at
// that size / at 1,000 items.  Repetitions alternate between ours and the
// reference; each measurement moves about 100,000 items (ten calls of
// 10,000 items, a hundred of 1,000).
//
// Why the figures are what they are (profiled with perf):
// - In memory our write takes 1.4 to 5 times xdrmem's, our read 3 to 8 times.
//   The write sizes the body first (GetSize converts every text once more,
//   XDRArchive::StringSize) and converts each text through the UTF-8/UTF-16
//   coder with its limits and surrogate rules (WriteUnits), where xdrmem
//   widens bytes in a loop.  The read walks each record's field table,
//   constructs each record, converts each text through ReadUnits and
//   EncodeUtf8 (util/unicodeconv.cpp: a vector of units and a string on the
//   heap per text, the string reserved at 3 bytes per unit, a char-array
//   field copied once more, the rest of its array cleared) and wipes each
//   value's bytes from the archive's block.  The kinds with free-length
//   texts (AuditTrail, ConnectionLog, CustomerBackupStatus) are closest: the
//   reference, too, allocates a string per text.  ReportInvoice's lines are
//   nearly all one text in a 303-byte array, so its read is as far off as
//   GetQvBox's; its head (1.3 KB here) travels once per answer, 1% of the
//   body at 1,000 lines.
// - In memory the ratio holds from 1,000 to 100,000 items for GetQvBox and
//   AuditTrail (0.8 to 1.1 of its value at 1,000) and grows by about a
//   quarter for GlobalListCustomer, in its read: its records (272 bytes)
//   outgrow the read's first 1 MiB reservation, and the block doubles six
//   times on the way to 100,000 items, each time copied into a new block
//   (31 MiB of copies for 27 MB of records, and blocks above 8 MiB go back
//   to malloc rather than to the record engine's store).  The reference
//   sizes its vector once from the count.  GetQvBox's records (96 bytes)
//   stay in the store's blocks up to the last doubling.  ReportInvoice's
//   (328 bytes) double as often, moved by memcpy too; its ratio moved
//   between 1.0 and 1.25 of its value at 1,000 without a trend.
//   CustomerBackupStatus's (280 bytes, three std::string members) are
//   moved field by field at each doubling (construct, move, destroy:
//   apirecord's AssignFields), as ConnectionLog's, and its ratio grows by a
//   sixth to a quarter.
// - Over loopback the ratio falls with size, by a sixth to a half from
//   1,000 to 100,000 items: every call pays the stack's fixed costs (the
//   request's frame, the hand-offs between its threads, the answer in 4 KiB
//   channel blocks: a dozen sends and receives at 1,000 items), which weigh
//   less in longer answers, and ours codes while the bytes flow (the client
//   reads blocks as the server writes them) where the reference encodes the
//   whole body before sending it and decodes it after its last byte.  So at
//   100,000 items ours is nearer xdrmem over loopback than in memory.
// - Resident bytes are equal (1.00 to 1.04) while the list fits the read's
//   1 MiB reservation.  Beyond it the block doubles (up to twice the
//   records' bytes) and the blocks it outgrew stay resident in the record
//   engine's store of given-back blocks (apirecord::AllocateRecords, at
//   most 32 MiB, kept for the next message): 1.5 to 2.6 times the
//   reference (GlobalListCustomer, AuditTrail, ReportInvoice and
//   CustomerBackupStatus from 10,000 items, GetQvBox at 100,000).
//   Decoded free-length texts keep 3 bytes of capacity per character
//   (EncodeUtf8 reserves for the worst case): AuditTrail 1.5 times,
//   CustomerBackupStatus 1.3 times at 1,000 items.
//
// - ReportViewData's rows are one 4000-byte text each: the write is near
//   xdrmem's, the read 3 to 4 times (the text through the UTF-16 coder),
//   and the ratio holds with size.  Its 100,000 rows are an 800 MB body,
//   beyond the stack's message limit (Api_Manager::m_nMaxMessageBytes):
//   a body above it is measured in memory only.
// - RestoreLog's and DeleteLogs' rows are a third to two fifths free-length
//   texts (four of 17 fields, five of 12): like the other kinds with such
//   texts they stay near 3 in memory, and their records (232 and 216 bytes,
//   all texts std::string) outgrow the read's first reservation from about
//   4,500 rows and are moved field by field at each doubling.
//
// Usage: bench_operatorlists [--reps N] [--quick] [--kind NAME]
//   --reps N     repetitions per size; the median is reported (default 7)
//   --quick      one repetition of one call each (the test build's run)
//   --kind NAME  only this list kind
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <rpc/xdr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/xdrarchive.h"
#include "bench/benchcommon.h"
#include "bench/benchstack.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "ombrixapi/operator/clientlistmessages.h"
#include "ombrixapi/operator/connectionlogmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/filedeletionlogmessages.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/operator/migrationmessages.h"
#include "ombrixapi/operator/nocdetailmessages.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "ombrixapi/operator/restorelogmessages.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "process/apimessagetable.h"
#include "qvlocale/keytranslator.h"

namespace {

// A 64-bit field sent as int32 is coded with xdr_long, which sends the low
// 32 bits and reads them back sign-extended, as the record engine does.
static_assert(std::is_same_v<int64_t, long>, "int64_t is long");

constexpr int kBlock = 64 * 1024;
constexpr size_t kBatchItems = 100000;
constexpr size_t kSizes[] = {1000, 10000, 100000};

// ---------------------------------------------------------------------------
// the reference's filters of the wire forms

// A text of a char-buffer field of N bytes: the unit count (at most N/3 - 1),
// the units big-endian, fill.  ASCII only, as the benchmark's texts.
template <size_t N>
bool XdrText(XDR* pXdr, char (&sz)[N])
{
    constexpr unsigned kMaxUnits = N / 3 - 1;
    char units[2 * kMaxUnits];
    if (pXdr->x_op == XDR_ENCODE) {
        unsigned n = 0;
        for (; n < kMaxUnits && sz[n] != 0; ++n) {
            units[2 * n] = 0;
            units[2 * n + 1] = sz[n];
        }
        int nCount = static_cast<int>(n);
        return xdr_int(pXdr, &nCount) && xdr_opaque(pXdr, units, 2 * n);
    }
    int nCount = 0;
    if (!xdr_int(pXdr, &nCount) || nCount < 0 || static_cast<unsigned>(nCount) > kMaxUnits ||
        !xdr_opaque(pXdr, units, static_cast<u_int>(2 * nCount)))
        return false;
    for (int i = 0; i < nCount; ++i)
        sz[i] = units[2 * i + 1];
    sz[nCount] = 0;
    return true;
}

// A free-length text: the byte count (twice the units, at most 7575 units),
// the units big-endian, fill.
bool XdrStdText(XDR* pXdr, std::string& s)
{
    constexpr size_t kMaxUnits = XDRArchive::MAX_STD_STRING_UNITS;
    thread_local std::vector<char> units(2 * kMaxUnits);
    if (pXdr->x_op == XDR_ENCODE) {
        const size_t n = std::min(s.size(), kMaxUnits);
        for (size_t i = 0; i < n; ++i) {
            units[2 * i] = 0;
            units[2 * i + 1] = s[i];
        }
        int nBytes = static_cast<int>(2 * n);
        return xdr_int(pXdr, &nBytes) && xdr_opaque(pXdr, units.data(), static_cast<u_int>(nBytes));
    }
    int nBytes = 0;
    if (!xdr_int(pXdr, &nBytes) || nBytes < 0 || nBytes % 2 != 0 || static_cast<size_t>(nBytes) > 2 * kMaxUnits ||
        !xdr_opaque(pXdr, units.data(), static_cast<u_int>(nBytes)))
        return false;
    s.resize(static_cast<size_t>(nBytes / 2));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = units[2 * i + 1];
    return true;
}

bool XdrLong(XDR* pXdr, int64_t& n)
{
    return xdr_long(pXdr, &n);
}

// A byte text of a char-buffer field of N bytes: the byte count (at most
// N - 1), the bytes as they are, fill.
template <size_t N>
bool XdrTextBytes(XDR* pXdr, char (&sz)[N])
{
    constexpr unsigned kMaxBytes = N - 1;
    if (pXdr->x_op == XDR_ENCODE) {
        int nCount = static_cast<int>(strnlen(sz, kMaxBytes));
        return xdr_int(pXdr, &nCount) && xdr_opaque(pXdr, sz, static_cast<u_int>(nCount));
    }
    int nCount = 0;
    if (!xdr_int(pXdr, &nCount) || nCount < 0 || static_cast<unsigned>(nCount) > kMaxBytes ||
        !xdr_opaque(pXdr, sz, static_cast<u_int>(nCount)))
        return false;
    sz[nCount] = 0;
    return true;
}

// ---------------------------------------------------------------------------
// the list kinds: the response, how to fill item i of N, the reference's
// filters of the same fields

// Client look-up: two numbers and two short texts.
struct GetQvBoxKind {
    static constexpr const char* kName = "GetQvBox";
    using Header = GetQvBoxResp;
    using Item = GetQvBoxList;
    static constexpr int kId = GetQvBox_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = GetQvBox_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 3;

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        item.m_nAccountId = static_cast<int64_t>(i / 7 + 1);
        snprintf(item.m_szAccountNum, sizeof item.m_szAccountNum, "AC%08zu", i / 7);
        item.m_nBoxId = static_cast<int64_t>(i + 1);
        snprintf(item.m_szBoxSerial, sizeof item.m_szBoxSerial, "SN-%09zu", i);
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return XdrLong(pXdr, item.m_nAccountId) && XdrText(pXdr, item.m_szAccountNum) &&
               XdrLong(pXdr, item.m_nBoxId) && XdrText(pXdr, item.m_szBoxSerial);
    }
};

// Every client with its customer, sizes, creation date, status and flags.
struct GlobalListCustomerKind {
    static constexpr const char* kName = "GlobalListCustomer";
    using Header = GlobalListCustomerResp;
    using Item = GlobalListCustomerList;
    static constexpr int kId = GlobalListCustomer_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = GlobalListCustomer_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 3;

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        snprintf(item.m_szBoxSerial, sizeof item.m_szBoxSerial, "SN-%09zu", i);
        snprintf(item.m_szCompanyName, sizeof item.m_szCompanyName, "Customer company number %zu", i / 7);
        snprintf(item.m_szAccountNum, sizeof item.m_szAccountNum, "AC%08zu", i / 7);
        item.m_dProtectedSize = 1048576.0 * static_cast<double>(i % 1000) + 0.5;
        item.m_dStoredSize = item.m_dProtectedSize * 0.625;
        item.m_dNativeSize = item.m_dProtectedSize * 1.25;
        item.m_nCreationDate = 1700000000 + static_cast<int64_t>(i) * 60;
        item.m_nStatus = static_cast<int32_t>(i % 4);
        item.m_nFlags = i % 5 == 0 ? 0x81 : 0x01;
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return XdrText(pXdr, item.m_szBoxSerial) && XdrText(pXdr, item.m_szCompanyName) &&
               XdrText(pXdr, item.m_szAccountNum) && xdr_double(pXdr, &item.m_dProtectedSize) &&
               xdr_double(pXdr, &item.m_dStoredSize) && xdr_double(pXdr, &item.m_dNativeSize) &&
               XdrLong(pXdr, item.m_nCreationDate) && xdr_int(pXdr, &item.m_nStatus) &&
               xdr_int(pXdr, &item.m_nFlags);
    }
};

// The database change audit: time, user, change type, table, remark.
struct AuditTrailKind {
    static constexpr const char* kName = "AuditTrail";
    using Header = AuditTrailResp;
    using Item = AuditTrailList;
    static constexpr int kId = AuditTrail_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = AuditTrail_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 3;

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        item.m_nTime = 1767000000 + static_cast<int64_t>(i) * 7;
        snprintf(item.m_szUserId, sizeof item.m_szUserId, "operator%02zu", i % 25);
        item.m_nType = static_cast<int32_t>(1 + i % 3);
        item.m_nTableId = static_cast<int32_t>(1 + i % 42);
        char szRemark[96];
        snprintf(szRemark, sizeof szRemark, "qvbox %zu: status %zu to %zu, flags 0x%zx", i + 1, i % 4,
                 (i + 1) % 4, i % 256);
        item.m_sRemark = szRemark;
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return XdrLong(pXdr, item.m_nTime) && XdrText(pXdr, item.m_szUserId) && xdr_int(pXdr, &item.m_nType) &&
               xdr_int(pXdr, &item.m_nTableId) && XdrStdText(pXdr, item.m_sRemark);
    }
};

// The session history as operation 2 answers it, the items without the
// answer's header: one generic row of 30 fields per session (numbers,
// sizes, two short texts and two free-length ones).
struct ConnectionLogKind {
    static constexpr const char* kName = "ConnectionLog";
    using Header = ConnectionLogResp;
    using Item = ConnectionLogList;
    static constexpr int kId = ConnectionLog_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = ConnectionLog_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the sessions (operation 2): the answer's items alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        const int64_t nStart = 1767000000 + static_cast<int64_t>(i) * 300;
        item.m_nSessionType = static_cast<int32_t>(1 + i % 3);
        item.m_nConnectTime = nStart - 2;
        snprintf(item.m_szBoxSerial, sizeof item.m_szBoxSerial, "SN-%09zu", i % 5000);
        snprintf(item.m_szAccountNum, sizeof item.m_szAccountNum, "AC%08zu", i % 5000 / 7);
        char szDescription[64];
        snprintf(szDescription, sizeof szDescription, "Backup of set %zu (On Node %zu: 10.0.0.%zu)", i % 9,
                 i % 3 + 1, i % 3 + 1);
        item.m_sDescription = szDescription;
        item.m_nStartTime = nStart;
        item.m_nEndTime = nStart + 240;
        item.m_nFiles = static_cast<int64_t>(i % 100000);
        item.m_dOnlineDelta = 4096.0 * static_cast<double>(i % 977);
        item.m_dOnlineAmount = 1048576.0 * static_cast<double>(i % 1000) + 0.5;
        item.m_dArchivedAmount = item.m_dOnlineAmount * 0.25;
        item.m_nSessionId = static_cast<int64_t>(i + 1);
        item.m_dTransmitted = item.m_dOnlineDelta * 0.5;
        item.m_nCompletion = static_cast<int32_t>(i % 101);
        item.m_dDeltaAmount = item.m_dOnlineDelta * 0.75;
        item.m_dLibraryAmount = item.m_dOnlineAmount * 0.125;
        item.m_nBackupFiles = item.m_nFiles / 2;
        item.m_nNewFiles = item.m_nFiles / 10;
        item.m_dNewAmount = item.m_dOnlineAmount * 0.1;
        item.m_nSubType = static_cast<int64_t>(i % 4);
        item.m_nSetId = static_cast<int64_t>(i % 9 + 1);
        item.m_nClientStop = static_cast<int32_t>(i % 2);
        item.m_nWarnings = static_cast<int64_t>(i % 7);
        item.m_nErrors = static_cast<int64_t>(i % 11 == 0);
        item.m_nClientErrors = static_cast<int64_t>(i % 13 == 0);
        item.m_nClientWarnings = static_cast<int64_t>(i % 5);
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return xdr_int(pXdr, &item.m_nSessionType) && XdrLong(pXdr, item.m_nConnectTime) &&
               XdrText(pXdr, item.m_szBoxSerial) && XdrText(pXdr, item.m_szAccountNum) &&
               XdrStdText(pXdr, item.m_sDescription) && XdrLong(pXdr, item.m_nStartTime) &&
               XdrLong(pXdr, item.m_nEndTime) && XdrLong(pXdr, item.m_nFiles) &&
               xdr_double(pXdr, &item.m_dOnlineDelta) && xdr_double(pXdr, &item.m_dOnlineAmount) &&
               xdr_double(pXdr, &item.m_dArchivedAmount) && XdrLong(pXdr, item.m_nSessionId) &&
               xdr_double(pXdr, &item.m_dTransmitted) && xdr_int(pXdr, &item.m_nCompletion) &&
               xdr_double(pXdr, &item.m_dDeltaAmount) && xdr_double(pXdr, &item.m_dLibraryAmount) &&
               XdrLong(pXdr, item.m_nBackupFiles) && XdrLong(pXdr, item.m_nNewFiles) &&
               xdr_double(pXdr, &item.m_dNewAmount) && XdrLong(pXdr, item.m_nField20) &&
               XdrLong(pXdr, item.m_nSubType) && XdrLong(pXdr, item.m_nSetId) &&
               xdr_int(pXdr, &item.m_nClientStop) && xdr_double(pXdr, &item.m_dField24) &&
               XdrLong(pXdr, item.m_nWarnings) && XdrLong(pXdr, item.m_nErrors) &&
               XdrStdText(pXdr, item.m_sField27) && XdrLong(pXdr, item.m_nField28) &&
               XdrLong(pXdr, item.m_nClientErrors) && XdrLong(pXdr, item.m_nClientWarnings);
    }
};

// One stored invoice as operation 0 answers it: the invoice head (66
// fields: numbers, tax rates and amounts, 37 short texts and two
// free-length ones) once, then its lines (quantity, service name, price,
// amount).
struct ReportInvoiceKind {
    static constexpr const char* kName = "ReportInvoice";
    using Header = ReportInvoiceResp;
    using Item = ReportInvoiceList;
    static constexpr int kId = ReportInvoice_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = ReportInvoice_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 3;  // the invoice head and its lines

    static void Fill(Header& head, size_t nItems)
    {
        head.m_nInvoiceNum = 104729;
        head.m_nFromDate = 1764547200;
        head.m_nToDate = 1767225599;
        head.m_nDueDate = 1769817600;
        snprintf(head.m_szProviderCompanyName, sizeof head.m_szProviderCompanyName, "Northfield Data Care Ltd.");
        snprintf(head.m_szProviderAddress, sizeof head.m_szProviderAddress, "1200 Harbour Road, Suite 400");
        snprintf(head.m_szProviderCity, sizeof head.m_szProviderCity, "Eastport");
        snprintf(head.m_szProviderProvince, sizeof head.m_szProviderProvince, "ON");
        snprintf(head.m_szProviderPostalCode, sizeof head.m_szProviderPostalCode, "K1A 0B1");
        snprintf(head.m_szProviderPhone, sizeof head.m_szProviderPhone, "+1 613 555 0100");
        snprintf(head.m_szProviderFax, sizeof head.m_szProviderFax, "+1 613 555 0101");
        snprintf(head.m_szAccountNum, sizeof head.m_szAccountNum, "AC00004217");
        snprintf(head.m_szPoNum, sizeof head.m_szPoNum, "PO-2026-0788");
        snprintf(head.m_szBillingContact, sizeof head.m_szBillingContact, "Accounts payable");
        snprintf(head.m_szCustomerCompanyName, sizeof head.m_szCustomerCompanyName, "Customer company number 4217");
        snprintf(head.m_szBillingAddress1, sizeof head.m_szBillingAddress1, "77 Mill Street");
        snprintf(head.m_szBillingCity, sizeof head.m_szBillingCity, "Westbury");
        snprintf(head.m_szBillingProvince, sizeof head.m_szBillingProvince, "QC");
        snprintf(head.m_szBillingPostalCode, sizeof head.m_szBillingPostalCode, "H2X 1Y4");
        snprintf(head.m_szBillingPhone, sizeof head.m_szBillingPhone, "+1 514 555 0142");
        head.m_nBillingPlan = 3;
        snprintf(head.m_szBankAccount, sizeof head.m_szBankAccount, "0042-118-77310");
        head.m_nExpDate = 1798761600;
        snprintf(head.m_szBoxSnum, sizeof head.m_szBoxSnum, "SN-000029519");
        snprintf(head.m_szSalesGroupName, sizeof head.m_szSalesGroupName, "Eastern partners");
        snprintf(head.m_szSalesRepName, sizeof head.m_szSalesRepName, "Representative 12");
        head.m_dTax1 = 5.0;
        head.m_dTax2 = 9.975;
        head.m_nPreviousOnline = 183500;
        head.m_nTimeMinutes = 4410;
        head.m_nOnline = 191220;
        head.m_nPreviousTimeMinutes = 3985;
        snprintf(head.m_szBillingAddress2, sizeof head.m_szBillingAddress2, "Floor 3");
        snprintf(head.m_szLocationAddress1, sizeof head.m_szLocationAddress1, "1200 Harbour Road");
        snprintf(head.m_szLocationAddress2, sizeof head.m_szLocationAddress2, "Suite 400");
        snprintf(head.m_szLocationCity, sizeof head.m_szLocationCity, "Eastport");
        snprintf(head.m_szLocationProvince, sizeof head.m_szLocationProvince, "ON");
        snprintf(head.m_szLocationPostalCode, sizeof head.m_szLocationPostalCode, "K1A 0B1");
        snprintf(head.m_szLocationCountry, sizeof head.m_szLocationCountry, "Canada");
        snprintf(head.m_szLocationPhone, sizeof head.m_szLocationPhone, "+1 613 555 0100");
        snprintf(head.m_szLocationFax, sizeof head.m_szLocationFax, "+1 613 555 0101");
        snprintf(head.m_szTax1Exemption, sizeof head.m_szTax1Exemption, "none");
        snprintf(head.m_szTax2Exemption, sizeof head.m_szTax2Exemption, "none");
        head.m_sErrorDescription.clear();
        snprintf(head.m_szScaleName, sizeof head.m_szScaleName, "Standard storage scale");
        head.m_nScaleToDate = 1798761600;
        head.m_nScaleInvMethod = 1;
        snprintf(head.m_szProviderEmail, sizeof head.m_szProviderEmail, "billing@northfield.example");
        snprintf(head.m_szLocationEmail, sizeof head.m_szLocationEmail, "eastport@northfield.example");
        head.m_nConsolidation = 0;
        snprintf(head.m_szLocationName, sizeof head.m_szLocationName, "Eastport office");
        snprintf(head.m_szCurrency, sizeof head.m_szCurrency, "CAD");
        head.m_nCurrencyPos = 1;
        snprintf(head.m_szCountryName, sizeof head.m_szCountryName, "Canada");
        head.m_nScaleCalMethod = 2;
        head.m_nAmountUnit = 1024;
        head.m_sArchiveScaleName = "Archive scale A";
        head.m_nArchiveScaleInvMethod = 1;
        head.m_nArchiveScaleCalMethod = 2;
        head.m_dPreviousArchivedSize = 52428800.0;
        head.m_dArchivedSize = 57671680.0;
        head.m_dSubtotal = 12.5 * static_cast<double>(nItems);
        head.m_dTax1Amount = head.m_dSubtotal * 0.05;
        head.m_dTax2Amount = head.m_dSubtotal * 0.09975;
        head.m_dGrandTotal = head.m_dSubtotal + head.m_dTax1Amount + head.m_dTax2Amount;
        head.m_nEvaluation = 0;
    }
    static void Fill(Item& line, size_t i, size_t)
    {
        static constexpr const char* kServices[] = {"Online storage above the plan's allowance",
                                                    "Archived storage", "Media restore on DVD", "Client licence",
                                                    "Connection time above the plan's allowance"};
        snprintf(line.m_szServiceName, sizeof line.m_szServiceName, "%s, client SN-%09zu", kServices[i % 5], i / 5);
        line.m_dQuantity = static_cast<double>(1 + i % 40);
        line.m_dPrice = 0.25 * static_cast<double>(1 + i % 17);
        line.m_dAmount = line.m_dQuantity * line.m_dPrice;
    }
    static bool Xdr(XDR* pXdr, Header& h)
    {
        return XdrLong(pXdr, h.m_nInvoiceNum) && XdrLong(pXdr, h.m_nToDate) && XdrLong(pXdr, h.m_nFromDate) &&
               XdrLong(pXdr, h.m_nDueDate) && XdrText(pXdr, h.m_szProviderCompanyName) &&
               XdrText(pXdr, h.m_szProviderAddress) && XdrText(pXdr, h.m_szProviderCity) &&
               XdrText(pXdr, h.m_szProviderProvince) && XdrText(pXdr, h.m_szProviderPostalCode) &&
               XdrText(pXdr, h.m_szProviderPhone) && XdrText(pXdr, h.m_szProviderFax) &&
               XdrText(pXdr, h.m_szAccountNum) && XdrText(pXdr, h.m_szPoNum) &&
               XdrText(pXdr, h.m_szBillingContact) && XdrText(pXdr, h.m_szCustomerCompanyName) &&
               XdrText(pXdr, h.m_szBillingAddress1) && XdrText(pXdr, h.m_szBillingCity) &&
               XdrText(pXdr, h.m_szBillingProvince) && XdrText(pXdr, h.m_szBillingPostalCode) &&
               XdrText(pXdr, h.m_szBillingPhone) && xdr_int(pXdr, &h.m_nBillingPlan) &&
               XdrText(pXdr, h.m_szBankAccount) && XdrLong(pXdr, h.m_nExpDate) && XdrText(pXdr, h.m_szBoxSnum) &&
               XdrText(pXdr, h.m_szSalesGroupName) && XdrText(pXdr, h.m_szSalesRepName) &&
               xdr_double(pXdr, &h.m_dTax1) && xdr_double(pXdr, &h.m_dTax2) &&
               XdrLong(pXdr, h.m_nPreviousOnline) && XdrLong(pXdr, h.m_nTimeMinutes) &&
               XdrLong(pXdr, h.m_nOnline) && XdrLong(pXdr, h.m_nPreviousTimeMinutes) &&
               XdrText(pXdr, h.m_szBillingAddress2) && XdrText(pXdr, h.m_szLocationAddress1) &&
               XdrText(pXdr, h.m_szLocationAddress2) && XdrText(pXdr, h.m_szLocationCity) &&
               XdrText(pXdr, h.m_szLocationProvince) && XdrText(pXdr, h.m_szLocationPostalCode) &&
               XdrText(pXdr, h.m_szLocationCountry) && XdrText(pXdr, h.m_szLocationPhone) &&
               XdrText(pXdr, h.m_szLocationFax) && XdrText(pXdr, h.m_szTax1Exemption) &&
               XdrText(pXdr, h.m_szTax2Exemption) && XdrStdText(pXdr, h.m_sErrorDescription) &&
               XdrText(pXdr, h.m_szScaleName) && XdrLong(pXdr, h.m_nScaleToDate) &&
               xdr_int(pXdr, &h.m_nScaleInvMethod) && XdrText(pXdr, h.m_szProviderEmail) &&
               XdrText(pXdr, h.m_szLocationEmail) && xdr_int(pXdr, &h.m_nConsolidation) &&
               XdrText(pXdr, h.m_szLocationName) && XdrText(pXdr, h.m_szCurrency) &&
               XdrLong(pXdr, h.m_nCurrencyPos) && XdrText(pXdr, h.m_szCountryName) &&
               xdr_int(pXdr, &h.m_nScaleCalMethod) && XdrLong(pXdr, h.m_nAmountUnit) &&
               XdrStdText(pXdr, h.m_sArchiveScaleName) && XdrLong(pXdr, h.m_nArchiveScaleInvMethod) &&
               XdrLong(pXdr, h.m_nArchiveScaleCalMethod) && xdr_double(pXdr, &h.m_dPreviousArchivedSize) &&
               xdr_double(pXdr, &h.m_dArchivedSize) && xdr_double(pXdr, &h.m_dSubtotal) &&
               xdr_double(pXdr, &h.m_dTax1Amount) && xdr_double(pXdr, &h.m_dTax2Amount) &&
               xdr_double(pXdr, &h.m_dGrandTotal) && xdr_int(pXdr, &h.m_nEvaluation);
    }
    static bool Xdr(XDR* pXdr, Item& line)
    {
        return xdr_double(pXdr, &line.m_dQuantity) && XdrText(pXdr, line.m_szServiceName) &&
               xdr_double(pXdr, &line.m_dPrice) && xdr_double(pXdr, &line.m_dAmount);
    }
};

// The backup status list as operation 0 answers it, the rows without the
// answer's (empty) header: each customer's row, then each of its clients'
// with the client's backup sets behind it (here two clients of three sets
// each), 19 fields per row (numbers, two short texts, a byte text, three
// free-length texts), each kind filling the fields it has.
struct CustomerBackupStatusKind {
    static constexpr const char* kName = "CustomerBackupStatus";
    using Header = CustomerBackupStatusResp;
    using Item = CustomerBackupStatusList;
    static constexpr int kId = CustomerBackupStatus_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = CustomerBackupStatus_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the status rows alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& row, size_t i, size_t)
    {
        constexpr size_t kRowsPerCustomer = 9;  // the customer, 2 x (a client and its 3 sets)
        const size_t nCustomer = i / kRowsPerCustomer;
        const size_t nPlace = i % kRowsPerCustomer;
        const size_t nClient = 2 * nCustomer + (nPlace >= 5 ? 1 : 0);
        const size_t nSet = nPlace >= 5 ? nPlace - 5 : nPlace - 1;  // 0: the client's own row
        row.m_nAccountID = static_cast<int64_t>(nCustomer + 1);
        snprintf(row.m_szAccountNum, sizeof row.m_szAccountNum, "AC%08zu", nCustomer);
        row.m_sCompanyName = "Customer company number " + std::to_string(nCustomer);
        if (nPlace == 0) {
            row.m_nRowKind = 3;
            row.m_nStatusBits = static_cast<int64_t>(0x80 | (nCustomer % 3 == 0 ? 0x100 : 0));
            row.m_nSetsState = static_cast<int64_t>(nCustomer % 3);
            return;
        }
        row.m_nBoxId = static_cast<int64_t>(nClient + 1);
        row.m_nBoxStatus = static_cast<int32_t>(1 + nClient % 2);
        snprintf(row.m_szVersion, sizeof row.m_szVersion, "8.%zu.%zu", nClient % 4, nClient % 10);
        const int64_t nLastBackup = 1767000000 - static_cast<int64_t>(i % 97) * 3600;
        if (nSet == 0) {
            row.m_nRowKind = 2;
            row.m_nStatusBits = static_cast<int64_t>(nClient % 2 == 0 ? 0x800 : 0x880);
            snprintf(row.m_szBoxSerial, sizeof row.m_szBoxSerial, "SN-%09zu", nClient);
            char szDescription[64];
            snprintf(szDescription, sizeof szDescription, "File server %zu, head office", nClient);
            row.m_sDescription = szDescription;
            row.m_nSetsState = static_cast<int64_t>(nClient % 4);
            row.m_nLastBackupTime = nLastBackup;
            return;
        }
        row.m_nRowKind = 1;
        row.m_nStatusBits = static_cast<int64_t>(i % 4 == 0 ? 0x100 : 0x800);
        row.m_nLastBackupTime = nLastBackup;
        row.m_nLastBackupCompletion = i % 4 == 0 ? -1 : 0;
        row.m_nLastBackupClientStop = static_cast<int32_t>(i % 11 == 0);
        row.m_sSetName = "Backup set " + std::to_string(nSet) + " (documents and mail)";
        row.m_nSystemErrors = static_cast<int64_t>(i % 13 == 0);
        row.m_nSystemWarnings = static_cast<int64_t>(i % 5);
        row.m_nClientErrors = static_cast<int64_t>(i % 17 == 0);
        row.m_nClientWarnings = static_cast<int64_t>(i % 7);
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& row)
    {
        return XdrLong(pXdr, row.m_nRowKind) && XdrLong(pXdr, row.m_nStatusBits) && XdrLong(pXdr, row.m_nBoxId) &&
               XdrText(pXdr, row.m_szBoxSerial) && XdrStdText(pXdr, row.m_sDescription) &&
               XdrTextBytes(pXdr, row.m_szVersion) && xdr_int(pXdr, &row.m_nBoxStatus) &&
               XdrLong(pXdr, row.m_nSetsState) && XdrLong(pXdr, row.m_nAccountID) &&
               XdrText(pXdr, row.m_szAccountNum) && XdrStdText(pXdr, row.m_sCompanyName) &&
               XdrLong(pXdr, row.m_nLastBackupTime) && xdr_int(pXdr, &row.m_nLastBackupCompletion) &&
               xdr_int(pXdr, &row.m_nLastBackupClientStop) && XdrStdText(pXdr, row.m_sSetName) &&
               XdrLong(pXdr, row.m_nSystemErrors) && XdrLong(pXdr, row.m_nSystemWarnings) &&
               XdrLong(pXdr, row.m_nClientErrors) && XdrLong(pXdr, row.m_nClientWarnings);
    }
};

// A report view's rows as operation 0 answers them, the pieces without the
// answer's header: one XML-like row of exactly 4000 bytes (the longest
// piece a row is cut into) per item, each ending its row.
struct ReportViewDataKind {
    static constexpr const char* kName = "ReportViewData";
    using Header = ReportViewDataResp;
    using Item = ReportViewDataList;
    static constexpr int kId = ReportViewData_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = ReportViewData_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the pieces alone
    static constexpr size_t kPieceBytes = 4000;

    static void Fill(Header&, size_t) {}
    static void Fill(Item& piece, size_t i, size_t)
    {
        char szHead[160];
        const int nHead = snprintf(szHead, sizeof szHead,
                                   "<Item><qvbox_snum>SN-%09zu</qvbox_snum><account_num>AC%08zu</account_num>"
                                   "<local_used>%zu.250000</local_used><remark>",
                                   i, i / 7, i % 1000);
        static const char kTail[] = "</remark></Item>";
        piece.m_sText.assign(szHead, static_cast<size_t>(nHead));
        const size_t nFill = kPieceBytes - piece.m_sText.size() - (sizeof kTail - 1);
        for (size_t k = 0; k < nFill; ++k)
            piece.m_sText += static_cast<char>('a' + (i + k) % 26);
        piece.m_sText += kTail;
        piece.m_nRowEnd = 1;
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& piece)
    {
        return XdrStdText(pXdr, piece.m_sText) && xdr_int(pXdr, &piece.m_nRowEnd);
    }
};

// The NOC program's client listing (operation 0, the items behind no
// header): 30 fields per client: numbers, dates, limits, seven doubles and
// six free-length texts (account, company, client number, description,
// contact, e-mail address).
struct NOCClientDetailsKind {
    static constexpr const char* kName = "NOCClientDetails";
    using Header = NOCClientDetailsResp;
    using Item = NOCClientDetailsList;
    static constexpr int kId = NOCClientDetails_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = NOCClientDetails_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the clients alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        char szText[64];
        item.m_lAccountID = static_cast<int64_t>(i / 7 + 1);
        snprintf(szText, sizeof szText, "AC%08zu", i / 7);
        item.m_sAccountNum = szText;
        snprintf(szText, sizeof szText, "Customer company number %zu", i / 7);
        item.m_sCompanyName = szText;
        item.m_lBoxID = static_cast<int64_t>(i + 1);
        snprintf(szText, sizeof szText, "SN-%09zu", i);
        item.m_sQvBoxNumber = szText;
        snprintf(szText, sizeof szText, "File server %zu, floor %zu", i, i % 9);
        item.m_sDescription = szText;
        snprintf(szText, sizeof szText, "Contact %zu", i % 977);
        item.m_sContact = szText;
        item.m_lLocationID = static_cast<int64_t>(i % 50 + 1);
        item.m_lFlags = i % 5 == 0 ? 0x81 : 0x01;
        item.m_lServiceStartDate = 1700000000 + static_cast<int64_t>(i) * 60;
        item.m_lServiceEndDate = i % 10 == 0 ? item.m_lServiceStartDate + 31536000 : 0;
        item.m_lStatus = static_cast<int64_t>(i % 4);
        item.m_lCreationDate = item.m_lServiceStartDate - 3600;
        item.m_lExtGroupID = static_cast<int64_t>(i % 3);
        snprintf(szText, sizeof szText, "ops%zu@site%zu.example", i % 50, i % 50);
        item.m_sEmailAddr = szText;
        item.m_lInterval = i % 3 == 0 ? 60 : 1440;
        item.m_lLimitToSystem = static_cast<int64_t>(i % 4) * 256;
        item.m_lLimitToClient = item.m_lLimitToSystem * 2;
        item.m_lSchedIDToSystem = static_cast<int64_t>(i % 6 == 0);
        item.m_lSchedIDToClient = 0;
        item.m_dProtSize = 1048576.0 * static_cast<double>(i % 1000) + 0.5;
        item.m_dStoredSize = item.m_dProtSize * 0.625;
        item.m_dNativeSize = item.m_dProtSize * 1.25;
        item.m_dZekProtSize = item.m_dProtSize * 0.1;
        item.m_dZekQvSize = item.m_dStoredSize * 0.1;
        item.m_lVuvLocalCnt = static_cast<int64_t>(i % 3);
        item.m_lVuvRemoteCnt = static_cast<int64_t>(i % 2);
        item.m_dLocalCapacity = i % 4 == 0 ? 5368709120.0 : 0;
        item.m_lTools = 0x7 | (item.m_dLocalCapacity > 0 ? kNocToolLocalCapacity : 0) |
                        (item.m_lVuvLocalCnt >= 1 ? kNocToolVuvLocal : 0) |
                        (item.m_lVuvRemoteCnt >= 1 ? kNocToolVuvRemote : 0);
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return XdrLong(pXdr, item.m_lAccountID) && XdrStdText(pXdr, item.m_sAccountNum) &&
               XdrStdText(pXdr, item.m_sCompanyName) && XdrLong(pXdr, item.m_lBoxID) &&
               XdrStdText(pXdr, item.m_sQvBoxNumber) && XdrStdText(pXdr, item.m_sDescription) &&
               XdrStdText(pXdr, item.m_sContact) && XdrLong(pXdr, item.m_lLocationID) &&
               XdrLong(pXdr, item.m_lFlags) && XdrLong(pXdr, item.m_lServiceStartDate) &&
               XdrLong(pXdr, item.m_lServiceEndDate) && XdrLong(pXdr, item.m_lStatus) &&
               XdrLong(pXdr, item.m_lCreationDate) && XdrLong(pXdr, item.m_lExtGroupID) &&
               XdrStdText(pXdr, item.m_sEmailAddr) && XdrLong(pXdr, item.m_lInterval) &&
               XdrLong(pXdr, item.m_lLimitToSystem) && XdrLong(pXdr, item.m_lLimitToClient) &&
               XdrLong(pXdr, item.m_lSchedIDToSystem) && XdrLong(pXdr, item.m_lSchedIDToClient) &&
               xdr_double(pXdr, &item.m_dProtSize) && xdr_double(pXdr, &item.m_dStoredSize) &&
               xdr_double(pXdr, &item.m_dNativeSize) && xdr_double(pXdr, &item.m_dZekProtSize) &&
               xdr_double(pXdr, &item.m_dZekQvSize) && XdrLong(pXdr, item.m_lTools) &&
               xdr_double(pXdr, &item.m_dLocalCapacity) && XdrLong(pXdr, item.m_lVuvLocalCnt) &&
               XdrLong(pXdr, item.m_lVuvRemoteCnt) && xdr_double(pXdr, &item.m_dReserved);
    }
};

// The restore log as operation 0 answers it (the rows behind no header): 17
// fields per row: numbers, a size, the restore type and four free-length
// texts (account, client number, set name, company).
struct RestoreLogKind {
    static constexpr const char* kName = "RestoreLog";
    using Header = RestoreLogResp;
    using Item = RestoreLogList;
    static constexpr int kId = RestoreLog_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = RestoreLog_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the rows alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        static constexpr int32_t kTypes[] = {kRestoreTypeClient, kRestoreTypeFileDownload, kRestoreTypeFileDownload9,
                                             kRestoreTypeMedia};
        char szText[64];
        item.m_lRestoreID = static_cast<int64_t>(i + 1);
        item.m_lAccountID = static_cast<int64_t>(i / 21 + 1);
        item.m_lBoxID = static_cast<int64_t>(i / 7 + 1);
        item.m_lReqID = static_cast<int64_t>(i % 3 + 1);
        item.m_lSetID = static_cast<int64_t>(i / 7 * 3 + i % 3 + 1);
        snprintf(szText, sizeof szText, "AC%08zu", i / 21);
        item.m_sAccountNum = szText;
        snprintf(szText, sizeof szText, "SN-%09zu", i / 7);
        item.m_sQvBoxNumber = szText;
        snprintf(szText, sizeof szText, "Backup set %zu (documents and mail)", i % 3 + 1);
        item.m_sSetName = szText;
        item.m_lSetType = static_cast<int64_t>(i % 2);
        item.m_nRestoreType = kTypes[i % 4];
        item.m_dRestoreSize = 1048576.0 * static_cast<double>(i % 1000) + 0.5;
        item.m_lRestoreTime = 1767000000 - static_cast<int64_t>(i) * 90;
        item.m_lSessionID = item.m_nRestoreType == kRestoreTypeClient ? static_cast<int64_t>(i + 100) : 0;
        item.m_lFlags = static_cast<int64_t>(i % 5 == 0);
        item.m_lReasonID = static_cast<int64_t>(i % 6);
        item.m_lTermEnd = 1767225600 - static_cast<int64_t>(i / 5000) * 2678400;
        snprintf(szText, sizeof szText, "Customer company number %zu", i / 21);
        item.m_sCompanyName = szText;
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return XdrLong(pXdr, item.m_lRestoreID) && XdrLong(pXdr, item.m_lAccountID) &&
               XdrLong(pXdr, item.m_lBoxID) && XdrLong(pXdr, item.m_lReqID) && XdrLong(pXdr, item.m_lSetID) &&
               XdrStdText(pXdr, item.m_sAccountNum) && XdrStdText(pXdr, item.m_sQvBoxNumber) &&
               XdrStdText(pXdr, item.m_sSetName) && XdrLong(pXdr, item.m_lSetType) &&
               xdr_int(pXdr, &item.m_nRestoreType) && xdr_double(pXdr, &item.m_dRestoreSize) &&
               XdrLong(pXdr, item.m_lRestoreTime) && XdrLong(pXdr, item.m_lSessionID) &&
               XdrLong(pXdr, item.m_lFlags) && XdrLong(pXdr, item.m_lReasonID) && XdrLong(pXdr, item.m_lTermEnd) &&
               XdrStdText(pXdr, item.m_sCompanyName);
    }
};

// The file deletion log as operation 0 answers it (the rows behind an empty
// header): 12 fields per row: times, types, a size and five free-length
// texts (client number, set name, user, directory, file name).
struct DeleteLogsKind {
    static constexpr const char* kName = "DeleteLogs";
    using Header = DeleteLogsResp;
    using Item = DeleteLogsList;
    static constexpr int kId = DeleteLogs_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = DeleteLogs_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the rows alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        char szText[80];
        snprintf(szText, sizeof szText, "SN-%09zu", i / 500);
        item.m_sQvBoxNumber = szText;
        snprintf(szText, sizeof szText, "Backup set %zu (documents and mail)", i / 100 % 3 + 1);
        item.m_sBsetName = szText;
        item.m_lBsetType = static_cast<int64_t>(i / 100 % 2);
        item.m_lDeleteTime = 1767000000 + static_cast<int64_t>(i) * 3;
        item.m_lDeleteType = static_cast<int64_t>(1 + i % 3);
        snprintf(szText, sizeof szText, "user%03zu", i % 40);
        item.m_sUserName = szText;
        snprintf(szText, sizeof szText, "users/user%03zu/documents/projects/%zu", i % 40, i / 50 % 20);
        item.m_sDirName = szText;
        snprintf(szText, sizeof szText, "report-%06zu.odt", i);
        item.m_sFileName = szText;
        item.m_lBackupTime = item.m_lDeleteTime - 86400 * static_cast<int64_t>(1 + i % 30);
        item.m_lModifyTime = item.m_lBackupTime - 3600;
        item.m_dFileSize = 4096.0 * static_cast<double>(i % 977) + 17;
        item.m_lIdxID = static_cast<int64_t>(i + 1);
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        return XdrStdText(pXdr, item.m_sQvBoxNumber) && XdrStdText(pXdr, item.m_sBsetName) &&
               XdrLong(pXdr, item.m_lBsetType) && XdrLong(pXdr, item.m_lDeleteTime) &&
               XdrLong(pXdr, item.m_lDeleteType) && XdrStdText(pXdr, item.m_sUserName) &&
               XdrStdText(pXdr, item.m_sDirName) && XdrStdText(pXdr, item.m_sFileName) &&
               XdrLong(pXdr, item.m_lBackupTime) && XdrLong(pXdr, item.m_lModifyTime) &&
               xdr_double(pXdr, &item.m_dFileSize) && XdrLong(pXdr, item.m_lIdxID);
    }
};

// Client statistics as operation 1 answers them (one row per client behind
// an empty header): two short texts, the set number, 16 sizes, the last
// backup time and the set id.
struct ClientStatisticsKind {
    static constexpr const char* kName = "ClientStatistics";
    using Header = ClientStatisticsResp;
    using Item = ClientStatisticsList;
    static constexpr int kId = ClientStatistics_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = ClientStatistics_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the rows alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        snprintf(item.m_szAccountNum, sizeof item.m_szAccountNum, "AC%08zu", i / 7);
        snprintf(item.m_szBoxSnum, sizeof item.m_szBoxSnum, "SN-%09zu", i);
        double* sizes[] = {&item.m_dProtSize,       &item.m_dProtAvg,        &item.m_dProtMax,
                           &item.m_dQvSize,         &item.m_dStoredSize,     &item.m_dQvAvg,
                           &item.m_dQvMax,          &item.m_dNativeSize,     &item.m_dNativeAvg,
                           &item.m_dNativeMax,      &item.m_dZekProtSize,    &item.m_dZekProtSizeAvg,
                           &item.m_dZekProtSizeMax, &item.m_dZekQvSize,      &item.m_dZekQvSizeAvg,
                           &item.m_dZekQvSizeMax};
        double dSize = 1048576.0 * static_cast<double>(i % 1000) + 0.5;
        for (double* pSize : sizes) {
            *pSize = dSize;
            dSize *= 0.75;
        }
        item.m_nLastBkupTime = 1767000000 - static_cast<int64_t>(i) * 60;
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        bool bOk = XdrText(pXdr, item.m_szAccountNum) && XdrText(pXdr, item.m_szBoxSnum) &&
                   XdrLong(pXdr, item.m_nReqId);
        double* sizes[] = {&item.m_dProtSize,       &item.m_dProtAvg,        &item.m_dProtMax,
                           &item.m_dQvSize,         &item.m_dStoredSize,     &item.m_dQvAvg,
                           &item.m_dQvMax,          &item.m_dNativeSize,     &item.m_dNativeAvg,
                           &item.m_dNativeMax,      &item.m_dZekProtSize,    &item.m_dZekProtSizeAvg,
                           &item.m_dZekProtSizeMax, &item.m_dZekQvSize,      &item.m_dZekQvSizeAvg,
                           &item.m_dZekQvSizeMax};
        for (double* pSize : sizes)
            bOk = bOk && xdr_double(pXdr, pSize);
        return bOk && XdrLong(pXdr, item.m_nLastBkupTime) && XdrLong(pXdr, item.m_nSetId);
    }
};

// The client listing for export as operation 0 answers it: 58 fields per
// client, most of them reserved texts sent empty; the client's serial
// number, company, contact, account and description filled, the sizes of a
// client that backs up.  A record takes about 3.4 KB in memory for about
// 450 bytes on the wire, so a list of 100,000 passes the reader's bound on
// item memory (ItemMemoryLimit): that size is measured writing only, the
// server's side of the call.
struct ExportBoxInfoKind {
    static constexpr const char* kName = "ExportBoxInfo";
    using Header = ExportBoxInfoResp;
    using Item = ExportBoxInfoList;
    static constexpr int kId = ExportBoxInfo_Response_Msg::MESSAGE_ID;
    static constexpr int kVersion = ExportBoxInfo_Response_Msg::MESSAGE_VERSION;
    static constexpr int kParts = 2;  // the clients alone

    static void Fill(Header&, size_t) {}
    static void Fill(Item& item, size_t i, size_t)
    {
        item.m_nBoxId = static_cast<int64_t>(i + 1);
        snprintf(item.m_szQvBoxSnum, sizeof item.m_szQvBoxSnum, "SN-%09zu", i);
        snprintf(item.m_szCompanyName, sizeof item.m_szCompanyName, "Customer company number %zu", i / 3);
        snprintf(item.m_szContact, sizeof item.m_szContact, "Contact person %zu", i / 3);
        snprintf(item.m_szAccountNum, sizeof item.m_szAccountNum, "AC%08zu", i / 3);
        item.m_sDescription = "File server " + std::to_string(i) + ", head office";
        item.m_nCreationDate = 1700000000 + static_cast<int64_t>(i) * 60;
        item.m_nServiceStartDate = item.m_nCreationDate + 86400;
        item.m_nStatus = static_cast<int32_t>(1 + i % 2);
        item.m_nTools = static_cast<int64_t>(i % 16);
        double* sizes[] = {&item.m_dProtSize, &item.m_dStoredSize, &item.m_dQvSize,  &item.m_dLibSize,
                           &item.m_dProtAvg,  &item.m_dQvAvg,      &item.m_dProtMax, &item.m_dQvMax,
                           &item.m_dNativeSize, &item.m_dNativeAvg, &item.m_dNativeMax};
        double dSize = 1048576.0 * static_cast<double>(i % 1000) + 0.5;
        for (double* pSize : sizes) {
            *pSize = dSize;
            dSize *= 0.75;
        }
    }
    static bool Xdr(XDR*, Header&) { return true; }
    static bool Xdr(XDR* pXdr, Item& item)
    {
        bool bOk = XdrLong(pXdr, item.m_nBoxId) && XdrText(pXdr, item.m_szQvBoxSnum) &&
                   XdrText(pXdr, item.m_szCompanyName) && xdr_double(pXdr, &item.m_dProtSize) &&
                   xdr_double(pXdr, &item.m_dStoredSize) && XdrLong(pXdr, item.m_nCreationDate) &&
                   XdrLong(pXdr, item.m_nServiceStartDate) && XdrLong(pXdr, item.m_nServiceEndDate) &&
                   xdr_int(pXdr, &item.m_nStatus) && xdr_int(pXdr, &item.m_nReserved10) &&
                   XdrText(pXdr, item.m_szContact) && XdrText(pXdr, item.m_szAccountNum) &&
                   XdrText(pXdr, item.m_szReserved13) && XdrText(pXdr, item.m_szReserved14) &&
                   XdrText(pXdr, item.m_szReserved15) && XdrText(pXdr, item.m_szReserved16) &&
                   XdrStdText(pXdr, item.m_sDescription) && XdrText(pXdr, item.m_szReserved18) &&
                   XdrText(pXdr, item.m_szReserved19) && XdrText(pXdr, item.m_szReserved20) &&
                   XdrText(pXdr, item.m_szReserved21) && XdrText(pXdr, item.m_szReserved22) &&
                   XdrText(pXdr, item.m_szReserved23) && XdrText(pXdr, item.m_szReserved24) &&
                   XdrText(pXdr, item.m_szReserved25) && XdrText(pXdr, item.m_szReserved26) &&
                   XdrStdText(pXdr, item.m_sReserved27) && XdrText(pXdr, item.m_szReserved28) &&
                   XdrText(pXdr, item.m_szReserved29) && XdrText(pXdr, item.m_szReserved30) &&
                   XdrText(pXdr, item.m_szReserved31) && XdrText(pXdr, item.m_szReserved32) &&
                   XdrText(pXdr, item.m_szReserved33) && XdrText(pXdr, item.m_szReserved34) &&
                   XdrLong(pXdr, item.m_nReserved35) && XdrText(pXdr, item.m_szReserved36) &&
                   XdrLong(pXdr, item.m_nTools);
        double* sizes[] = {&item.m_dQvSize,         &item.m_dLibSize,        &item.m_dProtAvg,
                           &item.m_dQvAvg,          &item.m_dProtMax,        &item.m_dQvMax,
                           &item.m_dZekProtSize,    &item.m_dZekQvSize,      &item.m_dZekProtSizeAvg,
                           &item.m_dZekQvSizeAvg,   &item.m_dZekProtSizeMax, &item.m_dZekQvSizeMax};
        for (double* pSize : sizes)
            bOk = bOk && xdr_double(pXdr, pSize);
        return bOk && XdrText(pXdr, item.m_szReserved50) && XdrText(pXdr, item.m_szReserved51) &&
               xdr_double(pXdr, &item.m_dNativeSize) && xdr_double(pXdr, &item.m_dNativeAvg) &&
               xdr_double(pXdr, &item.m_dNativeMax);
    }
};

// ---------------------------------------------------------------------------
// ours in memory

// A channel over memory: Send appends, Receive takes from the bytes given.
class CMemoryChannel : public CGenericSendReceiveBuffer {
public:
    explicit CMemoryChannel(std::vector<unsigned char>* pOut, const std::vector<unsigned char>* pIn = nullptr)
        : m_pOut(pOut), m_pIn(pIn)
    {
    }
    bool Receive(void* pDst, unsigned nLen) override
    {
        if (m_pIn == nullptr || m_nPos + nLen > m_pIn->size())
            return false;
        memcpy(pDst, m_pIn->data() + m_nPos, nLen);
        m_nPos += nLen;
        return true;
    }
    bool Send(const void* pSrc, unsigned nLen, bool) override
    {
        const auto* p = static_cast<const unsigned char*>(pSrc);
        m_pOut->insert(m_pOut->end(), p, p + nLen);
        return true;
    }
    bool HasPendingSend() override { return false; }
    void Close(bool) override {}
    VirtualSender* GetSender() override { return nullptr; }
    bool IsConnected() override { return true; }
    bool HasPendingReceive() override { return m_pIn != nullptr && m_nPos < m_pIn->size(); }
    uint64_t GetReceiveProgressCount() override { return 0; }
    uint64_t GetReceiveCallCount() override { return 0; }
    void SetBandwidthControl(CBandwidthControl*) override {}
    bool IsEncrypted() override { return false; }
    bool GetHandshakeState() override { return false; }
    bool IsThrottled() override { return false; }

private:
    std::vector<unsigned char>* m_pOut;
    const std::vector<unsigned char>* m_pIn;
    size_t m_nPos = 0;
};

std::vector<unsigned char> OurWrite(Api_RecordMessage& message, int nParts)
{
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(message.GetSize(nullptr, nParts)));
    XDRArchive archive(new CMemoryChannel(&out), kBlock, kBlock);
    message.ResetWrite();
    while (!message.Write(&archive, nParts)) {
    }
    while (!archive.Flush()) {
    }
    return out;
}

// Reads the bytes into the message; false when they are not one whole body.
bool OurRead(const std::vector<unsigned char>& bytes, Api_RecordMessage& message, int nParts)
{
    std::vector<unsigned char> none;
    XDRArchive archive(new CMemoryChannel(&none, &bytes), kBlock, kBlock);
    archive.m_nMessageRemaining = static_cast<int64_t>(bytes.size());
    message.ResetRead();
    while (!message.Read(&archive, nParts)) {
        if (archive.m_bReadPastEnd || archive.m_bProtocolError)
            return false;
    }
    return archive.m_nMessageRemaining == 0 && !archive.m_bReadPastEnd && !archive.m_bProtocolError;
}

// ---------------------------------------------------------------------------
// the reference: xdrmem over the same records

// Encodes the header (for parts with it) and the items into pOut (nBytes at
// most); the bytes used, 0 when they do not fit.
template <class K>
size_t ReferenceEncode(const typename K::Header& header, const typename K::Item* pItems, size_t nItems,
                       unsigned char* pOut, size_t nBytes)
{
    XDR xdr;
    xdrmem_create(&xdr, reinterpret_cast<char*>(pOut), static_cast<u_int>(nBytes), XDR_ENCODE);
    // Encoding does not change what it is given.
    bool bOk = (K::kParts & 1) == 0 || K::Xdr(&xdr, const_cast<typename K::Header&>(header));
    if (K::kParts & 2) {
        int nCount = static_cast<int>(nItems);
        bOk = bOk && xdr_int(&xdr, &nCount);
        for (size_t i = 0; bOk && i < nItems; ++i)
            bOk = K::Xdr(&xdr, const_cast<typename K::Item&>(pItems[i]));
    }
    const size_t nUsed = bOk ? xdr_getpos(&xdr) : 0;
    xdr_destroy(&xdr);
    return nUsed;
}

// Decodes a whole body into header and items; false when it is not one.
template <class K>
bool ReferenceDecode(const unsigned char* pBytes, size_t nBytes, typename K::Header& header,
                     std::vector<typename K::Item>& items)
{
    XDR xdr;
    xdrmem_create(&xdr, const_cast<char*>(reinterpret_cast<const char*>(pBytes)), static_cast<u_int>(nBytes),
                  XDR_DECODE);
    bool bOk = (K::kParts & 1) == 0 || K::Xdr(&xdr, header);
    if (bOk && (K::kParts & 2)) {
        int nCount = 0;
        // Every item takes at least 4 bytes: a count the body cannot hold is refused.
        bOk = xdr_int(&xdr, &nCount) && nCount >= 0 && static_cast<size_t>(nCount) <= nBytes / 4;
        if (bOk) {
            items.resize(static_cast<size_t>(nCount));
            for (size_t i = 0; bOk && i < items.size(); ++i)
                bOk = K::Xdr(&xdr, items[i]);
        }
    }
    bOk = bOk && xdr_getpos(&xdr) == nBytes;
    xdr_destroy(&xdr);
    return bOk;
}

// ---------------------------------------------------------------------------
// over loopback: the stack's server lends the prepared items to the answer

// The prepared response of one kind: the items its handler lends.
template <class K>
class CListLoan {
public:
    using Message = Api_Structure<typename K::Header, typename K::Item>;

    static CListLoan& Get()
    {
        static CListLoan s_Loan;
        return s_Loan;
    }
    void SetSource(Message* pSource)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Returned.wait(lock, [this] { return !m_bLent; });
        m_pSource = pSource;
    }
    // Swaps the source's items and header into the response.
    bool Lend(Message& response)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Returned.wait(lock, [this] { return !m_bLent; });
        if (m_pSource == nullptr)
            return false;
        std::swap(m_pSource->m_Items, response.m_Items);
        std::swap(m_pSource->m_Header, response.m_Header);
        m_bLent = true;
        return true;
    }
    void GiveBack(Message& response)
    {
        {
            const std::lock_guard<std::mutex> lock(m_Lock);
            std::swap(m_pSource->m_Items, response.m_Items);
            std::swap(m_pSource->m_Header, response.m_Header);
            m_bLent = false;
        }
        m_Returned.notify_all();
    }
    // Waits until the last answer's items are back.
    void WaitReturned()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Returned.wait(lock, [this] { return !m_bLent; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Returned;
    Message* m_pSource = nullptr;
    bool m_bLent = false;
};

// The server's response of a kind: gives the lent items back when the
// stack deletes it once sent.
template <class K>
class CLoanedResponse : public Api_Structure<typename K::Header, typename K::Item> {
public:
    CLoanedResponse() : Api_Structure<typename K::Header, typename K::Item>(K::kId, K::kVersion, &Create) {}
    ~CLoanedResponse() override
    {
        if (m_bHolding)
            CListLoan<K>::Get().GiveBack(*this);
    }
    static Abstract_Api_Structure* Create() { return new CLoanedResponse(); }
    bool m_bHolding = false;
};

using CEmptyMessage = Api_Structure<__EmptySendItem, __EmptySendItem>;

template <class K>
Abstract_Api_Structure* NewListRequest()
{
    return new CEmptyMessage(K::kId, K::kVersion);
}

template <class K>
int OnList(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure* pResponse, int)
{
    auto* pLoaned = dynamic_cast<CLoanedResponse<K>*>(pResponse);
    if (pLoaned == nullptr || !CListLoan<K>::Get().Lend(*pLoaned))
        return -1;
    pLoaned->m_bHolding = true;
    return 0;
}

template <class K>
ApiMessageEntry ListRow()
{
    const int32_t nFlags = ((K::kParts & 1) ? API_FLAG_RESP_HEADER : 0) | ((K::kParts & 2) ? API_FLAG_RESP_LIST : 0);
    return {K::kId,
            K::kVersion,
            &NewListRequest<K>,
            &CLoanedResponse<K>::Create,
            ApiOperations{{0, nFlags}},
            ApiAccess::kAny,
            &OnList<K>,
            ApiRights{}};
}

CApiMessageTable& ListMessages();

class CListDispatcher : public Api_Server_Manager {
public:
    explicit CListDispatcher(std::shared_ptr<Api_Manager> pConnection) : Api_Server_Manager(std::move(pConnection)) {}
    ~CListDispatcher() override { WaitForActiveCalls(); }
    int Dispatch(CApiServer* pListener, Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                 int nOperation) override
    {
        return DispatchByTable(ListMessages(), pListener, pRequest, pResponse, nOperation);
    }
};

// The plain socket pair of the reference: a 4-byte request, the answer's
// length and bytes.
class CRawAnswerLink {
public:
    CRawAnswerLink()
    {
        CLoopbackListener listener(4);
        std::tie(m_nClient, m_nServer) = listener.IsListening() ? listener.ConnectPair(true) : std::pair{-1, -1};
        if (m_nClient < 0) {
            perror("loopback socket pair");
            std::exit(1);
        }
    }
    ~CRawAnswerLink()
    {
        close(m_nClient);
        close(m_nServer);
    }
    CRawAnswerLink(const CRawAnswerLink&) = delete;
    CRawAnswerLink& operator=(const CRawAnswerLink&) = delete;

    // nCalls answers, each encoded by encode(buffer, room) (bytes used, 0 on
    // failure) on the server thread and handed to decode(bytes, n) (false on
    // failure) on the calling thread.
    template <class Encode, class Decode>
    bool Run(size_t nCalls, size_t nRoom, const Encode& encode, const Decode& decode)
    {
        bool bServed = true;
        std::thread server([&] {
            std::vector<unsigned char> out(4 + nRoom);
            for (size_t c = 0; c < nCalls; ++c) {
                char request[4];
                if (!RecvAll(m_nServer, request, sizeof request)) {
                    bServed = false;
                    return;
                }
                const size_t n = encode(out.data() + 4, nRoom);
                const uint32_t nLength = htonl(static_cast<uint32_t>(n));
                memcpy(out.data(), &nLength, 4);
                if (n == 0 || !SendAll(m_nServer, reinterpret_cast<const char*>(out.data()), 4 + n)) {
                    bServed = false;
                    return;
                }
            }
        });
        bool bOk = true;
        for (size_t c = 0; bOk && c < nCalls; ++c) {
            const char request[4] = {0, 0, 0, 1};
            uint32_t nLength = 0;
            bOk = SendAll(m_nClient, request, sizeof request) &&
                  RecvAll(m_nClient, reinterpret_cast<char*>(&nLength), 4);
            if (bOk) {
                m_In.resize(ntohl(nLength));
                bOk = RecvAll(m_nClient, reinterpret_cast<char*>(m_In.data()), m_In.size()) &&
                      decode(m_In.data(), m_In.size());
            }
        }
        if (!bOk)
            shutdown(m_nClient, SHUT_RDWR);
        server.join();
        return bOk && bServed;
    }

private:
    int m_nClient = -1;
    int m_nServer = -1;
    std::vector<unsigned char> m_In;
};

// ---------------------------------------------------------------------------
// one kind's measurements

// Figures of one size: seconds per item, resident bytes per item.
struct SizeFigures {
    double dOurWrite = 0, dRefWrite = 0, dOurRead = 0, dRefRead = 0;
    double dOurLoop = 0, dRefLoop = 0;
    double dOurBytes = 0, dRefBytes = 0;
    // The list passes the reader's item-memory bound: only the writes were
    // measured (the reads, loopback and resident bytes are 0).
    bool bWriteOnly = false;
};

struct RunOptions {
    unsigned nReps = 7;
    bool bQuick = false;
};

class IListKind {
public:
    virtual ~IListKind() = default;
    virtual const char* Name() const = 0;
    virtual ApiMessageEntry Row() const = 0;
    // Resident growth per item of a decoded list of n items (ours, the
    // reference), each measured in a child process; false on failure.
    virtual bool Resident(size_t nItems, double& dOurs, double& dReference) = 0;
    // The times of n items; false, with a message, when a check fails.
    virtual bool Measure(size_t nItems, const RunOptions& opt, SizeFigures& figures) = 0;
};

// Anonymous resident memory of the process in bytes (resident less the
// file-backed pages, which code run for the first time in a child would
// add), read without allocating.
int64_t ResidentBytes()
{
    const int nFd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    char sz[128];
    const ssize_t n = read(nFd, sz, sizeof sz - 1);
    close(nFd);
    if (n <= 0)
        return -1;
    sz[n] = 0;
    long nSize = 0, nResident = 0, nShared = 0;
    if (sscanf(sz, "%ld %ld %ld", &nSize, &nResident, &nShared) != 3)
        return -1;
    return static_cast<int64_t>(nResident - nShared) * sysconf(_SC_PAGESIZE);
}

// Runs measure() in a child process: the bytes it answers (-1 on failure).
template <class Measure>
int64_t InChild(const Measure& measure)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t nChild = fork();
    if (nChild < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (nChild == 0) {
        close(fds[0]);
        const int64_t nBytes = measure();
        const ssize_t nWritten = write(fds[1], &nBytes, sizeof nBytes);
        _exit(nWritten == static_cast<ssize_t>(sizeof nBytes) ? 0 : 1);
    }
    close(fds[1]);
    int64_t nBytes = -1;
    if (read(fds[0], &nBytes, sizeof nBytes) != static_cast<ssize_t>(sizeof nBytes))
        nBytes = -1;
    close(fds[0]);
    int nStatus = 0;
    waitpid(nChild, &nStatus, 0);
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 ? nBytes : -1;
}

template <class K>
class CListKind : public IListKind {
public:
    using Header = typename K::Header;
    using Item = typename K::Item;
    using Message = Api_Structure<Header, Item>;

    const char* Name() const override { return K::kName; }
    ApiMessageEntry Row() const override { return ListRow<K>(); }

    bool Resident(size_t nItems, double& dOurs, double& dReference) override
    {
        if (!ReadFits(nItems)) {
            dOurs = dReference = 0;
            return true;
        }
        const int64_t nOurs = InChild([&] {
            const std::unique_ptr<Message> pSource = Filled(nItems);
            const std::vector<unsigned char> bytes = OurWrite(*pSource, K::kParts);
            malloc_trim(0);
            const int64_t nBefore = ResidentBytes();
            Message decoded(K::kId, K::kVersion);
            if (!OurRead(bytes, decoded, K::kParts) || decoded.m_Items.size() != nItems)
                return int64_t{-1};
            malloc_trim(0);  // what the read freed again (its archive's blocks)
            return ResidentBytes() - nBefore;
        });
        const int64_t nReference = InChild([&] {
            const std::unique_ptr<Message> pSource = Filled(nItems);
            std::vector<unsigned char> bytes(static_cast<size_t>(pSource->GetSize(nullptr, K::kParts)));
            if (ReferenceEncode<K>(pSource->m_Header, pSource->m_Items.data(), nItems, bytes.data(), bytes.size()) !=
                bytes.size())
                return int64_t{-1};
            malloc_trim(0);
            const int64_t nBefore = ResidentBytes();
            Header header;
            std::vector<Item> items;
            if (!ReferenceDecode<K>(bytes.data(), bytes.size(), header, items) || items.size() != nItems)
                return int64_t{-1};
            malloc_trim(0);
            return ResidentBytes() - nBefore;
        });
        dOurs = static_cast<double>(nOurs) / static_cast<double>(nItems);
        dReference = static_cast<double>(nReference) / static_cast<double>(nItems);
        return nOurs >= 0 && nReference >= 0;
    }

    bool Measure(size_t nItems, const RunOptions& opt, SizeFigures& f) override
    {
        const std::unique_ptr<Message> pSource = Filled(nItems);
        if (!Check(*pSource))
            return false;
        const size_t nBytes = m_Bytes.size();
        const size_t nCalls = opt.bQuick ? 1 : std::max<size_t>(1, kBatchItems / nItems);
        const double dItems = static_cast<double>(nCalls * nItems);
        // A body beyond the stack's message limit cannot be answered over
        // the connection: such a size is measured in memory only.
        const bool bRead = ReadFits(nItems);
        const bool bLoop = bRead && nBytes <= Api_Manager::m_nMaxMessageBytes;
        f.bWriteOnly = !bRead;

        std::vector<unsigned char> refOut(nBytes);
        std::vector<double> ourWrite, refWrite, ourRead, refRead, ourLoop, refLoop;
        CStackPair<CListDispatcher> stack(ListMessages());
        CRawAnswerLink raw;
        CListLoan<K>::Get().SetSource(pSource.get());
        bool bOk = true;
        for (unsigned r = 0; bOk && r < opt.nReps; ++r) {
            auto t = BenchClock::now();
            for (size_t c = 0; bOk && c < nCalls; ++c)
                bOk = OurWrite(*pSource, K::kParts).size() == nBytes;
            ourWrite.push_back(SecondsSince(t) / dItems);

            t = BenchClock::now();
            for (size_t c = 0; bOk && c < nCalls; ++c) {
                std::vector<unsigned char> out(nBytes);
                bOk = ReferenceEncode<K>(pSource->m_Header, pSource->m_Items.data(), nItems, out.data(),
                                         out.size()) == nBytes;
            }
            refWrite.push_back(SecondsSince(t) / dItems);
            if (!bRead)
                continue;

            t = BenchClock::now();
            for (size_t c = 0; bOk && c < nCalls; ++c) {
                Message decoded(K::kId, K::kVersion);
                bOk = OurRead(m_Bytes, decoded, K::kParts) && decoded.m_Items.size() == nItems;
            }
            ourRead.push_back(SecondsSince(t) / dItems);

            t = BenchClock::now();
            for (size_t c = 0; bOk && c < nCalls; ++c) {
                Header header;
                std::vector<Item> items;
                bOk = ReferenceDecode<K>(m_Bytes.data(), nBytes, header, items) && items.size() == nItems;
            }
            refRead.push_back(SecondsSince(t) / dItems);

            if (!bLoop)
                continue;
            t = BenchClock::now();
            for (size_t c = 0; bOk && c < nCalls; ++c)
                bOk = StackCall(stack, nItems, nullptr);
            ourLoop.push_back(SecondsSince(t) / dItems);
            CListLoan<K>::Get().WaitReturned();

            t = BenchClock::now();
            bOk = bOk && RawCalls(raw, *pSource, nCalls, nullptr);
            refLoop.push_back(SecondsSince(t) / dItems);
        }
        // What each side received over loopback is what was sent.
        if (bOk && bLoop) {
            std::vector<unsigned char> received;
            bOk = StackCall(stack, nItems, &received) && received == m_Bytes;
            CListLoan<K>::Get().WaitReturned();
            received.clear();
            bOk = bOk && RawCalls(raw, *pSource, 1, &received) && received == m_Bytes;
            if (!bOk)
                fprintf(stderr, "%s: a list over loopback arrived otherwise than sent (%zu items)\n", K::kName,
                        nItems);
        }
        CListLoan<K>::Get().SetSource(nullptr);
        if (!bOk) {
            fprintf(stderr, "%s: a coding failed at %zu items\n", K::kName, nItems);
            return false;
        }
        f.dOurWrite = Median(ourWrite);
        f.dRefWrite = Median(refWrite);
        f.dOurRead = bRead ? Median(ourRead) : 0;
        f.dRefRead = bRead ? Median(refRead) : 0;
        f.dOurLoop = bLoop ? Median(ourLoop) : 0;
        f.dRefLoop = bLoop ? Median(refLoop) : 0;
        return true;
    }

private:
    // Whether our reader takes a list of n items of this kind: their
    // records within the item-memory bound of the body's wire bytes.
    static bool ReadFits(size_t nItems)
    {
        static std::vector<std::pair<size_t, bool>> s_Known;
        for (const auto& [nKnown, bFits] : s_Known)
            if (nKnown == nItems)
                return bFits;
        const std::unique_ptr<Message> pSource = Filled(nItems);
        const int64_t nWire = pSource->GetSize(nullptr, K::kParts);
        const bool bFits = static_cast<int64_t>(nItems * Item::Layout().nSize) <= apimessage::ItemMemoryLimit(nWire);
        s_Known.emplace_back(nItems, bFits);
        return bFits;
    }

    static std::unique_ptr<Message> Filled(size_t nItems)
    {
        auto pMessage = std::make_unique<Message>(K::kId, K::kVersion);
        K::Fill(pMessage->m_Header, nItems);
        pMessage->m_Items.resize(nItems);
        for (size_t i = 0; i < nItems; ++i)
            K::Fill(pMessage->m_Items[i], i, nItems);
        return pMessage;
    }

    // Both codings give the same bytes, and what each decoder read codes
    // to them again.
    bool Check(Message& source)
    {
        const size_t nItems = source.m_Items.size();
        m_Bytes = OurWrite(source, K::kParts);
        std::vector<unsigned char> reference(m_Bytes.size());
        const size_t nReference =
            ReferenceEncode<K>(source.m_Header, source.m_Items.data(), nItems, reference.data(), reference.size());
        if (nReference != m_Bytes.size() || reference != m_Bytes) {
            fprintf(stderr, "%s: the two codings differ at %zu items (%zu and %zu bytes)\n", K::kName, nItems,
                    m_Bytes.size(), nReference);
            return false;
        }
        if (!ReadFits(nItems))
            return true;
        Message ours(K::kId, K::kVersion);
        Header header;
        std::vector<Item> items;
        bool bOk = OurRead(m_Bytes, ours, K::kParts) && ReferenceDecode<K>(m_Bytes.data(), m_Bytes.size(), header, items);
        bOk = bOk && OurWrite(ours, K::kParts) == m_Bytes;
        bOk = bOk && items.size() == nItems &&
              ReferenceEncode<K>(header, items.data(), nItems, reference.data(), reference.size()) == m_Bytes.size() &&
              reference == m_Bytes;
        if (!bOk)
            fprintf(stderr, "%s: a decoder lost what was sent (%zu items)\n", K::kName, nItems);
        return bOk;
    }

    // One call through the stack; with pReceived, the answer coded again.
    bool StackCall(CStackPair<CListDispatcher>& stack, size_t nItems, std::vector<unsigned char>* pReceived)
    {
        CEmptyMessage request(K::kId, K::kVersion);
        Message response(K::kId, K::kVersion);
        stack.m_pClient->m_pManager->CallOperation(&request, &response, 0, 0);
        if (response.m_Error.m_nNumber != 0) {
            fprintf(stderr, "%s: the call failed: %s\n", K::kName, response.m_Error.m_sText.c_str());
            return false;
        }
        if (pReceived != nullptr)
            *pReceived = OurWrite(response, K::kParts);
        return response.m_Items.size() == nItems;
    }

    // nCalls answers over the plain socket pair; with pReceived, the last
    // answer coded again.
    bool RawCalls(CRawAnswerLink& raw, const Message& source, size_t nCalls, std::vector<unsigned char>* pReceived)
    {
        const size_t nItems = source.m_Items.size();
        return raw.Run(
            nCalls, m_Bytes.size(),
            [&](unsigned char* pOut, size_t nRoom) {
                return ReferenceEncode<K>(source.m_Header, source.m_Items.data(), nItems, pOut, nRoom);
            },
            [&](const unsigned char* pBytes, size_t n) {
                Header header;
                std::vector<Item> items;
                if (!ReferenceDecode<K>(pBytes, n, header, items) || items.size() != nItems)
                    return false;
                if (pReceived != nullptr) {
                    pReceived->resize(m_Bytes.size());
                    return ReferenceEncode<K>(header, items.data(), nItems, pReceived->data(), pReceived->size()) ==
                           m_Bytes.size();
                }
                return true;
            });
    }

    std::vector<unsigned char> m_Bytes;  // the body of the size being measured
};

// The list kinds, in the order of the table printed.  A new list is one
// more entry.
const std::vector<std::unique_ptr<IListKind>>& ListKinds()
{
    static const std::vector<std::unique_ptr<IListKind>> s_Kinds = [] {
        std::vector<std::unique_ptr<IListKind>> kinds;
        kinds.push_back(std::make_unique<CListKind<GetQvBoxKind>>());
        kinds.push_back(std::make_unique<CListKind<GlobalListCustomerKind>>());
        kinds.push_back(std::make_unique<CListKind<AuditTrailKind>>());
        kinds.push_back(std::make_unique<CListKind<ConnectionLogKind>>());
        kinds.push_back(std::make_unique<CListKind<ReportInvoiceKind>>());
        kinds.push_back(std::make_unique<CListKind<CustomerBackupStatusKind>>());
        kinds.push_back(std::make_unique<CListKind<ReportViewDataKind>>());
        kinds.push_back(std::make_unique<CListKind<NOCClientDetailsKind>>());
        kinds.push_back(std::make_unique<CListKind<RestoreLogKind>>());
        kinds.push_back(std::make_unique<CListKind<DeleteLogsKind>>());
        kinds.push_back(std::make_unique<CListKind<ClientStatisticsKind>>());
        kinds.push_back(std::make_unique<CListKind<ExportBoxInfoKind>>());
        return kinds;
    }();
    return s_Kinds;
}

CApiMessageTable& ListMessages()
{
    static const std::vector<ApiMessageEntry> s_Rows = [] {
        std::vector<ApiMessageEntry> rows;
        for (const auto& pKind : ListKinds())
            rows.push_back(pKind->Row());
        return rows;
    }();
    static CApiMessageTable s_Table({std::span<const ApiMessageEntry>(s_Rows)});
    return s_Table;
}

std::string Grouped(size_t n)
{
    const std::string sDigits = std::to_string(n);
    std::string s;
    for (size_t i = 0; i < sDigits.size(); ++i) {
        if (i > 0 && (sDigits.size() - i) % 3 == 0)
            s += ',';
        s += sDigits[i];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    InstallKeyTranslator();
    RunOptions opt;
    std::string sOnly;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--reps" && i + 1 < argc)
            opt.nReps = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (sArg == "--quick") {
            opt.nReps = 1;
            opt.bQuick = true;
        } else if (sArg == "--kind" && i + 1 < argc)
            sOnly = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--reps N] [--quick] [--kind NAME]\n", argv[0]);
            return 2;
        }
    }
    std::vector<IListKind*> kinds;
    for (const auto& pKind : ListKinds())
        if (sOnly.empty() || sOnly == pKind->Name())
            kinds.push_back(pKind.get());
    if (kinds.empty()) {
        fprintf(stderr, "no list kind %s\n", sOnly.c_str());
        return 2;
    }

    // Resident bytes first: the children are forked before anything is
    // decoded and before the stack's threads start.
    std::vector<std::vector<SizeFigures>> figures(kinds.size(), std::vector<SizeFigures>(std::size(kSizes)));
    for (size_t k = 0; k < kinds.size(); ++k)
        for (size_t s = 0; s < std::size(kSizes); ++s)
            if (!kinds[k]->Resident(kSizes[s], figures[k][s].dOurBytes, figures[k][s].dRefBytes)) {
                fprintf(stderr, "%s: the resident bytes of %zu items could not be measured\n", kinds[k]->Name(),
                        kSizes[s]);
                return 1;
            }

    if (!InstallBenchResources())
        return 1;
    printf("median of %u; ratio = our time (bytes) / xdrmem's; ratio growth = ratio / ratio at 1,000 items\n",
           opt.nReps);
    printf("| list | items | memory M items/s | ratio (write / read) | loopback M items/s | ratio | B/item | ratio | "
           "ns/item memory / loopback | ratio growth memory / loopback |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t k = 0; k < kinds.size(); ++k) {
        double dFirstMemory = 0, dFirstLoop = 0;
        for (size_t s = 0; s < std::size(kSizes); ++s) {
            SizeFigures& f = figures[k][s];
            if (!kinds[k]->Measure(kSizes[s], opt, f))
                return 1;
            // A list only written has its write figures in the memory columns.
            const double dMemory = f.dOurWrite + f.dOurRead;
            const double dMemoryRatio = dMemory / (f.dRefWrite + f.dRefRead);
            const double dLoopRatio = f.dOurLoop / f.dRefLoop;
            if (s == 0) {
                dFirstMemory = dMemoryRatio;
                dFirstLoop = dLoopRatio;
            }
            if (f.bWriteOnly)
                fprintf(stderr, "%s, %zu items: written only; a read would pass the reader's item-memory bound\n",
                        kinds[k]->Name(), kSizes[s]);
            // A size measured in memory only shows "-" for its loopback figures.
            const bool bLoop = f.dRefLoop > 0;
            char szLoop[64] = "- | -", szLoopNs[32] = "-", szLoopGrowth[32] = "-";
            if (bLoop) {
                snprintf(szLoop, sizeof szLoop, "%.2f | %.2f", 1e-6 / f.dOurLoop, dLoopRatio);
                snprintf(szLoopNs, sizeof szLoopNs, "%.0f", f.dOurLoop * 1e9);
                snprintf(szLoopGrowth, sizeof szLoopGrowth, "%.2f", dLoopRatio / dFirstLoop);
            }
            char szRead[32] = "-", szBytes[32] = "- | -";
            if (!f.bWriteOnly) {
                snprintf(szRead, sizeof szRead, "%.2f", f.dOurRead / f.dRefRead);
                snprintf(szBytes, sizeof szBytes, "%.0f | %.2f", f.dOurBytes, f.dOurBytes / f.dRefBytes);
            }
            printf("| %s | %s%s | %.2f | %.2f (%.2f / %s) | %s | %s | %.0f / %s | %.2f / %s |\n", kinds[k]->Name(),
                   Grouped(kSizes[s]).c_str(), f.bWriteOnly ? " (write)" : "", 1e-6 / dMemory, dMemoryRatio,
                   f.dOurWrite / f.dRefWrite, szRead, szLoop, szBytes, dMemory * 1e9, szLoopNs,
                   dMemoryRatio / (f.bWriteOnly ? figures[k][0].dOurWrite / figures[k][0].dRefWrite : dFirstMemory),
                   szLoopGrowth);
            fflush(stdout);
            // Growth: our time per item at this size / at the first.
            const SizeFigures& first = figures[k][0];
            const std::string sWhat = std::string(kinds[k]->Name()) + ", " + std::to_string(kSizes[s]) + " items";
            const double dFirst = f.bWriteOnly ? first.dOurWrite : first.dOurWrite + first.dOurRead;
            NoteRatio(sWhat + (f.bWriteOnly ? ", written in memory" : ", in memory"), "xdrmem", dMemoryRatio,
                      dMemory / dFirst);
            if (bLoop)
                NoteRatio(sWhat + ", over loopback", "xdrmem over a socket pair", dLoopRatio,
                          first.dOurLoop > 0 ? f.dOurLoop / first.dOurLoop : std::nan(""));
        }
    }
    PrintRatioLines();
    return 0;
}

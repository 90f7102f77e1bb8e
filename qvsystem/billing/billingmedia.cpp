// The billing service's media orders and media prices.
#include "qvsystem/billing/billingmedia.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/tovreferencerecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"

namespace billingmedia {
namespace {

// Answers two media requests: one lists stored orders after a given id, the other lists the media
// kinds or overwrites their prices. The public handlers check the operation and the message
// bodies, then pass the work to ReadOrders, ReadMedia or WritePrices, which report a failure only
// through the response's error. Order times are converted by MediaOrderTime and the contact texts
// fitted by CopyCut on the way out, while PriceText shapes prices on the way in. No state is
// shared between calls; what lasts is in the database.
constexpr int kOrdersRead = 0;
// Operation numbers count per message: 0 reads for the orders but writes for the media, so each
// constant is valid only in its own message's handler.
constexpr int kPricesWrite = 0;
constexpr int kMediaRead = 1;

// ReadOrders takes the columns by position, 0 to 24, so both must change together. The join to
// qvbox supplies no column; it only leaves out orders whose client is gone.
constexpr const char* kOrdersSQL =
    "SELECT h.id, s.box_id, s.req_id, h.username, h.receivedtime, h.producetime, h.state, h.price, h.disknums, "
    "h.media, h.options, h.mailing, h.telephone, h.person, h.numfiles, h.fbytes, h.vbytes, h.failedfiles, "
    "h.buf_dir, h.writing_time_in_min, h.requestfinishtime, h.cluster_id, h.copies, h.unitprice, h.fixedprice "
    "FROM cdrequests_history h INNER JOIN backup_sets s ON s.box_id = h.boxid AND s.req_id = h.setid "
    "INNER JOIN qvbox b ON s.box_id = b.box_id WHERE h.id > :id ORDER BY h.id";

// ReadMedia relies on this column order, 0 to 9. Without an ORDER BY the rows come in whatever
// order the database gives them.
constexpr const char* kMediaSQL =
    "SELECT media, type, capacity, guardsize, fixedoh, filefixedoh, filevaroh, blocksize, unitprice, fixedprice "
    "FROM cdspecs";

// The text into a buffer of N bytes: at most N - 1 bytes, never ending
// inside a UTF-8 sequence.
template <size_t N>
void CopyCut(char (&buffer)[N], const std::string& sText)
{
    // One byte is kept for the terminator. When the text is cut, sText[nLength] is the first byte
    // left out; while that is a UTF-8 continuation byte (10xxxxxx) the cut moves back to the start
    // of the character. For a 5-byte buffer and "abc" followed by a two-byte character, the length
    // goes from 4 to 3 and "abc" is stored.
    size_t nLength = std::min(sText.size(), N - 1);
    if (nLength < sText.size())
        while (nLength > 0 && (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
            --nLength;
    std::memcpy(buffer, sText.data(), nLength);
    buffer[nLength] = '\0';
}

// A price as the decimal text the statement casts: six digits after the
// point, whatever the locale.
std::string PriceText(double dValue)
{
    // Large enough for the biggest finite double: 309 digits before the point, the point, six
    // decimals and a sign make 317 characters.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, dValue, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return "0";
    // to_chars writes no terminating zero, so the string is built from the start and end pointers.
    return std::string(text, result.ptr);
}

// Reads the column as a double and drops the fraction toward zero, so 12.9 gives 12.
int64_t WholeColumn(ApiResultSet& rows, int nColumn)
{
    return static_cast<int64_t>(sysdb::ColumnDouble(rows, nColumn));
}

void ReadOrders(int64_t nLastId, ApiItems<TovCDRequestsList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kOrdersSQL;
    // The id is bound on every call, so a last id of 0 selects the orders with ids above 0.
    query.SetLong(":id", nLastId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        TovCDRequestsList item;
        ApiResultSet& row = *rows;
        item.m_nId = sysdb::ColumnLong(row, 0);
        item.m_nBoxId = sysdb::ColumnLong(row, 1);
        item.m_nReqId = sysdb::ColumnLong(row, 2);
        item.m_sUserName = sysdb::ColumnText(row, 3);
        item.m_nReceivedTime = MediaOrderTime(sysdb::ColumnText(row, 4));
        item.m_nProduceTime = MediaOrderTime(sysdb::ColumnText(row, 5));
        item.m_nState = sysdb::ColumnLong(row, 6);
        item.m_dPrice = sysdb::ColumnDouble(row, 7);
        item.m_nDiskNums = sysdb::ColumnLong(row, 8);
        item.m_sMediaName = sysdb::ColumnText(row, 9);
        item.m_nOptions = sysdb::ColumnLong(row, 10);
        // These three go into fixed character arrays of the record, hence the cut; the string
        // members take their text whole.
        CopyCut(item.m_szMailing, sysdb::ColumnText(row, 11));
        CopyCut(item.m_szTelephone, sysdb::ColumnText(row, 12));
        CopyCut(item.m_szPerson, sysdb::ColumnText(row, 13));
        item.m_nNumFiles = sysdb::ColumnLong(row, 14);
        item.m_dFBytes = sysdb::ColumnDouble(row, 15);
        item.m_dVBytes = sysdb::ColumnDouble(row, 16);
        item.m_nFailedFiles = sysdb::ColumnLong(row, 17);
        item.m_sBufDir = sysdb::ColumnText(row, 18);
        item.m_nWritingMinutes = WholeColumn(row, 19);
        item.m_nFinishTime = sysdb::ColumnLong(row, 20);
        item.m_nClusterId = sysdb::ColumnLong(row, 21);
        item.m_nCopies = sysdb::ColumnLong(row, 22);
        item.m_dUnitPrice = sysdb::ColumnDouble(row, 23);
        item.m_dFixedPrice = sysdb::ColumnDouble(row, 24);
        answer.push_back(std::move(item));
    }
}

void ReadMedia(ApiItems<TovMediaList>& answer, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kMediaSQL;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    while (rows->Next() == 0) {
        TovMediaList item;
        item.m_sMedia = sysdb::ColumnText(*rows, 0);
        item.m_nType = sysdb::ColumnLong(*rows, 1);
        item.m_nCapacity = WholeColumn(*rows, 2);
        item.m_nGuardSize = sysdb::ColumnLong(*rows, 3);
        item.m_nFixedOh = sysdb::ColumnLong(*rows, 4);
        item.m_nFileFixedOh = sysdb::ColumnLong(*rows, 5);
        item.m_nFileVarOh = sysdb::ColumnLong(*rows, 6);
        item.m_nBlockSize = sysdb::ColumnLong(*rows, 7);
        item.m_dUnitPrice = sysdb::ColumnDouble(*rows, 8);
        item.m_dFixedPrice = sysdb::ColumnDouble(*rows, 9);
        answer.push_back(std::move(item));
    }
}

void WritePrices(const ApiItems<TovMediaList>& items, CApiError& error)
{
    // An empty list is a successful call that changes nothing, and it ends before a connection is
    // asked for.
    if (items.empty())
        return;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return;
    // The updates run one by one in request order on the same connection. If a media name occurs
    // twice, the later item's prices remain; if the second of three updates fails, the third is
    // not tried.
    for (const TovMediaList& item : items) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE cdspecs SET unitprice = CAST(:UnitPrice AS double precision), "
                        "fixedprice = CAST(:FixedPrice AS double precision) WHERE media = :MediaName";
        // Prices are bound as text and turned into numbers by the CAST in the statement, so the
        // text must use a point as decimal sign, which PriceText ensures.
        update.SetString(":UnitPrice", PriceText(item.m_dUnitPrice));
        update.SetString(":FixedPrice", PriceText(item.m_dFixedPrice));
        update.SetString(":MediaName", item.m_sMedia);
        if (!sysdb::Execute(*pDatabase, update, error))
            return;
    }
}

}  // namespace
}  // namespace billingmedia

int64_t MediaOrderTime(const std::string& sText)
{
    int nMonth = 0, nDay = 0, nYear = 0, nHour = 0, nMinute = 0, nSecond = 0;
    // The blank between date and time needs no mark in the format, because %d skips leading white
    // space. All six numbers must be read, so a date without a time gives 0.
    if (std::sscanf(sText.c_str(), "%d/%d/%d%d:%d:%d", &nMonth, &nDay, &nYear, &nHour, &nMinute, &nSecond) != 6)
        return 0;
    // A second of 60 is let through for leap seconds. The day is checked against 31 only, not
    // against the length of its month.
    if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nYear < 1900 || nHour < 0 || nHour > 23 ||
        nMinute < 0 || nMinute > 59 || nSecond < 0 || nSecond > 60)
        return 0;
    struct tm broken = {};
    // struct tm counts years from 1900 and months from 0, so 07/04/2021 becomes year 121, month 6,
    // day 4.
    broken.tm_year = nYear - 1900;
    broken.tm_mon = nMonth - 1;
    broken.tm_mday = nDay;
    broken.tm_hour = nHour;
    broken.tm_min = nMinute;
    broken.tm_sec = nSecond;
    // Read as standard time, whatever the zone has on that day.
    broken.tm_isdst = 0;
    return static_cast<int64_t>(QV_mktime(&broken));
}

int BillingOnTovCDRequests(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation)
{
    const auto* pHeader = MessageHeader<TovCDRequestsReq>(pRequest);
    auto* pAnswer = MessageItems<TovCDRequestsList>(pResponse);
    if (nOperation != billingmedia::kOrdersRead || pHeader == nullptr || pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    billingmedia::ReadOrders(pHeader->m_nLastId, *pAnswer, pResponse->m_Error);
    // Keeps an answer that carries an error free of items.
    if (pResponse->m_Error.m_nNumber != 0)
        pAnswer->clear();
    return 0;
}

int BillingOnTovMedia(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
{
    const auto* pItems = MessageItems<TovMediaList>(pRequest);
    auto* pAnswer = MessageItems<TovMediaList>(pResponse);
    // The request's item list is required for reading too, although ReadMedia does not use it;
    // without one the read is refused as an invalid operation.
    if ((nOperation != billingmedia::kPricesWrite && nOperation != billingmedia::kMediaRead) || pItems == nullptr ||
        pAnswer == nullptr) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    // The check above has left only two operations, so the else branch can only be the price
    // write. It adds no items to the answer.
    if (nOperation == billingmedia::kMediaRead)
        billingmedia::ReadMedia(*pAnswer, pResponse->m_Error);
    else
        billingmedia::WritePrices(*pItems, pResponse->m_Error);
    return 0;
}

// The billing service's reference pushes and log pulls on the running
// server, through the test billing client's own records (written from the
// wire formats): countries and provinces brought into line with the lists
// sent, statement by statement (a failure keeps what ran before it); report
// logos uploaded in pieces, deleted, made the default and listed; media
// orders with their local-time texts, media kinds and their prices; the
// restore and drill logs page by page with their counts.  Every answer is checked against what psql reads.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "api/xdrarchive.h"
#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "process/apimessagetable.h"

// ---- the billing service's side of the records, from the wire formats ----
namespace billingreferencepg {

// Code buffers with room for longer codes than the server keeps, so that
// what cuts a code is the server's reading.
struct CountryItem {
    // The brace initialiser fills the buffer with zeros, which the builder functions below rely on
    // for the terminator after a copied code.
    char m_szCode[60] = {};
    std::string m_sName;
    static const ApiRecordLayout& Layout();
};
// A province is identified by the pair of codes, so the same province code may occur under two
// countries.
struct ProvinceItem {
    char m_szCountry[60] = {};
    char m_szProvince[60] = {};
    std::string m_sName;
    static const ApiRecordLayout& Layout();
};
// A record without fields, used as the header type of messages that have nothing to say in their
// header.
struct Empty {
    static const ApiRecordLayout& Layout();
};
// Header of the logo request. It is filled only when the default logo is chosen; uploads,
// deletions and the listing leave it empty.
struct Description {
    std::string m_sText;
    static const ApiRecordLayout& Layout();
};
// One record serves three purposes: a piece of an upload, an id to delete (the other fields left
// empty) and a row of the listing, where the length comes back as 0.
struct LogoPiece {
    int32_t m_nId = 0;
    std::string m_sDescription;
    int32_t m_nTime = 0;
    int32_t m_nDefault = 0;
    int32_t m_nLength = 0;
    char m_Bytes[9000] = {};   // room beyond what the server keeps
    static const ApiRecordLayout& Layout();
};
// As a request header this is the id after which rows are wanted. In the answer to a count request
// the same field carries the number of rows, which is how Count reads it.
struct LastId {
    int32_t m_nId = 0;
    static const ApiRecordLayout& Layout();
};
// One row of cdrequests_history as the billing service receives it. The received and produced
// times are integers here although the table holds them as text, so the server's conversion is
// what the test sees in them.
struct MediaOrder {
    int32_t m_nId = 0, m_nBox = 0, m_nSet = 0;
    std::string m_sUser;
    int32_t m_nReceived = 0, m_nProduced = 0, m_nState = 0;
    double m_dPrice = 0;
    int32_t m_nDisks = 0;
    std::string m_sMedia;
    int32_t m_nOptions = 0;
    // Unit-counted texts, read into room for more than the server sends.
    char m_szMailing[600] = {}, m_szTelephone[600] = {}, m_szPerson[600] = {};
    int32_t m_nFiles = 0;
    double m_dFBytes = 0, m_dVBytes = 0;
    int32_t m_nFailed = 0;
    std::string m_sBufDir;
    int32_t m_nMinutes = 0, m_nFinished = 0, m_nCluster = 0, m_nCopies = 0;
    double m_dUnit = 0, m_dFixed = 0;
    static const ApiRecordLayout& Layout();
};
// Used in both directions: the listing fills in each field, while a price update needs the media
// name and the two prices.
struct MediaKind {
    std::string m_sMedia;
    int32_t m_nType = 0, m_nCapacity = 0, m_nGuard = 0, m_nFixedOh = 0, m_nFileFixedOh = 0, m_nFileVarOh = 0,
            m_nBlock = 0;
    double m_dUnit = 0, m_dFixed = 0;
    static const ApiRecordLayout& Layout();
};
// The id stands in the middle of the record, not at its start. Paging takes it from the last row
// of a page, and the flags arrive without the bit of value 2.
struct RestoreRow {
    std::string m_sAccount, m_sCompany, m_sBox;
    int32_t m_nSet = 0;
    std::string m_sSetName;
    int32_t m_nType = 0;
    double m_dSize = 0;
    int32_t m_nTime = 0, m_nId = 0, m_nFlags = 0, m_nReason = 0, m_nTermEnd = 0;
    static const ApiRecordLayout& Layout();
};
// m_nId is the log row's own id, by which the pages advance; m_nDrill is a separate number (the
// test stores 100 more than the id, so a mix-up of the two shows).
struct DrillRow {
    int32_t m_nId = 0, m_nDrill = 0;
    std::string m_sAccount, m_sCompany, m_sBox;
    int32_t m_nSet = 0;
    std::string m_sSetName;
    int32_t m_nCommit = 0, m_nStart = 0, m_nEnd = 0;
    double m_dAllocated = 0, m_dUsed = 0;
    int32_t m_nFlags = 0, m_nRequested = 0;
    static const ApiRecordLayout& Layout();
};

// The entries follow the order of the fields on the wire, not one chosen for reading. Two
// neighbours of the same kind can be swapped without a compile error, and the values would then
// land in each other's fields.
QV_LOCAL_RECORD_FIELDS(CountryItem, QV_WCHAR(m_szCode), QV_WSTRING(m_sName));
QV_LOCAL_RECORD_FIELDS(ProvinceItem, QV_WCHAR(m_szCountry), QV_WCHAR(m_szProvince), QV_WSTRING(m_sName));
QV_LOCAL_RECORD_FIELDS(Empty);
QV_LOCAL_RECORD_FIELDS(Description, QV_WSTRING(m_sText));
// The length and the buffer form one counted entry, so m_nLength has to be set to the bytes really
// filled in and may not exceed the 9000 of m_Bytes.
QV_LOCAL_RECORD_FIELDS(LogoPiece, QV_INT32(m_nId), QV_WSTRING(m_sDescription), QV_INT32(m_nTime),
                       QV_INT32(m_nDefault), QV_COUNTED_BYTES(m_nLength, m_Bytes));
QV_LOCAL_RECORD_FIELDS(LastId, QV_INT32(m_nId));
// The three contact texts are fixed buffers and use another entry kind than the std::string fields
// around them.
QV_LOCAL_RECORD_FIELDS(MediaOrder, QV_INT32(m_nId), QV_INT32(m_nBox), QV_INT32(m_nSet), QV_WSTRING(m_sUser),
                       QV_INT32(m_nReceived), QV_INT32(m_nProduced), QV_INT32(m_nState), QV_DOUBLE(m_dPrice),
                       QV_INT32(m_nDisks), QV_WSTRING(m_sMedia), QV_INT32(m_nOptions), QV_WCHAR(m_szMailing),
                       QV_WCHAR(m_szTelephone), QV_WCHAR(m_szPerson), QV_INT32(m_nFiles), QV_DOUBLE(m_dFBytes),
                       QV_DOUBLE(m_dVBytes), QV_INT32(m_nFailed), QV_WSTRING(m_sBufDir), QV_INT32(m_nMinutes),
                       QV_INT32(m_nFinished), QV_INT32(m_nCluster), QV_INT32(m_nCopies), QV_DOUBLE(m_dUnit),
                       QV_DOUBLE(m_dFixed));
QV_LOCAL_RECORD_FIELDS(MediaKind, QV_WSTRING(m_sMedia), QV_INT32(m_nType), QV_INT32(m_nCapacity), QV_INT32(m_nGuard),
                       QV_INT32(m_nFixedOh), QV_INT32(m_nFileFixedOh), QV_INT32(m_nFileVarOh), QV_INT32(m_nBlock),
                       QV_DOUBLE(m_dUnit), QV_DOUBLE(m_dFixed));
QV_LOCAL_RECORD_FIELDS(RestoreRow, QV_WSTRING(m_sAccount), QV_WSTRING(m_sCompany), QV_WSTRING(m_sBox),
                       QV_INT32(m_nSet), QV_WSTRING(m_sSetName), QV_INT32(m_nType), QV_DOUBLE(m_dSize),
                       QV_INT32(m_nTime), QV_INT32(m_nId), QV_INT32(m_nFlags), QV_INT32(m_nReason),
                       QV_INT32(m_nTermEnd));
// The sequence is the same as the column sequence of kDrillRowsSQL, which lets one text line be
// built from either side and compared.
QV_LOCAL_RECORD_FIELDS(DrillRow, QV_INT32(m_nId), QV_INT32(m_nDrill), QV_WSTRING(m_sAccount),
                       QV_WSTRING(m_sCompany), QV_WSTRING(m_sBox), QV_INT32(m_nSet), QV_WSTRING(m_sSetName),
                       QV_INT32(m_nCommit), QV_INT32(m_nStart), QV_INT32(m_nEnd), QV_DOUBLE(m_dAllocated),
                       QV_DOUBLE(m_dUsed), QV_INT32(m_nFlags), QV_INT32(m_nRequested));

}  // namespace billingreferencepg

// The messages are declared at global scope, after the records are complete, with a header type
// and an item type each. These become m_Header and m_Items. Request and response of a pair share
// their message id.
QV_DECLARE_MESSAGE(RefClientCountry_Request_Msg, billingreferencepg::Empty, billingreferencepg::CountryItem, 4934, 1);
QV_DECLARE_MESSAGE(RefClientCountry_Response_Msg, billingreferencepg::Empty, billingreferencepg::CountryItem, 4934, 1);
QV_DECLARE_MESSAGE(RefClientProvince_Request_Msg, billingreferencepg::Empty, billingreferencepg::ProvinceItem, 4936,
                   1);
QV_DECLARE_MESSAGE(RefClientProvince_Response_Msg, billingreferencepg::Empty, billingreferencepg::ProvinceItem, 4936,
                   1);
// The request has both a header and a list because its operations differ: uploads and deletions
// send the list, choosing the default sends the header alone.
QV_DECLARE_MESSAGE(RefClientBranding_Request_Msg, billingreferencepg::Description, billingreferencepg::LogoPiece, 4960,
                   1);
QV_DECLARE_MESSAGE(RefClientBranding_Response_Msg, billingreferencepg::Empty, billingreferencepg::LogoPiece, 4960, 1);
QV_DECLARE_MESSAGE(RefClientOrders_Request_Msg, billingreferencepg::LastId, billingreferencepg::MediaOrder, 4740, 4);
QV_DECLARE_MESSAGE(RefClientOrders_Response_Msg, billingreferencepg::Empty, billingreferencepg::MediaOrder, 4740, 4);
QV_DECLARE_MESSAGE(RefClientMedia_Request_Msg, billingreferencepg::Empty, billingreferencepg::MediaKind, 4742, 1);
QV_DECLARE_MESSAGE(RefClientMedia_Response_Msg, billingreferencepg::Empty, billingreferencepg::MediaKind, 4742, 1);
// Request and response both have the LastId header: one operation answers with a list of rows, the
// other with a number in the header.
QV_DECLARE_MESSAGE(RefClientRestore_Request_Msg, billingreferencepg::LastId, billingreferencepg::RestoreRow, 5390, 1);
QV_DECLARE_MESSAGE(RefClientRestore_Response_Msg, billingreferencepg::LastId, billingreferencepg::RestoreRow, 5390, 1);
QV_DECLARE_MESSAGE(RefClientDrill_Request_Msg, billingreferencepg::LastId, billingreferencepg::DrillRow, 5392, 2);
QV_DECLARE_MESSAGE(RefClientDrill_Response_Msg, billingreferencepg::LastId, billingreferencepg::DrillRow, 5392, 2);
QV_DEFINE_MESSAGE(RefClientCountry_Request_Msg);
QV_DEFINE_MESSAGE(RefClientCountry_Response_Msg);
QV_DEFINE_MESSAGE(RefClientProvince_Request_Msg);
QV_DEFINE_MESSAGE(RefClientProvince_Response_Msg);
QV_DEFINE_MESSAGE(RefClientBranding_Request_Msg);
QV_DEFINE_MESSAGE(RefClientBranding_Response_Msg);
QV_DEFINE_MESSAGE(RefClientOrders_Request_Msg);
QV_DEFINE_MESSAGE(RefClientOrders_Response_Msg);
QV_DEFINE_MESSAGE(RefClientMedia_Request_Msg);
QV_DEFINE_MESSAGE(RefClientMedia_Response_Msg);
QV_DEFINE_MESSAGE(RefClientRestore_Request_Msg);
QV_DEFINE_MESSAGE(RefClientRestore_Response_Msg);
QV_DEFINE_MESSAGE(RefClientDrill_Request_Msg);
QV_DEFINE_MESSAGE(RefClientDrill_Response_Msg);

namespace billingreferencepg {
namespace {

// For operations that push a list and get nothing back but the error.
constexpr int kReqList = API_FLAG_REQ_LIST;
// For reading rows: the last known id goes out in the header, a list comes back.
constexpr int kPage = API_FLAG_REQ_HEADER | API_FLAG_RESP_LIST;
// For counting: a header in each direction and no list, so a count costs no rows on the wire.
constexpr int kCount = API_FLAG_REQ_HEADER | API_FLAG_RESP_HEADER;

// The billing service's rows: the session rows and these messages with
// the bodies the wire format gives each operation.
const std::vector<ApiMessageEntry>& ClientRows()
{
    // The static is initialised once, by the lambda, and is not changed afterwards. Its storage
    // therefore stays put, which matters because ClientTable hands out a span over it.
    static const std::vector<ApiMessageEntry> s_Rows = [] {
        std::vector<ApiMessageEntry> rows(BillingTestClientRows().begin(), BillingTestClientRows().end());
        // An operation without an entry of its own falls to kAnyOperation. For logos, 0 and 1 send
        // a list, 2 sends the header, and 3, the listing, takes the fallback that expects a list
        // in the answer. For media kinds, 0 sends prices and 1 both sends and receives a list.
        const ApiMessageEntry own[] = {
            QV_MESSAGE_ROW(RefClientCountry, {{kAnyOperation, kReqList}}, ApiAccess::kAny, nullptr),
            QV_MESSAGE_ROW(RefClientProvince, {{kAnyOperation, kReqList}}, ApiAccess::kAny, nullptr),
            QV_MESSAGE_ROW(RefClientBranding,
                           {{0, kReqList}, {1, kReqList}, {2, API_FLAG_REQ_HEADER}, {kAnyOperation, API_FLAG_RESP_LIST}},
                           ApiAccess::kAny, nullptr),
            QV_MESSAGE_ROW(RefClientOrders, {{kAnyOperation, kPage}}, ApiAccess::kAny, nullptr),
            QV_MESSAGE_ROW(RefClientMedia, {{0, kReqList}, {kAnyOperation, kReqList | API_FLAG_RESP_LIST}},
                           ApiAccess::kAny, nullptr),
            QV_MESSAGE_ROW(RefClientRestore, {{0, kPage}, {kAnyOperation, kCount}}, ApiAccess::kAny, nullptr),
            QV_MESSAGE_ROW(RefClientDrill, {{0, kPage}, {kAnyOperation, kCount}}, ApiAccess::kAny, nullptr),
        };
        // The rows are copied into the vector, so the local array may go when the lambda returns.
        rows.insert(rows.end(), std::begin(own), std::end(own));
        return rows;
    }();
    return s_Rows;
}

CApiMessageTable& ClientTable()
{
    // One table serves all tests of this file. The span refers to the static vector in ClientRows,
    // which outlives each fixture that uses the table.
    static CApiMessageTable s_Table({std::span<const ApiMessageEntry>(ClientRows())});
    return s_Table;
}

CountryItem Country(const char* pszCode, const std::string& sName)
{
    CountryItem item;
    // Copying at most 59 characters leaves the last zero of the buffer in place. A code such as
    // "ABCD" goes out whole, so the "ABC" found in the database later is the server's cut and not
    // this function's.
    std::strncpy(item.m_szCode, pszCode, sizeof item.m_szCode - 1);
    item.m_sName = sName;
    return item;
}

ProvinceItem Province(const char* pszCountry, const char* pszProvince, const std::string& sName)
{
    ProvinceItem item;
    // Both codes are copied with the same bound as in Country; "BADEN-WUERTTEMBERG" still fits and
    // reaches the server uncut.
    std::strncpy(item.m_szCountry, pszCountry, sizeof item.m_szCountry - 1);
    std::strncpy(item.m_szProvince, pszProvince, sizeof item.m_szProvince - 1);
    item.m_sName = sName;
    return item;
}

// A request whose list announces one item more than a list may hold, and
// carries none.
template <class Request>
class OverCount : public Request {
public:
    // Replaces the normal body of the request, so whatever is in m_Items is not sent.
    bool Write(XDRArchive* pArchive, int nParts) override
    {
        // The bit of value 2 in nParts asks for the list. Without it nothing is written and the
        // call still succeeds; with it the count alone goes out, one above MAX_ITEM_COUNT.
        return (nParts & 2) == 0 || pArchive->PutInt32(apimessage::MAX_ITEM_COUNT + 1);
    }
    // Has to agree with Write: one 32-bit count is 4 bytes, and without the list part there are
    // none. A different size would announce a body that does not match the bytes sent.
    int64_t GetSize(XDRArchive*, int nParts) const override { return (nParts & 2) != 0 ? 4 : 0; }
};

// The server, started in Europe/Berlin, with a billing service logged in
// from 127.0.0.1.
class BillingReferenceRun : public COperatorServerTest {
protected:
    // The ASSERT macros leave only this method, not the test that called it. Each test therefore
    // asks HasFatalFailure right after Start and returns if the server or the login is not there.
    void Start()
    {
        // The zone is given to the server process by its environment. The expected seconds of the
        // media orders depend on it.
        StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0", "TZ=Europe/Berlin"});
        ASSERT_FALSE(HasFatalFailure());
        // Old registrations are removed first, so that exactly one row exists for the address. It
        // is valid for an hour from the database's own clock. The row has to be there before the
        // client connects.
        ASSERT_NE(Query("DELETE FROM billing_server; INSERT INTO billing_server (ip, status, register_until) VALUES "
                        "('127.0.0.1', 0, extract(epoch from now())::bigint + 3600)"),
                  "<failed>");
        CApiError error;
        // The connection is tried again until the deadline; only the last error is reported.
        ASSERT_TRUE(WaitUntil([&] { return m_Billing.Connect(m_nBillingPort, error, "127.0.0.1"); },
                              kServerDeadline))
            << error.m_sText;
        const CApiError login = m_Billing.LoginCookie(2, "reference-cookie");
        ASSERT_EQ(login.m_nNumber, 0) << login.m_sText;
    }
    // A failing statement marks the test as failed and ends Exec, but the test body goes on with
    // its next line. The SQL text is added to the message to show which step it was.
    void Exec(const std::string& sSQL) { ASSERT_NE(Query(sSQL), "<failed>") << sSQL; }

    // The return value is the error of the answer; the rows or the header are left in the response
    // that the caller passed in.
    template <class Request, class Response>
    CApiError Call(Request& request, Response& response, int nOperation)
    {
        return m_Billing.Console().Call(request, response, nOperation);
    }
    // Sends the whole list in one request, in the order given. The response is dropped because
    // this message answers without a body.
    CApiError SendCountries(const std::vector<CountryItem>& items)
    {
        RefClientCountry_Request_Msg request;
        for (const CountryItem& item : items)
            request.m_Items.push_back(item);
        RefClientCountry_Response_Msg response;
        return Call(request, response, 0);
    }
    // Works as SendCountries does, with operation 0 and no body in the answer.
    CApiError SendProvinces(const std::vector<ProvinceItem>& items)
    {
        RefClientProvince_Request_Msg request;
        for (const ProvinceItem& item : items)
            request.m_Items.push_back(item);
        RefClientProvince_Response_Msg response;
        return Call(request, response, 0);
    }
    // Gives one line per country with a bar between the columns. Sorting by the code makes the
    // text comparable whatever the order of the inserts.
    std::string Countries() { return Query("SELECT country_code, country_name FROM countries ORDER BY 1"); }
    std::string Provinces()
    {
        // The brackets make blanks visible: the two-blank code reads "[  ]" and a code padded with
        // blanks would not pass for a trimmed one.
        return Query("SELECT country_code, '[' || province_code || ']', province_name FROM provinces ORDER BY 1, 2");
    }

    // A member and not a static: each test gets a connection and a login of its own.
    CBillingTestClient m_Billing{ClientTable()};
};

// Countries: the list's new codes inserted, renamed ones (case counts)
// renamed, the placeholders never written nor deleted, long codes cut to
// three; what the list leaves out deleted with its provinces unless an
// address names it.  A repeated code is refused with nothing written; a
// statement that fails halfway ends the request: what ran before it stays.
// A list whose count is out of range is refused, not taken as empty.
// Provinces likewise, keyed by both codes, with the two-blank province kept
// and locations without a country filled in, also when a later step fails.
TEST_F(BillingReferenceRun, CountriesAndProvincesFollowTheListsStatementByStatement)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The rows cover the cases in turn: DEU stays as it is, ESP differs only in case, FRA is
    // missing from the list but named by the Paris office, ITA and USA are missing and named by no
    // address. The backslashes in the placeholder keep two question marks and the quote from being
    // read as a trigraph.
    Exec("DELETE FROM countries; DELETE FROM provinces; DELETE FROM location; "
         "INSERT INTO countries VALUES ('DEU', 'Germany'), ('ESP', 'spain'), ('FRA', 'France'), ('ITA', 'Italy'), "
         "('USA', 'United States'), ('?\?\?', 'Unknown'); "
         "INSERT INTO provinces (country_code, province_code, province_name) VALUES ('DEU', 'BY', 'Bavaria'), "
         "('FRA', 'IDF', 'Ile-de-France'), ('ITA', 'RM', 'Rome'), ('USA', 'CA', 'California'); "
         "INSERT INTO location (id, name, country, prov_state) VALUES (1, 'Paris office', 'FRA', 'IDF')");

    const CApiError synced = SendCountries({Country("DEU", "Germany"), Country("ESP", "Spain"),
                                            Country("CHE", "Switzerland"), Country("??", "never"),
                                            Country("???", "not renamed"), Country("ABCD", "Four letters")});
    EXPECT_EQ(synced.m_nNumber, 0) << synced.m_sText;
    EXPECT_EQ(Countries(), "???|Unknown\nABC|Four letters\nCHE|Switzerland\nDEU|Germany\nESP|Spain\nFRA|France\n");
    // RM and CA have gone with their countries, while IDF has stayed with FRA.
    EXPECT_EQ(Provinces(), "DEU|[BY]|Bavaria\nFRA|[IDF]|Ile-de-France\n");

    // A list that names a code twice, new or stored, is refused before
    // anything is written (the placeholders may come twice).
    const std::vector<CountryItem> repeated[] = {
        {Country("CHE", "Swiss"), Country("NOR", "Norway"), Country("NOR", "Norge")},
        {Country("???", "a"), Country("???", "b"), Country("DEU", "Deutschland"), Country("DEU", "Germany")},
    };
    // In the first list CHE comes with a new name before the repeated NOR. If the check ran item
    // by item during the writing, "Swiss" would already be stored. The second list repeats the
    // placeholder, which is allowed, and then DEU, which is stored already.
    for (const std::vector<CountryItem>& items : repeated) {
        const CApiError duplicate = SendCountries(items);
        EXPECT_TRUE(HasKey(duplicate, "QVERR_BILLING_COUNTRY_REPEATED")) << duplicate.m_sText;
        EXPECT_EQ(duplicate.m_nType, 0x301);
        // The same text as after the first request, so neither the rename nor the first NOR was
        // written.
        EXPECT_EQ(Countries(),
                  "???|Unknown\nABC|Four letters\nCHE|Switzerland\nDEU|Germany\nESP|Spain\nFRA|France\n");
    }
    // A statement that fails halfway ends the request; what ran before
    // stays, what follows does not run.
    Exec("CREATE FUNCTION refuse_province_delete() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN IF OLD.country_code = 'FRA' THEN RAISE EXCEPTION 'refused'; END IF; RETURN OLD; END $$; "
         "CREATE TRIGGER refuse_delete BEFORE DELETE ON provinces FOR EACH ROW "
         "EXECUTE FUNCTION refuse_province_delete(); DELETE FROM location; "
         "INSERT INTO countries VALUES ('NOR', 'Norway')");
    // ESP is renamed; ABC, CHE and DEU (with its province) go, then FRA's
    // row, and its province fails: NOR is not reached; ??? stays.
    const CApiError halfway = SendCountries({Country("ESP", "Espana")});
    EXPECT_EQ(halfway.m_nType, 0x304) << halfway.m_sText;
    // The text raised by the trigger reaches the billing service in the answer.
    EXPECT_NE(halfway.m_sText.find("refused"), std::string::npos) << halfway.m_sText;
    // FRA is gone although its province could not be deleted: the country row is deleted before
    // its provinces, and the failure does not bring it back. NOR comes later in the order and was
    // not touched.
    EXPECT_EQ(Countries(), "???|Unknown\nESP|Espana\nNOR|Norway\n");
    // BY went with DEU before the failure; IDF is left without its country.
    EXPECT_EQ(Provinces(), "FRA|[IDF]|Ile-de-France\n");
    // Only the trigger goes, the function stays for the next part. The trigger has to go here
    // because the clean-up that follows deletes FRA's province, which it would refuse.
    Exec("DROP TRIGGER refuse_delete ON provinces");

    // Provinces.
    Exec("DELETE FROM countries; DELETE FROM provinces; "
         "INSERT INTO countries VALUES ('DEU', 'Germany'), ('USA', 'United States'), ('XY', 'Short code'), "
         "('?\?', 'Placeholder'); "
         "INSERT INTO provinces (country_code, province_code, province_name) VALUES ('DEU', 'BY', 'Bavaria'), "
         "('DEU', 'BE', 'Berlin'), ('DEU', '  ', 'none'), ('USA', 'CA', 'California'), ('USA', 'TX', 'Texas'), "
         "('XY', 'AB', 'Ab'); "
         "INSERT INTO location (id, name, country, prov_state) VALUES (1, 'Austin', 'USA', 'TX'), "
         "(2, 'nowhere', '', 'x')");
    // Created after the table was cleared and filled, so that it meets only the deletions of the
    // request.
    Exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON provinces FOR EACH ROW "
         "EXECUTE FUNCTION refuse_province_delete()");
    // Replacing the function changes what the existing trigger does: it now refuses XY instead of
    // FRA.
    Exec("CREATE OR REPLACE FUNCTION refuse_province_delete() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN IF OLD.country_code = 'XY' THEN RAISE EXCEPTION 'refused'; END IF; RETURN OLD; END $$");
    // HH is inserted; BE, BY and CA go, TX (an address) and the two-blank
    // one stay, then XY's refused delete ends the request.
    const CApiError refused = SendProvinces({Province("DEU", "HH", "Hamburg")});
    EXPECT_EQ(refused.m_nType, 0x304) << refused.m_sText;
    // TX is kept by the Austin address and "[  ]" by its code. AB is still there because its
    // deletion was the one refused.
    EXPECT_EQ(Provinces(), "DEU|[  ]|none\nDEU|[HH]|Hamburg\nUSA|[TX]|Texas\nXY|[AB]|Ab\n");
    // The second location had an empty country and the province "x"; both columns now hold
    // placeholders. That the request failed later did not undo this.
    EXPECT_EQ(Query("SELECT id, country, prov_state FROM location ORDER BY id"), "1|USA|TX\n2|???|??\n");
    // Without this the next request could not delete XY's province either and would fail in the
    // same way.
    Exec("DROP TRIGGER refuse_delete ON provinces");

    // BY and CA were deleted by the failed request and are inserted anew, CA with the small
    // initial letter as sent. HH is stored already. PA belongs to FRA, which is not among the
    // countries at this point.
    const CApiError provinces =
        SendProvinces({Province("DEU", "BY", "Bavaria"), Province("DEU", "HH", "Hamburg"),
                       Province("USA", "CA", "california"), Province("FRA", "PA", "Paris"),
                       Province("DEU", "BADEN-WUERTTEMBERG", "Baden")});
    EXPECT_EQ(provinces.m_nNumber, 0) << provinces.m_sText;
    // PA is missing: a province whose country is not stored is not inserted, and the request still
    // succeeds. The long code is cut to its first five characters, and AB has gone now that
    // nothing refuses it.
    EXPECT_EQ(Provinces(), "DEU|[  ]|none\nDEU|[BADEN]|Baden\nDEU|[BY]|Bavaria\nDEU|[HH]|Hamburg\n"
                           "USA|[CA]|california\nUSA|[TX]|Texas\n");
    EXPECT_EQ(Query("SELECT id, country, prov_state FROM location ORDER BY id"), "1|USA|TX\n2|???|??\n");

    // A count above what a list may hold reads as an empty list, which
    // would delete what no address names: refused, nothing changed.
    const std::string sCountries = Countries(), sProvinces = Provinces();
    {
        // The derived class sends only the impossible count, under the normal message id.
        OverCount<RefClientCountry_Request_Msg> countries;
        RefClientCountry_Response_Msg countriesAnswer;
        OverCount<RefClientProvince_Request_Msg> provinces;
        RefClientProvince_Response_Msg provincesAnswer;
        // Both calls are made, countries first, before the loop body looks at the first error.
        for (const CApiError& refused :
             {Call(countries, countriesAnswer, 0), Call(provinces, provincesAnswer, 0)}) {
            EXPECT_TRUE(HasKey(refused, "QVERR_BILLING_LIST_COUNT_OUT_OF_RANGE")) << refused.m_sText;
            EXPECT_EQ(refused.m_nType, 0x301);
        }
    }
    // Compared with the texts taken just before the two requests, not with a written-out
    // expectation.
    EXPECT_EQ(Countries(), sCountries);
    EXPECT_EQ(Provinces(), sProvinces);

    // An empty country list keeps only what an address names, and the
    // placeholder.
    EXPECT_EQ(SendCountries({}).m_nNumber, 0);
    // USA is held by the Austin address; DEU and XY are named by no address.
    EXPECT_EQ(Countries(), "??|Placeholder\nUSA|United States\n");
    // The two-blank province is gone this time: it is spared by a province list, but not when its
    // country DEU is deleted. CA stays although no address names it, because its country stays.
    EXPECT_EQ(Provinces(), "USA|[CA]|california\nUSA|[TX]|Texas\n");
}

// Writes two lower-case digits per byte, the form that PostgreSQL's encode(..., 'hex') gives, so
// binary data can be compared as text.
std::string Hex(const std::string& sBytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (const char c : sBytes) {
        // char may be signed; the cast keeps bytes from 128 upwards positive before the shift.
        s += kDigits[(static_cast<unsigned char>(c) >> 4) & 15];
        s += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return s;
}

// Logos: one row from the pieces in order with the first piece's fields,
// the id sequence moved to the largest id, refused without pieces; deleted
// by id; the default chosen by description; listed without their bytes.
TEST_F(BillingReferenceRun, LogosUploadDeleteDefaultAndList)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // The sequence is set back to 1, so that a later id of 501 can only come from the upload
    // having moved it.
    Exec("DELETE FROM report_branding; SELECT setval('report_branding_brand_id_seq', 1)");
    // Sends the pieces as one request, in the order of the vector; the error is the answer's.
    auto upload = [&](const std::vector<LogoPiece>& pieces) {
        RefClientBranding_Request_Msg request;
        for (const LogoPiece& piece : pieces)
            request.m_Items.push_back(piece);
        RefClientBranding_Response_Msg response;
        return Call(request, response, 0);
    };
    auto piece = [](int32_t nId, const std::string& sDescription, int32_t nTime, int32_t nDefault,
                    const std::string& sBytes) {
        LogoPiece item;
        item.m_nId = nId;
        item.m_sDescription = sDescription;
        item.m_nTime = nTime;
        item.m_nDefault = nDefault;
        item.m_nLength = static_cast<int32_t>(sBytes.size());
        // The buffer holds 9000 bytes and there is no check here: a caller must not pass a larger
        // piece. The largest used below is 8000.
        std::memcpy(item.m_Bytes, sBytes.data(), sBytes.size());
        return item;
    };
    std::string sLogo;
    // Each run of 256 bytes contains every byte value once, zero included, and i / 256 shifts the
    // pattern from run to run: byte 0 is 0, byte 256 is 1. A piece that is lost, repeated or put
    // in the wrong place changes the result.
    for (int i = 0; i < 20000; ++i)
        sLogo += static_cast<char>((i * 7 + i / 256) % 256);
    // The 20000 bytes go out as 8000, 8000 and 4000. The later pieces carry another id,
    // description, time and default mark, which must not show in the stored row.
    const CApiError stored = upload({piece(500, "Main", 1700000000, 1, sLogo.substr(0, 8000)),
                                     piece(9, "ignored", 5, 0, sLogo.substr(8000, 8000)),
                                     piece(9, "ignored", 5, 0, sLogo.substr(16000))});
    ASSERT_EQ(stored.m_nNumber, 0) << stored.m_sText;
    EXPECT_EQ(Query("SELECT brand_id, description, logo_type, update_time, is_default, length(logo) "
                    "FROM report_branding"),
              "500|Main|1|1700000000|1|20000\n");
    // The length alone would not reveal pieces joined in the wrong order, so the bytes are
    // compared as well.
    EXPECT_EQ(QueryText("SELECT encode(logo, 'hex') FROM report_branding"), Hex(sLogo));
    // The next id the database hands out follows the uploaded one.
    EXPECT_EQ(Query("INSERT INTO report_branding (description) VALUES ('auto') RETURNING brand_id"), "501\n");

    const CApiError missing = upload({});
    EXPECT_TRUE(HasKey(missing, "QVERR_MISSING_PARAMETER")) << missing.m_sText;
    EXPECT_EQ(missing.m_nType, 0x301);
    // The id 500 is in use, so the insert fails in the database. The error type differs from that
    // of the request without pieces, which is refused as a bad request.
    const CApiError taken = upload({piece(500, "again", 1, 0, "x")});
    EXPECT_EQ(taken.m_nType, 0x304) << taken.m_sText;
    // These are the uploaded 500 and the inserted 501; neither refused upload left a row.
    EXPECT_EQ(Query("SELECT count(*) FROM report_branding"), "2\n");

    // Two logos with the same description, needed to see how the choice by description treats
    // both.
    for (const int32_t nId : {600, 601})
        ASSERT_EQ(upload({piece(nId, "Shared", nId, 0, "ab")}).m_nNumber, 0);
    // Sends the description in the header and no list.
    auto choose = [&](const std::string& sDescription) {
        RefClientBranding_Request_Msg request;
        request.m_Header.m_sText = sDescription;
        RefClientBranding_Response_Msg response;
        return Call(request, response, 2);
    };
    auto defaults = [&] { return Query("SELECT brand_id FROM report_branding WHERE is_default = 1 ORDER BY 1"); };
    EXPECT_EQ(choose("Shared").m_nNumber, 0);
    // All logos with the description become the default, and 500, uploaded as the default, has
    // lost the mark.
    EXPECT_EQ(defaults(), "600\n601\n");
    EXPECT_EQ(choose("no such logo").m_nNumber, 0);
    // A description that matches nothing is no error, but it still clears the marks, so no default
    // is left.
    EXPECT_EQ(defaults(), "");

    RefClientBranding_Request_Msg remove;
    // 600 comes twice and 999 does not exist: deleting an id that is not there is passed over
    // without an error.
    for (const int32_t nId : {600, 600, 999})
        remove.m_Items.push_back(piece(nId, "", 0, 0, ""));
    RefClientBranding_Response_Msg removed;
    EXPECT_EQ(Call(remove, removed, 1).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT brand_id FROM report_branding ORDER BY 1"), "500\n501\n601\n");

    // Operation 3 sends no body. The rows are written in the column order of the query they are
    // compared with.
    auto list = [&] {
        RefClientBranding_Request_Msg request;
        RefClientBranding_Response_Msg response;
        const CApiError error = Call(request, response, 3);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        std::string s;
        for (const LogoPiece& item : response.m_Items)
            s += std::to_string(item.m_nId) + "|" + item.m_sDescription + "|" + std::to_string(item.m_nTime) + "|" +
                 std::to_string(item.m_nDefault) + "|" + std::to_string(item.m_nLength) + "\n";
        return s;
    };
    // The constant 0 in the query stands for the length, since the listing leaves the logo's bytes
    // out.
    EXPECT_EQ(list(), Query("SELECT brand_id, description, update_time, is_default, 0 FROM report_branding"));
    // The default mark of 500 is now 0 while its time is still the uploaded one: changing the
    // default does not touch the update time.
    EXPECT_NE(list().find("500|Main|1700000000|0|0\n"), std::string::npos);
    Exec("DELETE FROM report_branding");
    // An empty table gives an empty list and no error.
    EXPECT_EQ(list(), "");
}

// Media orders after an id, only those whose backup set and client exist,
// with their local-time texts read as standard time in winter and summer
// (an order not yet produced, 0); media kinds as stored; prices set item by
// item with six digits after the point, a later item of the same kind
// winning, a failing update stopping the rest with the earlier ones kept.
TEST_F(BillingReferenceRun, MediaOrdersKindsAndPrices)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Longer than the server sends, and shorter than the 600 characters of the client's buffer, so
    // the cut seen below is the server's.
    const std::string sLongMailing(300, 'm');
    // Orders 1 and 4 are complete. Order 2 names a backup set that box 7 does not have; order 3
    // has its backup set, but box 8 has no client row. Order 4 also has no finish time (NULL).
    Exec("DELETE FROM customer; DELETE FROM qvbox; DELETE FROM backup_sets; DELETE FROM cdrequests_history; "
         "DELETE FROM cdspecs; "
         "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A-1', 'Acme'); "
         "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (7, 'A-1', 'BOX-7'); "
         "INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (7, 1, 'Files'), (7, 2, 'Mail'), "
         "(8, 1, 'no client'); "
         "INSERT INTO cdrequests_history (id, boxid, setid, username, receivedtime, producetime, state, price, "
         "disknums, media, options, mailing, telephone, person, numfiles, fbytes, vbytes, failedfiles, buf_dir, "
         "writing_time_in_min, requestfinishtime, cluster_id, copies, unitprice, fixedprice) VALUES "
         "(1, 7, 1, 'ann', '3/15/2018 14:05:09', '7/15/2018 14:05:09', -4, 12.5, 2, 'DVD', 3, '" + sLongMailing +
         "', '0123456789012345678901234', 'Ann Example', 10, 1.5e9, 2.5e9, 1, '/buf/1', 12, 1531660000, 2, 1, "
         "4.25, 1.125), "
         "(2, 7, 9, 'gone set', '1/1/2019 00:00:00', '', 0, 0, 0, '', 0, '', '', '', 0, 0, 0, 0, '', 0, 0, 0, 0, "
         "0, 0), "
         "(3, 8, 1, 'gone client', '1/1/2019 00:00:00', '', 0, 0, 0, '', 0, '', '', '', 0, 0, 0, 0, '', 0, 0, 0, "
         "0, 0, 0), "
         "(4, 7, 2, 'bob', '10/28/2018 01:30:00', '00/00/0000 00:00:00', 1, 0, 0, 'CD', 0, '', '', '', 0, 0, 0, 0, "
         "'', 0, NULL, 0, 0, 0, 0)");

    auto orders = [&](int32_t nLastId) {
        RefClientOrders_Request_Msg request;
        request.m_Header.m_nId = nLastId;
        RefClientOrders_Response_Msg response;
        const CApiError error = Call(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return response.m_Items;
    };
    const auto all = orders(0);
    // Orders 2 and 3 are left out without an error. ASSERT is used because the next lines index
    // into the list.
    ASSERT_EQ(all.size(), 2u);
    const MediaOrder& first = all[0];
    EXPECT_EQ(first.m_nId, 1);
    EXPECT_EQ(first.m_nBox, 7);
    EXPECT_EQ(first.m_nSet, 1);
    EXPECT_EQ(first.m_sUser, "ann");
    EXPECT_EQ(first.m_nReceived, 1521119109);   // 14:05:09 CET
    EXPECT_EQ(first.m_nProduced, 1531659909);   // 14:05:09 read as CET on a summer day
    EXPECT_EQ(first.m_nState, -4);
    // The prices are values a double holds exactly, so they can be compared with plain equality.
    EXPECT_EQ(first.m_dPrice, 12.5);
    EXPECT_EQ(first.m_nDisks, 2);
    EXPECT_EQ(first.m_sMedia, "DVD");
    EXPECT_EQ(first.m_nOptions, 3);
    // 300 characters were stored and 81 arrive.
    EXPECT_EQ(std::string(first.m_szMailing), std::string(81, 'm'));
    // Of the 25 digits stored the first 20 arrive.
    EXPECT_EQ(std::string(first.m_szTelephone), "01234567890123456789");
    EXPECT_EQ(std::string(first.m_szPerson), "Ann Example");
    EXPECT_EQ(first.m_nFiles, 10);
    EXPECT_EQ(first.m_dFBytes, 1.5e9);
    EXPECT_EQ(first.m_dVBytes, 2.5e9);
    EXPECT_EQ(first.m_nFailed, 1);
    EXPECT_EQ(first.m_sBufDir, "/buf/1");
    EXPECT_EQ(first.m_nMinutes, 12);
    EXPECT_EQ(first.m_nFinished, 1531660000);
    EXPECT_EQ(first.m_nCluster, 2);
    EXPECT_EQ(first.m_nCopies, 1);
    EXPECT_EQ(first.m_dUnit, 4.25);
    EXPECT_EQ(first.m_dFixed, 1.125);
    EXPECT_EQ(all[1].m_nId, 4);
    EXPECT_EQ(all[1].m_nReceived, 1540686600);   // 01:30 CET, the night the clocks go back
    EXPECT_EQ(all[1].m_nProduced, 0);
    // The NULL finish time is sent as 0.
    EXPECT_EQ(all[1].m_nFinished, 0);
    // The id given is itself excluded: after 1 only order 4 is left.
    ASSERT_EQ(orders(1).size(), 1u);
    // After the last order the answer is an empty list, not an error.
    EXPECT_EQ(orders(4).size(), 0u);

    Exec("INSERT INTO cdspecs (media, type, capacity, guardsize, fixedoh, filefixedoh, filevaroh, blocksize, "
         "unitprice, fixedprice) VALUES ('CD', 1, 650, 5, 6, 7, 8, 2048, 1, 2), ('DVD', 2, 4700, 9, 10, 11, 12, "
         "4096, 3, 4), ('BAD', 3, 1, 0, 0, 0, 0, 0, 0, 0)");
    // Operation 1 returns the kinds. std::to_string writes a double with six digits after the
    // point, hence "1.000000" in the expected text.
    auto kinds = [&] {
        RefClientMedia_Request_Msg request;
        request.m_Items.push_back({});   // read and ignored
        RefClientMedia_Response_Msg response;
        const CApiError error = Call(request, response, 1);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        std::string s;
        for (const MediaKind& kind : response.m_Items)
            s += kind.m_sMedia + "|" + std::to_string(kind.m_nType) + "|" + std::to_string(kind.m_nCapacity) + "|" +
                 std::to_string(kind.m_nGuard) + "|" + std::to_string(kind.m_nFixedOh) + "|" +
                 std::to_string(kind.m_nFileFixedOh) + "|" + std::to_string(kind.m_nFileVarOh) + "|" +
                 std::to_string(kind.m_nBlock) + "|" + std::to_string(kind.m_dUnit) + "|" +
                 std::to_string(kind.m_dFixed) + "\n";
        return s;
    };
    // The kinds come in the order they were inserted, not sorted by name: BAD is last.
    EXPECT_EQ(kinds(), "CD|1|650|5|6|7|8|2048|1.000000|2.000000\nDVD|2|4700|9|10|11|12|4096|3.000000|4.000000\n"
                       "BAD|3|1|0|0|0|0|0|0.000000|0.000000\n");

    // Operation 0 sets the prices; its answer has no body.
    auto prices = [&](const std::vector<MediaKind>& items) {
        RefClientMedia_Request_Msg request;
        for (const MediaKind& item : items)
            request.m_Items.push_back(item);
        RefClientMedia_Response_Msg response;
        return Call(request, response, 0);
    };
    auto price = [](const char* pszMedia, double dUnit, double dFixed) {
        MediaKind kind;
        kind.m_sMedia = pszMedia;
        // A number no stored kind has. If it were written, the type column in the texts below
        // would show it.
        kind.m_nType = 99;   // not written
        kind.m_dUnit = dUnit;
        kind.m_dFixed = dFixed;
        return kind;
    };
    // Reads the type along with the prices, to see that an update leaves it alone.
    auto stored = [&] { return Query("SELECT media, type, unitprice, fixedprice FROM cdspecs ORDER BY media"); };
    EXPECT_EQ(prices({}).m_nNumber, 0);
    // CD is set to 9 and 9 first and then again by the last item. NONE matches no stored kind and
    // does not stop the request.
    const CApiError set = prices({price("CD", 9, 9), price("NONE", 1, 1), price("DVD", 0.1, 1e-7),
                                  price("CD", 1.2345678, 1234567.890123)});
    EXPECT_EQ(set.m_nNumber, 0) << set.m_sText;
    // 1.2345678 is rounded to 1.234568, and 1e-7 vanishes at six digits and becomes 0. The larger
    // CD price has exactly six digits and is kept whole.
    EXPECT_EQ(stored(), "BAD|3|0|0\nCD|1|1.234568|1234567.890123\nDVD|2|0.1|0\n");

    // The trigger refuses updates of one kind only, so the request can fail at its second item.
    Exec("CREATE FUNCTION refuse_media() RETURNS trigger LANGUAGE plpgsql AS "
         "$$ BEGIN IF NEW.media = 'BAD' THEN RAISE EXCEPTION 'no price'; END IF; RETURN NEW; END $$; "
         "CREATE TRIGGER refuse_media BEFORE UPDATE ON cdspecs FOR EACH ROW EXECUTE FUNCTION refuse_media()");
    const CApiError failed = prices({price("CD", 5, 5), price("BAD", 1, 1), price("DVD", 6, 6)});
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    EXPECT_NE(failed.m_sText.find("no price"), std::string::npos) << failed.m_sText;
    // CD has its new prices, BAD its old ones, and DVD, after the failing item, was not reached.
    EXPECT_EQ(stored(), "BAD|3|0|0\nCD|1|5|5\nDVD|2|0.1|0\n");
}

// One restore row and one drill row as psql reads them with the joins.
constexpr const char* kRestoreRowsSQL =
    "SELECT c.account_num, c.company_name, b.qvbox_snum, s.req_id, s.set_name, r.rst_type, r.rst_size::float8, r.rst_time, "
    "r.rst_id, r.flags & ~2, r.reason, r.term_end FROM restore_log r, qvbox b, customer c, backup_sets s "
    "WHERE b.box_id = r.box_id AND c.account_num = b.account_num AND s.box_id = r.box_id AND s.req_id = r.req_id "
    "ORDER BY r.rst_id";
// The joins drop rows whose box, client or backup set is missing, as the server's pages are
// expected to. The columns are in the order in which Line writes a DrillRow.
constexpr const char* kDrillRowsSQL =
    "SELECT d.id, d.drill_id, c.account_num, c.company_name, b.qvbox_snum, s.req_id, s.set_name, d.commit_date, "
    "d.start_date, d.end_date, d.capacity_allocated, d.capacity_used, d.flags, d.request_date "
    "FROM drill_log d, qvbox b, customer c, backup_sets s "
    "WHERE b.box_id = d.box_id AND c.account_num = b.account_num AND s.box_id = d.box_id AND s.req_id = d.req_id "
    "ORDER BY d.id";

std::string Number(double d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", d);
    return text;
}

// Has to follow the columns of kRestoreRowsSQL one by one, with the same separator, because the
// two texts are compared whole.
std::string Line(const RestoreRow& r)
{
    return r.m_sAccount + "|" + r.m_sCompany + "|" + r.m_sBox + "|" + std::to_string(r.m_nSet) + "|" + r.m_sSetName +
           "|" + std::to_string(r.m_nType) + "|" + Number(r.m_dSize) + "|" + std::to_string(r.m_nTime) + "|" +
           std::to_string(r.m_nId) + "|" + std::to_string(r.m_nFlags) + "|" + std::to_string(r.m_nReason) + "|" +
           std::to_string(r.m_nTermEnd) + "\n";
}

// The overload for drill rows; PageThrough picks the right one by the item type of the response.
std::string Line(const DrillRow& d)
{
    return std::to_string(d.m_nId) + "|" + std::to_string(d.m_nDrill) + "|" + d.m_sAccount + "|" + d.m_sCompany + "|" +
           d.m_sBox + "|" + std::to_string(d.m_nSet) + "|" + d.m_sSetName + "|" + std::to_string(d.m_nCommit) + "|" +
           std::to_string(d.m_nStart) + "|" + std::to_string(d.m_nEnd) + "|" + Number(d.m_dAllocated) + "|" +
           Number(d.m_dUsed) + "|" + std::to_string(d.m_nFlags) + "|" + std::to_string(d.m_nRequested) + "\n";
}

// Pages through a log from id 0, each request naming the last id of the
// page before, until an empty page; the pages' sizes and their rows.
template <class Request, class Response>
void PageThrough(CBillingTestClient& billing, std::vector<size_t>& sizes, std::string& sRows)
{
    int32_t nLast = 0;
    // Ten requests are a limit, not the expected number: if the server kept sending the same page,
    // the test would fail instead of running for ever.
    for (int nGuard = 0; nGuard < 10; ++nGuard) {
        Request request;
        request.m_Header.m_nId = nLast;
        Response response;
        const CApiError error = billing.Console().Call(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        // Recorded before the check for an empty page, so a complete run ends with a 0 in sizes.
        sizes.push_back(response.m_Items.size());
        if (response.m_Items.empty())
            return;
        for (const auto& item : response.m_Items)
            sRows += Line(item);
        // Works only if the rows of a page are in ascending order of id; otherwise the next page
        // would repeat or skip rows.
        nLast = response.m_Items.back().m_nId;
    }
}

// Operation 1 of either log. The message types cannot be deduced from the arguments, so the caller
// names them.
template <class Request, class Response>
int32_t Count(CBillingTestClient& billing, int32_t nLastId)
{
    Request request;
    request.m_Header.m_nId = nLastId;
    Response response;
    const CApiError error = billing.Console().Call(request, response, 1);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    // The field that holds an id in the request holds the number of rows here.
    return response.m_Header.m_nId;
}

// 12,000 restore and drill rows with a client, customer and backup set
// and ten orphans between them: pages of 5,000, 5,000 and 2,000 that equal
// psql's joined rows (restore flags without the bit of value 2), counts
// over the orphans too; a failing query reported and written to the event
// log.
TEST_F(BillingReferenceRun, RestoreAndDrillLogsPageByPageWithCounts)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Every 1201st id is an orphan, and 10 times 1201 is 12010, so the restore log has 12010 rows
    // and 12000 of them join. The drill log has one row more, 12011, and row 3 with a backup set
    // that does not exist, which gives 12000 again.
    Exec("DELETE FROM customer; DELETE FROM qvbox; DELETE FROM backup_sets; DELETE FROM restore_log; "
         "DELETE FROM drill_log; "
         "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'A-1', 'Acme'); "
         "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (7, 'A-1', 'BOX-7'), (8, 'nobody', 'BOX-8'); "
         "INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (7, 1, 'Files'), (7, 2, 'Mail'); "
         "INSERT INTO restore_log (rst_id, rst_type, rst_size, rst_time, box_id, req_id, flags, reason, term_end) "
         "SELECT g, g % 3, g * 1024.5, 1600000000 + g, CASE WHEN g % 1201 = 0 THEN 99 ELSE 7 END, 1 + g % 2, g % 8, "
         "g % 5, 1700000000 + g FROM generate_series(1, 12010) g; "
         "INSERT INTO drill_log (id, drill_id, box_id, req_id, request_date, commit_date, start_date, end_date, "
         "capacity_allocated, capacity_used, flags) SELECT g, 100 + g, CASE WHEN g % 1201 = 0 THEN 8 ELSE 7 END, "
         "CASE WHEN g = 3 THEN 3 ELSE 1 + g % 2 END, 1600000000 + g, 1600000100 + g, 1600000200 + g, "
         "1600000300 + g, g * 2.5, g * 1.25, g % 4 FROM generate_series(1, 12011) g");
    // Checks the test data itself: if the joined numbers were different, the page sizes expected
    // below would mean nothing.
    ASSERT_EQ(Query("SELECT count(*) FROM (" + std::string(kRestoreRowsSQL) + ") j"), "12000\n");
    ASSERT_EQ(Query("SELECT count(*) FROM (" + std::string(kDrillRowsSQL) + ") j"), "12000\n");

    std::vector<size_t> sizes;
    std::string sRows;
    PageThrough<RefClientRestore_Request_Msg, RefClientRestore_Response_Msg>(m_Billing, sizes, sRows);
    // The pages are filled with joined rows: orphans do not take up places, or the first page
    // would be shorter than 5000.
    EXPECT_EQ(sizes, (std::vector<size_t>{5000, 5000, 2000, 0}));
    EXPECT_EQ(sRows, Query(kRestoreRowsSQL));
    // Rows 3, 4 and 6 are stored with flags 3, 4 and 6.
    RefClientRestore_Request_Msg after2;
    // The first row after id 2 is 3, so items 0, 1 and 3 are the ids 3, 4 and 6.
    after2.m_Header.m_nId = 2;
    RefClientRestore_Response_Msg flagged;
    ASSERT_EQ(Call(after2, flagged, 0).m_nNumber, 0);
    ASSERT_GE(flagged.m_Items.size(), 4u);
    // The table still has the full flags: the bit is taken out of what is sent, not out of the
    // stored row.
    EXPECT_EQ(Query("SELECT flags FROM restore_log WHERE rst_id IN (3, 4, 6) ORDER BY rst_id"), "3\n4\n6\n");
    // 3 without the bit of value 2 is 1; below, 4 has no such bit and stays 4, and 6 becomes 4.
    EXPECT_EQ(flagged.m_Items[0].m_nFlags, 1);
    EXPECT_EQ(flagged.m_Items[1].m_nFlags, 4);
    EXPECT_EQ(flagged.m_Items[3].m_nFlags, 4);

    // PageThrough appends to both, so the restore log's results have to go first.
    sizes.clear();
    sRows.clear();
    PageThrough<RefClientDrill_Request_Msg, RefClientDrill_Response_Msg>(m_Billing, sizes, sRows);
    EXPECT_EQ(sizes, (std::vector<size_t>{5000, 5000, 2000, 0}));
    EXPECT_EQ(sRows, Query(kDrillRowsSQL));

    // The count includes the ten orphans that the pages leave out. The extra parentheses keep the
    // comma between the template arguments from splitting the macro's arguments.
    EXPECT_EQ((Count<RefClientRestore_Request_Msg, RefClientRestore_Response_Msg>(m_Billing, 0)), 12010);
    // A negative id counts from the start, as 0 does.
    EXPECT_EQ((Count<RefClientRestore_Request_Msg, RefClientRestore_Response_Msg>(m_Billing, -5)), 12010);
    // The ids 12001 to 12010, the last of them an orphan.
    EXPECT_EQ((Count<RefClientRestore_Request_Msg, RefClientRestore_Response_Msg>(m_Billing, 12000)), 10);
    EXPECT_EQ((Count<RefClientRestore_Request_Msg, RefClientRestore_Response_Msg>(m_Billing, 12010)), 0);
    EXPECT_EQ((Count<RefClientDrill_Request_Msg, RefClientDrill_Response_Msg>(m_Billing, 0)), 12011);
    // The ids 12002 to 12011, since the drill log is one row longer.
    EXPECT_EQ((Count<RefClientDrill_Request_Msg, RefClientDrill_Response_Msg>(m_Billing, 12001)), 10);

    // With the table out of the way the server's query fails, while the connection and the login
    // stay as they are.
    Exec("ALTER TABLE restore_log RENAME TO restore_log_away");
    RefClientRestore_Request_Msg request;
    RefClientRestore_Response_Msg response;
    const CApiError failed = Call(request, response, 0);
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    EXPECT_TRUE(response.m_Items.empty());
    // The line expected from the event log carries the same error number as the answer and the
    // first 20 characters of its text.
    const std::string sEvent =
        "2|4|" + std::to_string(failed.m_nNumber) + "|" + failed.m_sText.substr(0, 20) + "\n";
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The result has to equal one line, so a second matching event would also fail the
            // comparison. The query is repeated because the event may be written later than the
            // answer arrives.
            return Query("SELECT type, category, error, substr(ev_text, 1, 20) FROM event_log WHERE category = 4 "
                         "AND ev_text LIKE '%restore_log%'") == sEvent;
        },
        kServerDeadline))
        << Query("SELECT type, category, error, ev_text FROM event_log ORDER BY ev_id DESC LIMIT 5");
    // The checks since the renaming are EXPECTs, which do not leave the test, so the table gets
    // its name back even when one of them fails.
    Exec("ALTER TABLE restore_log_away RENAME TO restore_log");
}

}  // namespace
}  // namespace billingreferencepg

// The billing service's invoice and service-level messages against the
// running server: invoice headers paged by their marker with every column
// in its field and cut to its buffer, every invoice line, the clients' SLA
// scales written item by item, and the monthly credit rows with their
// service-level figures in the server's local time, each checked against
// what psql reads from the server's database.  The billing side is the test
// client with records of its own, written from the wire formats.  An
// invoice the engine failed to write whole is never read back; a later run
// makes it and it is.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/runprogram.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "common/waituntil.h"
#include "ombrixapi/records/tovinvoicerecords.h"
#include "qvsystem/billing/billingcredits.h"
#include "qvsystem/billing/billinginvoices.h"
#include "qvsystem/billing/invoicegenerator.h"

namespace billinginvoicespg {

// ---- the billing side's records, from the wire formats ----

// Room of every buffer text the client reads (340 UTF-16 units), more than
// any limit (61): what arrives cut was cut by the server.  A page of 2,000
// such records takes 84 MB, which the reader takes as the page it asked for
// (m_nPageItems), whatever few bytes the invoices arrive in.
constexpr int kRoom = 1024;

struct Marker {
    int64_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
struct NoFields {
    static const ApiRecordLayout& Layout();
};
struct Invoice {
    int64_t m_n0 = 0, m_n1 = 0, m_n2 = 0, m_n3 = 0, m_n4 = 0;
    char m_s5[kRoom] = {}, m_s6[kRoom] = {}, m_s7[kRoom] = {}, m_s8[kRoom] = {}, m_s9[kRoom] = {};
    char m_s10[kRoom] = {}, m_s11[kRoom] = {}, m_s12[kRoom] = {}, m_s13[kRoom] = {}, m_s14[kRoom] = {};
    char m_s15[kRoom] = {}, m_s16[kRoom] = {};
    int64_t m_n17 = 0;
    std::string m_s18;
    int64_t m_n19 = 0;
    char m_s20[kRoom] = {};
    int32_t m_n21 = 0;
    std::string m_s22;
    char m_s23[kRoom] = {}, m_s24[kRoom] = {}, m_s25[kRoom] = {}, m_s26[kRoom] = {}, m_s27[kRoom] = {};
    char m_s28[kRoom] = {}, m_s29[kRoom] = {}, m_s30[kRoom] = {}, m_s31[kRoom] = {}, m_s32[kRoom] = {};
    int32_t m_n33 = 0;
    char m_s34[kRoom] = {}, m_s35[kRoom] = {};
    int64_t m_n36 = 0;
    char m_s37[kRoom] = {}, m_s38[kRoom] = {};
    double m_d39 = 0, m_d40 = 0;
    char m_s41[kRoom] = {}, m_s42[kRoom] = {};
    double m_d43 = 0, m_d44 = 0;
    int64_t m_n45 = 0;
    std::string m_s46;
    int32_t m_nCurrencyLength = 0;
    char m_Currency[kRoom] = {};
    int64_t m_n48 = 0, m_n49 = 0;
    std::string m_s50;
    int64_t m_n51 = 0, m_n52 = 0, m_n53 = 0;
    std::string m_s54;
    int64_t m_n55 = 0, m_n56 = 0, m_n57 = 0;
    double m_d58 = 0, m_d59 = 0, m_d60 = 0, m_d61 = 0;
    int64_t m_n62 = 0;
    static const ApiRecordLayout& Layout();
};
struct InvoiceLine {
    int64_t m_nInvoice = 0, m_nService = 0, m_nType = 0;
    std::string m_sName;
    double m_dQty = 0, m_dPrice = 0, m_dAmount = 0;
    static const ApiRecordLayout& Layout();
};
struct Scale {
    int64_t m_nClient = 0, m_nScale = 0;
    std::string m_sName;
    int32_t m_nUnavailableTime = 0;
    double m_dUnavailablePrice = 0;
    int32_t m_nDiscTime = 0;
    double m_dDiscPrice = 0;
    std::string m_sSpare;
    int64_t m_nSpare = 0;
    static const ApiRecordLayout& Layout();
};
struct Credit {
    int64_t m_nFrom = 0, m_nCreated = 0;
    std::string m_sReserved1;
    double m_dCapacity = 0, m_dLeft = 0;
    int32_t m_nMissing = 0;
    double m_dReserved = 0;
    std::string m_sReserved2;
    int64_t m_nSsp = 0, m_nQvi = 0, m_nDown = 0, m_nUp = 0;
    std::string m_sCurrency;
    int64_t m_nCurrencyPos = 0;
    static const ApiRecordLayout& Layout();
};

QV_LOCAL_RECORD_FIELDS(Marker, QV_INT32(m_nValue));
QV_LOCAL_RECORD_FIELDS(NoFields);
QV_LOCAL_RECORD_FIELDS(Invoice, QV_INT32(m_n0), QV_INT32(m_n1), QV_INT32(m_n2), QV_INT32(m_n3), QV_INT32(m_n4),
                       QV_WCHAR(m_s5), QV_WCHAR(m_s6), QV_WCHAR(m_s7), QV_WCHAR(m_s8), QV_WCHAR(m_s9),
                       QV_WCHAR(m_s10), QV_WCHAR(m_s11), QV_WCHAR(m_s12), QV_WCHAR(m_s13), QV_WCHAR(m_s14),
                       QV_WCHAR(m_s15), QV_WCHAR(m_s16), QV_INT32(m_n17), QV_WSTRING(m_s18), QV_INT32(m_n19),
                       QV_WCHAR(m_s20), QV_INT32(m_n21), QV_WSTRING(m_s22), QV_WCHAR(m_s23), QV_WCHAR(m_s24),
                       QV_WCHAR(m_s25), QV_WCHAR(m_s26), QV_WCHAR(m_s27), QV_WCHAR(m_s28), QV_WCHAR(m_s29),
                       QV_WCHAR(m_s30), QV_WCHAR(m_s31), QV_WCHAR(m_s32), QV_INT32(m_n33), QV_WCHAR(m_s34),
                       QV_WCHAR(m_s35), QV_INT32(m_n36), QV_WCHAR(m_s37), QV_WCHAR(m_s38), QV_DOUBLE(m_d39),
                       QV_DOUBLE(m_d40), QV_WCHAR(m_s41), QV_WCHAR(m_s42), QV_DOUBLE(m_d43), QV_DOUBLE(m_d44),
                       QV_INT32(m_n45), QV_WSTRING(m_s46), QV_COUNTED_BYTES(m_nCurrencyLength, m_Currency),
                       QV_INT32(m_n48), QV_INT32(m_n49), QV_WSTRING(m_s50), QV_INT32(m_n51), QV_INT32(m_n52),
                       QV_INT32(m_n53), QV_WSTRING(m_s54), QV_INT32(m_n55), QV_INT32(m_n56), QV_INT32(m_n57),
                       QV_DOUBLE(m_d58), QV_DOUBLE(m_d59), QV_DOUBLE(m_d60), QV_DOUBLE(m_d61), QV_INT32(m_n62));
QV_LOCAL_RECORD_FIELDS(InvoiceLine, QV_INT32(m_nInvoice), QV_INT32(m_nService), QV_INT32(m_nType),
                       QV_WSTRING(m_sName), QV_DOUBLE(m_dQty), QV_DOUBLE(m_dPrice), QV_DOUBLE(m_dAmount));
QV_LOCAL_RECORD_FIELDS(Scale, QV_INT32(m_nClient), QV_INT32(m_nScale), QV_WSTRING(m_sName),
                       QV_INT32(m_nUnavailableTime), QV_DOUBLE(m_dUnavailablePrice), QV_INT32(m_nDiscTime),
                       QV_DOUBLE(m_dDiscPrice), QV_WSTRING(m_sSpare), QV_INT32(m_nSpare));
QV_LOCAL_RECORD_FIELDS(Credit, QV_INT32(m_nFrom), QV_INT32(m_nCreated), QV_WSTRING(m_sReserved1),
                       QV_DOUBLE(m_dCapacity), QV_DOUBLE(m_dLeft), QV_INT32(m_nMissing), QV_DOUBLE(m_dReserved),
                       QV_WSTRING(m_sReserved2), QV_INT32(m_nSsp), QV_INT32(m_nQvi), QV_INT32(m_nDown),
                       QV_INT32(m_nUp), QV_WSTRING(m_sCurrency), QV_INT32(m_nCurrencyPos));

QV_DECLARE_MESSAGE(LinkInvoice_Request_Msg, Marker, Invoice, 4840, 4);
QV_DECLARE_MESSAGE(LinkInvoice_Response_Msg, NoFields, Invoice, 4840, 4);
QV_DECLARE_MESSAGE(LinkLines_Request_Msg, Marker, InvoiceLine, 4842, 1);
QV_DECLARE_MESSAGE(LinkLines_Response_Msg, NoFields, InvoiceLine, 4842, 1);
QV_DECLARE_MESSAGE(LinkScale_Request_Msg, Marker, Scale, 4904, 2);
QV_DECLARE_MESSAGE(LinkScale_Response_Msg, NoFields, Scale, 4904, 2);
QV_DECLARE_MESSAGE(LinkCredit_Request_Msg, NoFields, Credit, 4928, 1);
QV_DECLARE_MESSAGE(LinkCredit_Response_Msg, NoFields, Credit, 4928, 1);
QV_DEFINE_MESSAGE(LinkInvoice_Request_Msg);
QV_DEFINE_MESSAGE(LinkInvoice_Response_Msg);
QV_DEFINE_MESSAGE(LinkLines_Request_Msg);
QV_DEFINE_MESSAGE(LinkLines_Response_Msg);
QV_DEFINE_MESSAGE(LinkScale_Request_Msg);
QV_DEFINE_MESSAGE(LinkScale_Response_Msg);
QV_DEFINE_MESSAGE(LinkCredit_Request_Msg);
QV_DEFINE_MESSAGE(LinkCredit_Response_Msg);

constexpr int kHeadIn = API_FLAG_REQ_HEADER;
constexpr int kListOut = API_FLAG_RESP_LIST;

// The client's rows and these four, any operation code with the parts the
// formats give (the SLA scales: 0 the list, any other code header and list).
CApiMessageTable& Messages()
{
    static const ApiMessageEntry s_Rows[] = {
        QV_MESSAGE_ROW(LinkInvoice, {{kAnyOperation, kHeadIn | kListOut}}, ApiAccess::kAny, nullptr),
        QV_MESSAGE_ROW(LinkLines, {{kAnyOperation, kHeadIn | kListOut}}, ApiAccess::kAny, nullptr),
        QV_MESSAGE_ROW(LinkScale, {{0, API_FLAG_REQ_LIST}, {kAnyOperation, kHeadIn | API_FLAG_REQ_LIST}},
                       ApiAccess::kAny, nullptr),
        QV_MESSAGE_ROW(LinkCredit, {{kAnyOperation, kListOut}}, ApiAccess::kAny, nullptr),
    };
    static CApiMessageTable s_Table({BillingTestClientRows(), std::span<const ApiMessageEntry>(s_Rows)});
    return s_Table;
}

std::string Number(double d)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

// Every field of a client record, '|' between them: integers, doubles in
// their shortest form (as PostgreSQL prints them), texts, the bytes.
std::string FieldsLine(const ApiRecordLayout& layout, const void* pRecord)
{
    using apirecord::FieldKind;
    const auto* p = static_cast<const char*>(pRecord);
    std::string sLine;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        const apirecord::FieldDesc& f = layout.pFields[i];
        if (i > 0)
            sLine += '|';
        const char* pField = p + f.nOffset;
        switch (f.eKind) {
        case FieldKind::kInt32: sLine += std::to_string(*reinterpret_cast<const int32_t*>(pField)); break;
        case FieldKind::kInt64: sLine += std::to_string(*reinterpret_cast<const int64_t*>(pField)); break;
        case FieldKind::kDouble: sLine += Number(*reinterpret_cast<const double*>(pField)); break;
        case FieldKind::kWString: sLine += *reinterpret_cast<const std::string*>(pField); break;
        case FieldKind::kWChar: sLine += std::string(pField, strnlen(pField, f.nCapacity)); break;
        case FieldKind::kCountedBytes:
            sLine += std::string(pField, static_cast<size_t>(*reinterpret_cast<const int32_t*>(p + f.nLinkOffset)));
            break;
        default: sLine += "?"; break;
        }
    }
    return sLine;
}

template <class R>
std::string Lines(const ApiItems<R>& items)
{
    std::string s;
    for (const R& item : items)
        s += FieldsLine(R::Layout(), &item) + "\n";
    return s;
}

// The rows of the query by psql, '|' between columns, one a line.
std::string Psql(const CServerDatabase& database, const std::string& sSQL)
{
    std::string sOut;
    if (!RunProgram({PsqlProgram(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", CServerDatabase::Host(),
                     "-p", CServerDatabase::Port(), "-U", CServerDatabase::User(), "-d", database.Name(), "-c", sSQL},
                    "", sOut))
        return "<failed>";
    return sOut.empty() ? sOut : sOut + "\n";
}

// ---- the invoice header's fields, in record order, as psql reads them ----

// A buffer text of an n-byte field: at most n/3 - 1 characters (of the
// texts here, one UTF-16 unit each).
std::string Cut(const char* pszColumn, int nBytes)
{
    return "left(" + std::string(pszColumn) + ", " + std::to_string(nBytes / 3 - 1) + ")";
}

std::string InvoiceFieldsSQL()
{
    const std::vector<std::string> fields = {
        "invoice_num", "from_date", "to_date", "creation_date", "due_date", Cut("p_company_name", 153),
        Cut("p_addr1", 186), Cut("p_city", 93), Cut("p_prov_state", 18),
        "coalesce((SELECT left(country_name, 30) FROM countries c INNER JOIN var_data v ON v.country = "
        "c.country_code LIMIT 1), '')",
        Cut("p_postal_zip", 33), Cut("p_phone", 66), Cut("p_fax", 66), Cut("sp_email_addr", 153),
        Cut("coalesce(b_qvbox_snum, '')", 39), Cut("b_account_num", 33), Cut("c_company_name", 153), "s_group_id",
        "s_group_name", "s_rep_id", Cut("s_name", 93), "consolidation", "l_name", Cut("l_addr1", 93),
        Cut("l_addr2", 93), Cut("l_city", 93), Cut("l_prov_state", 18), Cut("l_postal_zip", 33),
        Cut("l_country", 93), Cut("l_phone", 66), Cut("l_fax", 66), Cut("l_email_addr", 153), Cut("bl_po_num", 63),
        "bl_billing_plan", Cut("bl_bank_name", 153), Cut("bl_bank_account", 63), "bl_exp_date",
        Cut("bl_bank_addr", 153), Cut("bl_contact", 93), "bp_tax1", "bp_tax2", Cut("bl_tax1_exemp", 93),
        Cut("bl_tax2_exemp", 93), "crt_online", "zek_size * 1048576", "trunc(crt_time)::bigint",
        "coalesce(error_dscrpt, '')", "left(currency, 255)", "currency_pos", "sc_scale_id", "sc_name",
        "sc_inv_method", "sc_cal_method", "zek_scale_id", "zek_sc_name", "zek_sc_inv_method", "zek_sc_cal_method",
        "c_account_id", "subtotal", "tax1_amount", "tax2_amount", "grand_total", "consolidation_date"};
    std::string s = "concat_ws('|'";
    for (const std::string& sField : fields)
        s += ", " + sField;
    return s + ")";
}

// The page psql finds above the marker.
std::string PsqlInvoicePage(const CServerDatabase& database, int64_t nMarker)
{
    return Psql(database, "SELECT " + InvoiceFieldsSQL() + " FROM head_inv WHERE invoice_num > " +
                              std::to_string(nMarker) + " ORDER BY invoice_num LIMIT 2000");
}

// The text columns of head_inv that the invoice header sends, and its
// number columns.
const std::vector<std::string>& InvoiceTextColumns()
{
    static const std::vector<std::string> s_Columns = {
        "p_company_name", "p_addr1", "p_city", "p_prov_state", "p_postal_zip", "p_phone", "p_fax", "sp_email_addr",
        "b_qvbox_snum", "b_account_num", "c_company_name", "s_group_name", "s_name", "l_name", "l_addr1", "l_addr2",
        "l_city", "l_prov_state", "l_postal_zip", "l_country", "l_phone", "l_fax", "l_email_addr", "bl_po_num",
        "bl_bank_name", "bl_bank_account", "bl_bank_addr", "bl_contact", "bl_tax1_exemp", "bl_tax2_exemp",
        "error_dscrpt", "sc_name", "zek_sc_name"};
    return s_Columns;
}
const std::vector<std::string>& InvoiceNumberColumns()
{
    static const std::vector<std::string> s_Columns = {
        "from_date", "to_date", "creation_date", "due_date", "s_group_id", "s_rep_id", "consolidation",
        "bl_billing_plan", "bl_exp_date", "bp_tax1", "bp_tax2", "crt_online", "currency_pos", "sc_scale_id",
        "sc_inv_method", "sc_cal_method", "zek_scale_id", "zek_sc_inv_method", "zek_sc_cal_method", "c_account_id",
        "subtotal", "tax1_amount", "tax2_amount", "grand_total", "consolidation_date"};
    return s_Columns;
}

// The handlers' own guard behind the gate's: any other operation is
// refused, nothing read or written.
TEST(BillingInvoiceHandlers, RefuseOtherOperationsAndDoNothing)
{
    for (const int nOperation : {1, 2, -1}) {
        TovInvoice_Request_Msg invoiceAsk;
        TovInvoice_Response_Msg invoices;
        EXPECT_EQ(BillingOnTovInvoice(nullptr, nullptr, &invoiceAsk, &invoices, nOperation), 0);
        TovInvCharges_Request_Msg linesAsk;
        TovInvCharges_Response_Msg lines;
        EXPECT_EQ(BillingOnTovInvCharges(nullptr, nullptr, &linesAsk, &lines, nOperation), 0);
        TovQvCredit_Request_Msg creditAsk;
        TovQvCredit_Response_Msg credits;
        EXPECT_EQ(BillingOnTovQvCredit(nullptr, nullptr, &creditAsk, &credits, nOperation), 0);
        for (const CApiError* pError : {&invoices.m_Error, &lines.m_Error, &credits.m_Error}) {
            EXPECT_TRUE(HasKey(*pError, "QVERR_INVALID_OPERATION")) << nOperation << ": " << pError->m_sText;
            EXPECT_EQ(pError->m_nType, 0x301);
        }
    }
    for (const int nOperation : {2, -1}) {
        TovSLAScale_Request_Msg request;
        request.m_Items.emplace_back().m_nQvboxId = 1;
        TovSLAScale_Response_Msg response;
        EXPECT_EQ(BillingOnTovSLAScale(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, 0x301);
    }
}

// ---- against the running server ----

class BillingInvoicesRun : public COperatorServerTest {
protected:
    // Starts the server (with more variables of its own) and logs the
    // billing client in.
    void StartAndLogIn(const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> all = {"QV_TEST_BILLING_PAUSE_MS=0"};
        all.insert(all.end(), environment.begin(), environment.end());
        StartServer(0, false, all);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(Query("DELETE FROM billing_server; INSERT INTO billing_server (ip, status, register_until) "
                        "VALUES ('127.0.0.1', 0, extract(epoch from now())::bigint + 3600)"),
                  "<failed>");
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return m_Billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline))
            << error.m_sText;
        const CApiError login = m_Billing.LoginCookie(2, "invoice-cookie");
        ASSERT_EQ(login.m_nNumber, 0) << login.m_sText;
    }
    void Run(const std::string& sSQL) { ASSERT_NE(Query(sSQL), "<failed>") << sSQL; }
    std::string Psql(const std::string& sSQL) { return billinginvoicespg::Psql(m_Install.Database(), sSQL); }

    // One invoice page above the marker.
    CApiError Page(int64_t nMarker, LinkInvoice_Response_Msg& answer, int nOperation = 0)
    {
        LinkInvoice_Request_Msg ask;
        ask.m_Header.m_nValue = nMarker;
        answer.m_nPageItems = kInvoicePageRows;
        return m_Billing.Console().Call(ask, answer, nOperation);
    }

    CBillingTestClient m_Billing{Messages()};
};

// Every column in the field of its name and cut to its buffer: one invoice
// whose texts are their column names and whose numbers differ, one whose
// texts all run past their limits (two-byte characters) with a 300-byte
// currency, and an account's invoice without a client number.  The
// provider's present country goes into every item; when var_data names no
// country, it is empty.
TEST_F(BillingInvoicesRun, EveryColumnArrivesInItsFieldCutToItsBuffer)
{
    StartAndLogIn();
    ASSERT_FALSE(HasFatalFailure());
    std::string sNames;
    std::string sLong;
    for (const std::string& sColumn : InvoiceTextColumns()) {
        sNames += (sNames.empty() ? "" : ", ") + sColumn + " = '" + sColumn + "'";
        sLong += (sLong.empty() ? "" : ", ") + sColumn + " = repeat('\u00e4', 200)";
    }
    std::string sNumbers;
    int nColumn = 0;
    for (const std::string& sColumn : InvoiceNumberColumns()) {
        ++nColumn;
        sNumbers += ", " + sColumn + " = " + std::to_string(nColumn * 1000 + nColumn) +
                    (sColumn.find("tax") != std::string::npos || sColumn == "crt_online" || sColumn == "subtotal" ||
                             sColumn == "grand_total"
                         ? ".25"
                         : "");
    }
    Run("INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany'), ('XX', repeat('n', 40)); "
        "INSERT INTO var_data (country) SELECT 'DE' WHERE NOT EXISTS (SELECT 1 FROM var_data); "
        "UPDATE var_data SET country = 'DE'; "
        "INSERT INTO head_inv (invoice_num) VALUES (11), (12), (13); "
        "UPDATE head_inv SET " + sNames + sNumbers + ", zek_size = 1.5, crt_time = 3600.75, currency = 'EUR' "
        "WHERE invoice_num = 11; "
        "UPDATE head_inv SET " + sLong + ", currency = repeat('C', 300), zek_size = 3 WHERE invoice_num = 12; "
        "UPDATE head_inv SET b_qvbox_snum = NULL, error_dscrpt = NULL, b_account_num = 'ACC-1' "
        "WHERE invoice_num = 13");

    LinkInvoice_Response_Msg page;
    CApiError error = Page(0, page);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(page.m_Items.size(), 3u);
    EXPECT_EQ(Lines(page.m_Items), PsqlInvoicePage(m_Install.Database(), 0));
    // A few fields spelt out, lest psql's reading and the client's agree on
    // a wrong one.
    const Invoice& named = page.m_Items[0];
    EXPECT_STREQ(named.m_s6, "p_addr1");
    EXPECT_STREQ(named.m_s8, "p_pro");
    EXPECT_STREQ(named.m_s9, "Germany");
    EXPECT_EQ(named.m_d44, 1572864.0);
    EXPECT_EQ(named.m_n45, 3600);
    EXPECT_EQ(named.m_n1, 1001);       // from_date, the first number column
    EXPECT_EQ(named.m_n21, 7007);      // consolidation
    EXPECT_EQ(named.m_n62, 25025);     // consolidation_date, the record's last field
    const Invoice& cut = page.m_Items[1];
    EXPECT_EQ(std::strlen(cut.m_s6), 61u * 2);  // 61 units of two bytes each
    EXPECT_EQ(cut.m_s18.size(), 400u);          // texts go whole
    EXPECT_EQ(cut.m_nCurrencyLength, 255);
    EXPECT_EQ(cut.m_d44, 3145728.0);
    EXPECT_STREQ(page.m_Items[2].m_s14, "");
    EXPECT_STREQ(page.m_Items[2].m_s15, "ACC-1");

    // A country code that countries lacks: an empty country name.
    Run("UPDATE var_data SET country = 'ZZ'");
    LinkInvoice_Response_Msg noCountry;
    error = Page(0, noCountry);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(noCountry.m_Items.size(), 3u);
    for (const Invoice& item : noCountry.m_Items)
        EXPECT_STREQ(item.m_s9, "");
    EXPECT_EQ(Lines(noCountry.m_Items), PsqlInvoicePage(m_Install.Database(), 0));
    // A country name past its buffer, cut.
    Run("UPDATE var_data SET country = 'XX'");
    LinkInvoice_Response_Msg longCountry;
    ASSERT_EQ(Page(12, longCountry).m_nNumber, 0);
    ASSERT_EQ(longCountry.m_Items.size(), 1u);
    EXPECT_EQ(std::string(longCountry.m_Items[0].m_s9), std::string(30, 'n'));
}

// 4,500 invoices: pages of 2,000, 2,000 and 500 when each asks above the
// greatest number of the page before, each equal to what psql finds with
// the same limit; a marker at or above the last gives an empty page.
TEST_F(BillingInvoicesRun, InvoicesArePagedAboveTheMarker)
{
    StartAndLogIn();
    ASSERT_FALSE(HasFatalFailure());
    Run("INSERT INTO head_inv (invoice_num, from_date, to_date, p_addr1, zek_size, grand_total, currency) "
        "SELECT g * 3, 1700000000 + g, 1700086400 + g, 'street ' || g, g % 5, g * 1.5, 'EUR' "
        "FROM generate_series(1, 4500) g");
    int64_t nMarker = 0;
    std::vector<size_t> sizes;
    for (int nPage = 0; nPage < 4; ++nPage) {
        LinkInvoice_Response_Msg page;
        const CApiError error = Page(nMarker, page);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        sizes.push_back(page.m_Items.size());
        EXPECT_EQ(Lines(page.m_Items), PsqlInvoicePage(m_Install.Database(), nMarker)) << "above " << nMarker;
        if (!page.m_Items.empty())
            nMarker = page.m_Items.back().m_n0;
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2000, 2000, 500, 0}));
    EXPECT_EQ(nMarker, 13500);
    LinkInvoice_Response_Msg above;
    ASSERT_EQ(Page(1000000, above).m_nNumber, 0);
    EXPECT_TRUE(above.m_Items.empty());
}

// Every line in rising aid, whatever the request carries, also those of
// invoices not fetched or not there at all; failed queries are the
// database's error with no items; the gate refuses another operation.
TEST_F(BillingInvoicesRun, EveryInvoiceLineArrivesAndFailuresAreTheDatabasesError)
{
    StartAndLogIn();
    ASSERT_FALSE(HasFatalFailure());
    Run("INSERT INTO head_inv (invoice_num) VALUES (1), (2); "
        "INSERT INTO addch_inv (aid, invoice_num, service_id, service_type, service_name, qty, price, price_unit, "
        "amount) VALUES (30, 2, 161, 1, 'SLA credit', -1, 12.5, 'x', -12.5), (10, 1, 1, 0, 'Storage', 1, 19.99, "
        "'', 19.99), (20, 1, 2, 0, 'Extra GB \u00e4', 3.5, 0.5, '', 1.75), (40, 999, 7, 2, '', 0, 0, '', 0)");
    const std::string sExpected = Psql("SELECT concat_ws('|', invoice_num, service_id, service_type, service_name, "
                                       "qty, price, amount) FROM addch_inv ORDER BY aid");
    ASSERT_NE(sExpected, "<failed>");
    for (const int64_t nSpare : {0LL, 1LL, -7LL, 999LL}) {
        LinkLines_Request_Msg ask;
        ask.m_Header.m_nValue = nSpare;
        LinkLines_Response_Msg lines;
        const CApiError error = m_Billing.Console().Call(ask, lines, 0);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_EQ(Lines(lines.m_Items), sExpected) << nSpare;
    }
    EXPECT_EQ(sExpected, "1|1|0|Storage|1|19.99|19.99\n1|2|0|Extra GB \u00e4|3.5|0.5|1.75\n"
                         "2|161|1|SLA credit|-1|12.5|-12.5\n999|7|2||0|0|0\n");

    // Operation 1 does not pass the gate.
    LinkInvoice_Response_Msg refused;
    EXPECT_TRUE(HasKey(Page(0, refused, 1), "QVERR_UNKNOWN_OPERATION"));
    EXPECT_TRUE(refused.m_Items.empty());

    // The database refuses: the country query (the invoices are not read),
    // the invoice query, the line query.
    struct Failure {
        const char* pszBreak;
        const char* pszMend;
        bool bInvoices;
    };
    const Failure failures[] = {
        {"ALTER TABLE countries RENAME TO countries_gone", "ALTER TABLE countries_gone RENAME TO countries", true},
        {"ALTER TABLE head_inv RENAME COLUMN l_fax TO l_fax_gone", "ALTER TABLE head_inv RENAME COLUMN l_fax_gone TO l_fax",
         true},
        {"ALTER TABLE addch_inv RENAME TO addch_inv_gone", "ALTER TABLE addch_inv_gone RENAME TO addch_inv", false},
    };
    for (const Failure& failure : failures) {
        Run(failure.pszBreak);
        CApiError error;
        size_t nItems = 0;
        if (failure.bInvoices) {
            LinkInvoice_Response_Msg page;
            error = Page(0, page);
            nItems = page.m_Items.size();
        } else {
            LinkLines_Request_Msg ask;
            LinkLines_Response_Msg lines;
            error = m_Billing.Console().Call(ask, lines, 0);
            nItems = lines.m_Items.size();
        }
        EXPECT_EQ(error.m_nType, 0x304) << failure.pszBreak << ": " << error.m_sText;
        EXPECT_NE(error.m_nNumber, 0) << failure.pszBreak;
        EXPECT_FALSE(error.m_sText.empty()) << failure.pszBreak;
        EXPECT_EQ(nItems, 0u) << failure.pszBreak;
        Run(failure.pszMend);
    }
    LinkInvoice_Response_Msg again;
    ASSERT_EQ(Page(0, again).m_nNumber, 0);
    EXPECT_EQ(again.m_Items.size(), 2u);
}

// The engine's clock for the run below.
int64_t g_tInvoiceRunNow = 0;
int64_t InvoiceRunNow() { return g_tInvoiceRunNow; }

// The monthly run on the server's database (this process's engine) with
// its n-th write of the invoice tables or of qvbox refused, for each n:
// the billing service reads no header and no line of the failed invoice;
// once no write is refused the run makes it, and the header and its lines
// are read back as psql finds them.
TEST_F(BillingInvoicesRun, AnInvoiceThatFailedAtAnyWriteIsNotReadBackUntilALaterRunMakesIt)
{
    StartAndLogIn({"TZ=Europe/Berlin"});
    ASSERT_FALSE(HasFatalFailure());
    CScopedTimeZone zone("Europe/Berlin");
    const std::string sLongAgo = std::to_string(LocalTime(2020, 1, 1));
    Run("UPDATE var_data SET company_name = 'Provider GmbH', currency = 'EUR', currency_pos = 1; "
        "INSERT INTO countries (country_code, country_name) VALUES ('DE', 'Germany'); "
        "INSERT INTO location_billing (id, tax1, tax2, bill_on) VALUES (2, 1, 1, 10); "
        "INSERT INTO location (id, name, country, location_billing_id) VALUES (10, 'Office', 'DE', 2); "
        "INSERT INTO sale_groups (group_id, company_name) VALUES (5, 'Resellers'); "
        "INSERT INTO sale_reps (rep_id, name, group_id) VALUES (6, 'Rep', 5); "
        "INSERT INTO business_parms (effective_date, tax1, tax2) VALUES (" + sLongAgo + ", 19, 0); "
        "INSERT INTO customer (account_id, account_num, company_name, location_id, billing_location_id, rep_id) "
        "VALUES (100, 'ACC1', 'Customer AG', 10, 10, 6); "
        "INSERT INTO billing_scale (scale_id, name, invoice_method, calculate_method) VALUES (1, 'Flat', 2, 0); "
        "INSERT INTO billing_options (scale_id, from_date, max_amount, base_price) VALUES (1, " + sLongAgo +
        ", 0, 19.99); "
        "INSERT INTO qvbox (box_id, qvbox_snum, account_num, location_id, billing_location_id, billing_scale, "
        "status, last_invoice, activation_date) VALUES (1, 'TENTH', 'ACC1', 10, 10, 1, 1, " +
        std::to_string(LocalTime(2026, 4, 10, 23, 59, 59)) + ", " + sLongAgo + ")");
    Run("CREATE TABLE write_fault (n integer NOT NULL, seen integer NOT NULL); "
        "INSERT INTO write_fault VALUES (0, 0); "
        "CREATE FUNCTION write_fault_check() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "UPDATE write_fault SET seen = seen + 1; "
        "IF (SELECT n = seen FROM write_fault) THEN RAISE EXCEPTION 'write fault'; END IF; "
        "RETURN NEW; END $$; "
        "CREATE TRIGGER head_fault BEFORE INSERT OR UPDATE ON head_inv FOR EACH ROW "
        "EXECUTE FUNCTION write_fault_check(); "
        "CREATE TRIGGER line_fault BEFORE INSERT OR UPDATE ON addch_inv FOR EACH ROW "
        "EXECUTE FUNCTION write_fault_check(); "
        "CREATE TRIGGER box_fault BEFORE UPDATE ON qvbox FOR EACH ROW EXECUTE FUNCTION write_fault_check()");
    CServerConnection connection;
    ASSERT_TRUE(connection.Connect(m_Install.Database())) << connection.Error();
    ASSERT_TRUE(connection.AddPooled(m_Install.Database(), 2)) << connection.Error();
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(pDatabase, nullptr);
    g_tInvoiceRunNow = LocalTime(2026, 5, 15, 12, 0, 0);

    auto readBack = [&](LinkInvoice_Response_Msg& invoices, LinkLines_Response_Msg& lines) {
        ASSERT_EQ(Page(0, invoices).m_nNumber, 0);
        LinkLines_Request_Msg ask;
        const CApiError error = m_Billing.Console().Call(ask, lines, 0);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    };
    int nFailures = 0;
    for (int n = 1; n <= 40; ++n) {
        Run("UPDATE write_fault SET n = " + std::to_string(n) + ", seen = 0");
        billing::CInvoiceGenerator generator(*pDatabase);
        generator.SetClock(&InvoiceRunNow);
        CApiError error;
        ASSERT_TRUE(generator.CreateMonthlyInvoices("host1", error, 1000, 250)) << error.m_sText;
        LinkInvoice_Response_Msg invoices;
        LinkLines_Response_Msg lines;
        readBack(invoices, lines);
        ASSERT_FALSE(HasFatalFailure());
        if (!invoices.m_Items.empty())
            break;
        ++nFailures;
        EXPECT_TRUE(lines.m_Items.empty()) << n;
    }
    // The header, each line, the totals and last_invoice each failed once.
    EXPECT_GE(nFailures, 4);
    Run("DROP TRIGGER head_fault ON head_inv; DROP TRIGGER line_fault ON addch_inv; DROP TRIGGER box_fault ON qvbox");
    LinkInvoice_Response_Msg invoices;
    LinkLines_Response_Msg lines;
    readBack(invoices, lines);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(invoices.m_Items.size(), 1u);
    EXPECT_STREQ(invoices.m_Items[0].m_s14, "TENTH");
    EXPECT_DOUBLE_EQ(invoices.m_Items[0].m_d61, 23.79);  // 19.99 and 19 % tax
    EXPECT_EQ(Lines(invoices.m_Items), PsqlInvoicePage(m_Install.Database(), 0));
    EXPECT_FALSE(lines.m_Items.empty());
    EXPECT_EQ(Lines(lines.m_Items), Psql("SELECT concat_ws('|', invoice_num, service_id, service_type, service_name, "
                                         "qty, price, amount) FROM addch_inv ORDER BY aid"));
}

// ---- SLA scales ----

Scale MakeScale(int64_t nClient, int64_t nScale, const std::string& sName, int32_t nUnavailable, double dPrice,
                int32_t nDisc = 0, double dDiscPrice = 0)
{
    Scale item;
    item.m_nClient = nClient;
    item.m_nScale = nScale;
    item.m_sName = sName;
    item.m_nUnavailableTime = nUnavailable;
    item.m_dUnavailablePrice = dPrice;
    item.m_nDiscTime = nDisc;
    item.m_dDiscPrice = dDiscPrice;
    item.m_sSpare = "ignored";
    item.m_nSpare = 99;
    return item;
}

class BillingScalesRun : public BillingInvoicesRun {
protected:
    // The server with the billing service logged in and clients 1 to 3 and
    // 7 to 9, those the cases give scales.
    void StartWithClients()
    {
        StartAndLogIn();
        ASSERT_FALSE(HasFatalFailure());
        Run("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'A1', 'C1'), (2, 'A1', 'C2'), "
            "(3, 'A1', 'C3'), (7, 'A1', 'C7'), (8, 'A1', 'C8'), (9, 'A1', 'C9')");
    }
    CApiError Push(int nOperation, const std::vector<Scale>& items)
    {
        LinkScale_Request_Msg request;
        request.m_Header.m_nValue = 5;
        for (const Scale& item : items)
            request.m_Items.push_back(item);
        LinkScale_Response_Msg response;
        return m_Billing.Console().Call(request, response, nOperation);
    }
    std::string Stored()
    {
        return Psql("SELECT concat_ws('|', qvbox_id, slascale_id, scale_name, unavailable_time, unavailable_price, "
                    "disctape_time, disctape_price) FROM qvbox_sla ORDER BY qvbox_id, ctid");
    }
};

// Operation 1 inserts a client's row, replaces its values in place (never
// a second row), removes it for a scale below 1 (a client without a row:
// nothing, no error) and refuses a scale for a client that does not exist
// with nothing written; operation 0 sets a scale's values on every client
// that has it, whatever client the item names, and a scale nobody has
// changes nothing.  Each request is checked against the table psql reads.
TEST_F(BillingScalesRun, ScalesAreInsertedReplacedInPlaceAndRemoved)
{
    StartWithClients();
    ASSERT_FALSE(HasFatalFailure());
    struct Step {
        const char* pszWhat;
        int nOperation;
        std::vector<Scale> items;
        const char* pszStored;
    };
    const Step steps[] = {
        {"a client without a row gets one", 1, {MakeScale(7, 3, "Gold", 60, 1.25, 24, 9.5)},
         "7|3|Gold|60|1.25|24|9.5\n"},
        {"two more clients, one on the same scale", 1,
         {MakeScale(8, 3, "Gold", 60, 1.25, 24, 9.5), MakeScale(9, 4, "Silver", 120, 0.5)},
         "7|3|Gold|60|1.25|24|9.5\n8|3|Gold|60|1.25|24|9.5\n9|4|Silver|120|0.5|0|0\n"},
        {"another scale for client 7 replaces its row", 1, {MakeScale(7, 4, "Silver", 120, 0.5)},
         "7|4|Silver|120|0.5|0|0\n8|3|Gold|60|1.25|24|9.5\n9|4|Silver|120|0.5|0|0\n"},
        {"scale 4 changes on both its clients, the item's client unused", 0,
         {MakeScale(8, 4, "Silver \u00e4", 90, 0.75, 12, 2)},
         "7|4|Silver \u00e4|90|0.75|12|2\n8|3|Gold|60|1.25|24|9.5\n9|4|Silver \u00e4|90|0.75|12|2\n"},
        {"a scale nobody has", 0, {MakeScale(7, 77, "None", 1, 1)},
         "7|4|Silver \u00e4|90|0.75|12|2\n8|3|Gold|60|1.25|24|9.5\n9|4|Silver \u00e4|90|0.75|12|2\n"},
        {"scale 0 removes client 8's row, -1 one for a client without a row", 1,
         {MakeScale(8, 0, "", 0, 0), MakeScale(55, -1, "", 0, 0)},
         "7|4|Silver \u00e4|90|0.75|12|2\n9|4|Silver \u00e4|90|0.75|12|2\n"},
        {"an empty list", 1, {}, "7|4|Silver \u00e4|90|0.75|12|2\n9|4|Silver \u00e4|90|0.75|12|2\n"},
    };
    for (const Step& step : steps) {
        const CApiError error = Push(step.nOperation, step.items);
        EXPECT_EQ(error.m_nNumber, 0) << step.pszWhat << ": " << error.m_sText;
        EXPECT_EQ(Stored(), step.pszStored) << step.pszWhat;
    }
    EXPECT_TRUE(HasKey(Push(2, {MakeScale(7, 1, "x", 1, 1)}), "QVERR_UNKNOWN_OPERATION"));
    EXPECT_EQ(Stored(), "7|4|Silver \u00e4|90|0.75|12|2\n9|4|Silver \u00e4|90|0.75|12|2\n");

    // A scale for a client that does not exist would be a row nobody owns:
    // the request is refused before any item is written, wherever the
    // client stands in the list.
    const std::vector<Scale> unknown[] = {
        {MakeScale(55, 3, "Gold", 60, 1.25)},
        {MakeScale(8, 3, "Gold", 60, 1.25), MakeScale(7, 0, "", 0, 0), MakeScale(56, 4, "Silver", 1, 1)},
    };
    for (const std::vector<Scale>& items : unknown) {
        const CApiError refused = Push(1, items);
        EXPECT_TRUE(HasKey(refused, "QVERR_BILLING_SLA_CLIENT_UNKNOWN")) << refused.m_sText;
        EXPECT_EQ(refused.m_nType, 0x301);
        EXPECT_EQ(Stored(), "7|4|Silver \u00e4|90|0.75|12|2\n9|4|Silver \u00e4|90|0.75|12|2\n");
    }
}

// A trigger that fails the second write of a request: the first item stays
// applied, the third is not tried, and the answer is the database's error
// (the trigger's text); for both operations.
TEST_F(BillingScalesRun, AFailingItemEndsTheRequestAndEarlierItemsStay)
{
    StartWithClients();
    ASSERT_FALSE(HasFatalFailure());
    // A sequence counts the writes: its numbers outlive the refused statement.
    Run("CREATE SEQUENCE write_count; "
        "CREATE FUNCTION fail_second_write() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF nextval('write_count') = 2 THEN RAISE EXCEPTION 'second write refused'; END IF; "
        "RETURN NULL; END $$; "
        "CREATE TRIGGER fail_second BEFORE INSERT OR UPDATE OR DELETE ON qvbox_sla "
        "FOR EACH STATEMENT EXECUTE FUNCTION fail_second_write()");
    CApiError error = Push(1, {MakeScale(1, 3, "A", 1, 1), MakeScale(2, 3, "A", 1, 1), MakeScale(3, 3, "A", 1, 1)});
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("second write refused"), std::string::npos) << error.m_sText;
    EXPECT_EQ(Stored(), "1|3|A|1|1|0|0\n");
    // Two writes tried: the third item was not.
    EXPECT_EQ(QueryText("SELECT last_value FROM write_count"), "2");

    Run("INSERT INTO qvbox_sla (qvbox_id, slascale_id, scale_name) VALUES (2, 4, 'B'), (3, 5, 'C'); "
        "ALTER SEQUENCE write_count RESTART WITH 1");
    error = Push(0, {MakeScale(0, 3, "A2", 2, 2), MakeScale(0, 4, "B2", 2, 2), MakeScale(0, 5, "C2", 2, 2)});
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_EQ(Stored(), "1|3|A2|2|2|0|0\n2|4|B|0|0|0|0\n3|5|C|0|0|0|0\n");
    EXPECT_EQ(QueryText("SELECT last_value FROM write_count"), "2");
}

// ---- monthly credits ----

// The credit rows with their months' figures in the server's local time
// (Europe/Berlin): 30 and 31 days without a change of daylight saving,
// the months of the spring and autumn changes; error sums over every
// client; the server's own outages ("System", the running monitor's rows)
// in whole minutes, not those of clients, with reboot 1 or minutes 0, nor
// one that starts at the month's last second; capacity_left below 0 when
// used exceeds the capacity.
TEST_F(BillingInvoicesRun, CreditRowsCarryTheirMonthsServiceLevelFigures)
{
    StartAndLogIn({"TZ=Europe/Berlin"});
    ASSERT_FALSE(HasFatalFailure());
    LinkCredit_Request_Msg ask;
    LinkCredit_Response_Msg empty;
    CApiError error = m_Billing.Console().Call(ask, empty, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_TRUE(empty.m_Items.empty());

    // Times of Berlin's wall clock, by PostgreSQL.
    auto at = [](const char* pszLocal) {
        return "extract(epoch from timestamptz '" + std::string(pszLocal) + " Europe/Berlin')::bigint";
    };
    Run("DELETE FROM slahistory; "
        "INSERT INTO qv_credit (credit_id, from_date, creation_date, capacity, used, missing, currency, "
        "currency_pos, computer_name) VALUES "
        "(1, " + at("2025-06-01 00:00:00") + ", 1751328000, 1000, 250.5, 2, 'EUR', 1, 'node'), "
        "(2, " + at("2025-07-15 12:00:00") + ", 1753000000, 100, 150, 0, '\u20ac', 0, 'node'), "
        "(3, " + at("2025-03-31 23:59:59") + ", 0, 0, 0, 0, '', 0, ''), "
        "(4, " + at("2025-10-02 00:00:00") + ", 0, 5, 5, 1, 'USD', 2, '')");
    Run("INSERT INTO slahistory (from_date, to_date, client, qvi_errors, ssp_errors, minutes, reboot) VALUES "
        // June: the month's first second; 90 seconds count one minute.
        "(" + at("2025-06-01 00:00:00") + ", " + at("2025-06-01 00:01:30") + ", 'System', 1, 10, 2, 0), "
        "(" + at("2025-06-10 08:00:00") + ", " + at("2025-06-10 08:10:00") + ", 'System', 0, 0, 10, 0), "
        // not counted as outage: a reboot, a run (minutes 0), a client's
        "(" + at("2025-06-11 08:00:00") + ", " + at("2025-06-11 09:00:00") + ", 'System', 0, 0, 60, 1), "
        "(" + at("2025-06-12 08:00:00") + ", " + at("2025-06-12 09:00:00") + ", 'System', 0, 0, 0, 0), "
        "(" + at("2025-06-13 08:00:00") + ", " + at("2025-06-13 09:00:00") + ", 'Q0001', 4, 40, 60, 0), "
        // the month's last second, and the next month's first: neither
        "(" + at("2025-06-30 23:59:59") + ", " + at("2025-07-01 00:59:59") + ", 'System', 100, 1000, 60, 0), "
        "(" + at("2025-07-01 00:00:00") + ", " + at("2025-07-01 00:05:00") + ", 'System', 0, 0, 5, 0)");

    LinkCredit_Response_Msg credits;
    error = m_Billing.Console().Call(ask, credits, 0);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    // Database order: psql's reading of the same query.
    const std::string sRows = Psql("SELECT concat_ws('|', from_date, creation_date, capacity, capacity - used, "
                                   "missing, currency, currency_pos) FROM qv_credit");
    std::string sSent;
    for (const Credit& item : credits.m_Items) {
        EXPECT_EQ(item.m_sReserved1, "");
        EXPECT_EQ(item.m_sReserved2, "");
        EXPECT_EQ(item.m_dReserved, 0);
        sSent += std::to_string(item.m_nFrom) + "|" + std::to_string(item.m_nCreated) + "|" +
                 Number(item.m_dCapacity) + "|" + Number(item.m_dLeft) + "|" + std::to_string(item.m_nMissing) +
                 "|" + item.m_sCurrency + "|" + std::to_string(item.m_nCurrencyPos) + "\n";
    }
    EXPECT_EQ(sSent, sRows);
    ASSERT_EQ(credits.m_Items.size(), 4u);
    struct Month {
        const char* pszWhat;
        int64_t nQvi, nSsp, nDown, nUp;
    };
    const Month months[] = {
        // 30 days, 43,200 minutes; outages 1 + 10 minutes
        {"June", 5, 50, 11, 43200 - 11},
        // 31 days; the outage at its first second, 5 minutes
        {"July", 0, 0, 5, 44640 - 5},
        // 31 days less the hour of the spring change
        {"March", 0, 0, 0, 44640 - 60},
        // 31 days and the hour of the autumn change
        {"October", 0, 0, 0, 44640 + 60},
    };
    for (size_t i = 0; i < 4; ++i) {
        const Credit& item = credits.m_Items[i];
        const Month& month = months[i];
        EXPECT_EQ(item.m_nQvi, month.nQvi) << month.pszWhat;
        EXPECT_EQ(item.m_nSsp, month.nSsp) << month.pszWhat;
        EXPECT_EQ(item.m_nDown, month.nDown) << month.pszWhat;
        EXPECT_EQ(item.m_nUp, month.nUp) << month.pszWhat;
    }
    EXPECT_EQ(credits.m_Items[1].m_dLeft, -50.0);

    // The credit query refused: the database's error, no items.
    Run("ALTER TABLE qv_credit RENAME COLUMN used TO used_gone");
    LinkCredit_Response_Msg refused;
    error = m_Billing.Console().Call(ask, refused, 0);
    EXPECT_EQ(error.m_nType, 0x304) << error.m_sText;
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(refused.m_Items.empty());
    Run("ALTER TABLE qv_credit RENAME COLUMN used_gone TO used");
    // A month query refused: the figures stay 0, no error.
    Run("ALTER TABLE slahistory RENAME COLUMN qvi_errors TO qvi_gone");
    LinkCredit_Response_Msg partial;
    error = m_Billing.Console().Call(ask, partial, 0);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_EQ(partial.m_Items.size(), 4u);
    EXPECT_EQ(partial.m_Items[0].m_nQvi, 0);
    EXPECT_EQ(partial.m_Items[0].m_nSsp, 0);
    EXPECT_EQ(partial.m_Items[0].m_nDown, 11);
    EXPECT_EQ(partial.m_Items[0].m_nUp, 43200 - 11);
}

}  // namespace billinginvoicespg

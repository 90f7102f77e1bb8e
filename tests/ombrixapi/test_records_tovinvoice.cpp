// The billing invoice and service-level records through the record checks,
// and the bytes of an invoice header against a hand encoding of its wire
// format: every buffer text past its limit, texts whole, the currency as
// bytes, 64-bit numbers as their low 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/tovinvoicerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteMessage;
using recordcheck::WriteRecord;

namespace tovinvoicerecordstest {
namespace {

const recordcheck::RecordType kTovInvoiceRecords[] = {
    QV_RECORD_TYPE(TovInvoiceReq),     QV_RECORD_TYPE(TovInvoiceResp),     QV_RECORD_TYPE(TovInvoiceList),
    QV_RECORD_TYPE(TovInvChargesReq),  QV_RECORD_TYPE(TovInvChargesResp),  QV_RECORD_TYPE(TovInvChargesList),
    QV_RECORD_TYPE(TovSLAScaleReq),    QV_RECORD_TYPE(TovSLAScaleResp),    QV_RECORD_TYPE(TovSLAScaleList),
    QV_RECORD_TYPE(TovQvCreditReq),    QV_RECORD_TYPE(TovQvCreditResp),    QV_RECORD_TYPE(TovQvCreditList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kTovInvoiceRows[] = {
    QV_MESSAGE_ROW(TovInvoice, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovInvCharges, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovSLAScale, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(TovQvCredit, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& TovInvoiceMessages() {
    static const CApiMessageTable s_Table({kTovInvoiceRows});
    return s_Table;
}

// ---- a hand encoding of the wire format ----

class CWire {
public:
    void Int(int64_t n)
    {
        const auto u = static_cast<uint32_t>(n);
        for (int nShift = 24; nShift >= 0; nShift -= 8)
            m_Bytes.push_back(static_cast<unsigned char>(u >> nShift));
    }
    void Double(double d)
    {
        uint64_t u = 0;
        std::memcpy(&u, &d, sizeof u);
        Int(static_cast<int64_t>(u >> 32));
        Int(static_cast<int64_t>(u & 0xffffffffu));
    }
    // A buffer text: the unit count, at most nBytes/3 - 1 units.
    void Buffer(const std::u16string& s, int nBytes) { Units(s.substr(0, nBytes / 3 - 1), false); }
    // A text: the byte count of its UTF-16.
    void Text(const std::u16string& s) { Units(s, true); }
    void Bytes(const std::string& s)
    {
        Int(static_cast<int64_t>(s.size()));
        m_Bytes.insert(m_Bytes.end(), s.begin(), s.end());
        Pad();
    }
    const ::Bytes& Result() const { return m_Bytes; }

private:
    void Units(const std::u16string& s, bool bCountBytes)
    {
        Int(static_cast<int64_t>(bCountBytes ? 2 * s.size() : s.size()));
        for (const char16_t c : s) {
            m_Bytes.push_back(static_cast<unsigned char>(c >> 8));
            m_Bytes.push_back(static_cast<unsigned char>(c & 0xff));
        }
        Pad();
    }
    void Pad()
    {
        while (m_Bytes.size() % 4 != 0)
            m_Bytes.push_back(0);
    }
    ::Bytes m_Bytes;
};

// A UTF-8 text of U+00E4 (two bytes each) to the buffer less its NUL.
template <size_t N>
void FillTwoByte(char (&field)[N])
{
    for (size_t i = 0; i + 2 < N; i += 2)
        std::memcpy(field + i, "\xc3\xa4", 2);
}

// Every buffer text past its limit, a text of 200 characters, and the
// currency's 255 bytes: the bytes as the format gives them, field by field.
}  // namespace

QV_RECORD_CODEC_TESTS(TovInvoice, kTovInvoiceRecords);
QV_MESSAGE_CODEC_TESTS(TovInvoice, recordcheck::MessageCases(TovInvoiceMessages()));

TEST(TovInvoiceRecords, AnInvoiceHeaderTravelsFieldByFieldCutToItsLimits)
{
    TovInvoice_Response_Msg message;
    TovInvoiceList& item = message.m_Items.emplace_back();
    const std::u16string sLong(200, u'\u00e4');
    const std::string sLongUtf8 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "\xc3\xa4";
        return s;
    }();
    item.m_nInvoiceNum = 4000000000LL;  // travels as its low 32 bits
    item.m_nFromDate = 1;
    item.m_nToDate = 2;
    item.m_nCreationDate = 3;
    item.m_nDueDate = -4;
    FillTwoByte(item.m_szPCompanyName);
    FillTwoByte(item.m_szPAddr1);
    FillTwoByte(item.m_szPCity);
    FillTwoByte(item.m_szPProvState);
    FillTwoByte(item.m_szCountryName);
    FillTwoByte(item.m_szPPostalZip);
    FillTwoByte(item.m_szPPhone);
    FillTwoByte(item.m_szPFax);
    FillTwoByte(item.m_szSpEmailAddr);
    FillTwoByte(item.m_szBQvboxSnum);
    FillTwoByte(item.m_szBAccountNum);
    FillTwoByte(item.m_szCCompanyName);
    item.m_nSGroupId = 17;
    item.m_sSGroupName = sLongUtf8;
    item.m_nSRepId = 19;
    FillTwoByte(item.m_szSName);
    item.m_nConsolidation = 1;
    item.m_sLName = sLongUtf8;
    FillTwoByte(item.m_szLAddr1);
    FillTwoByte(item.m_szLAddr2);
    FillTwoByte(item.m_szLCity);
    FillTwoByte(item.m_szLProvState);
    FillTwoByte(item.m_szLPostalZip);
    FillTwoByte(item.m_szLCountry);
    FillTwoByte(item.m_szLPhone);
    FillTwoByte(item.m_szLFax);
    FillTwoByte(item.m_szLEmailAddr);
    FillTwoByte(item.m_szBlPoNum);
    item.m_nBlBillingPlan = 33;
    FillTwoByte(item.m_szBlBankName);
    FillTwoByte(item.m_szBlBankAccount);
    item.m_nBlExpDate = 36;
    FillTwoByte(item.m_szBlBankAddr);
    FillTwoByte(item.m_szBlContact);
    item.m_dBpTax1 = 0.07;
    item.m_dBpTax2 = 0.095;
    FillTwoByte(item.m_szBlTax1Exemp);
    FillTwoByte(item.m_szBlTax2Exemp);
    item.m_dCrtOnline = 123456789.0;
    item.m_dZekSize = 1572864.0;
    item.m_nCrtTime = 45;
    item.m_sErrorDscrpt = sLongUtf8;
    std::memset(item.m_Currency, 'C', 255);
    item.m_nCurrencyPos = 48;
    item.m_nScScaleId = 49;
    item.m_sScName = "scale";
    item.m_nScInvMethod = 51;
    item.m_nScCalMethod = 52;
    item.m_nZekScaleId = 53;
    item.m_sZekScName = "";
    item.m_nZekScInvMethod = 55;
    item.m_nZekScCalMethod = 56;
    item.m_nCAccountId = 57;
    item.m_dSubtotal = 100.5;
    item.m_dTax1Amount = 7.035;
    item.m_dTax2Amount = 9.5475;
    item.m_dGrandTotal = 117.0825;
    item.m_nConsolidationDate = 62;

    CWire w;
    w.Int(1);  // the item count; no header record
    w.Int(4000000000LL);
    w.Int(1);
    w.Int(2);
    w.Int(3);
    w.Int(-4);
    for (const int nBytes : {153, 186, 93, 18, 93, 33, 66, 66, 153, 39, 33, 153})
        w.Buffer(sLong, nBytes);
    w.Int(17);
    w.Text(sLong);
    w.Int(19);
    w.Buffer(sLong, 93);
    w.Int(1);
    w.Text(sLong);
    for (const int nBytes : {93, 93, 93, 18, 33, 93, 66, 66, 153, 63})
        w.Buffer(sLong, nBytes);
    w.Int(33);
    w.Buffer(sLong, 153);
    w.Buffer(sLong, 63);
    w.Int(36);
    w.Buffer(sLong, 153);
    w.Buffer(sLong, 93);
    w.Double(0.07);
    w.Double(0.095);
    w.Buffer(sLong, 93);
    w.Buffer(sLong, 93);
    w.Double(123456789.0);
    w.Double(1572864.0);
    w.Int(45);
    w.Text(sLong);
    w.Bytes(std::string(255, 'C'));
    w.Int(48);
    w.Int(49);
    w.Text(u"scale");
    w.Int(51);
    w.Int(52);
    w.Int(53);
    w.Text(u"");
    w.Int(55);
    w.Int(56);
    w.Int(57);
    w.Double(100.5);
    w.Double(7.035);
    w.Double(9.5475);
    w.Double(117.0825);
    w.Int(62);
    EXPECT_EQ(ToHex(WriteBody(message, 2)), ToHex(w.Result()));

    // The fixed part: 18 numbers of 64 bits, 2 of 32, 8 doubles and the
    // currency's count, then the counts of the 29 buffers and 5 texts.
    EXPECT_EQ(apirecord::GetSize(TovInvoiceList()), 148 + 29 * 4 + 5 * 4);

    // The request: the marker alone, 4 bytes, as its low 32 bits.
    TovInvoice_Request_Msg request;
    EXPECT_EQ(request.m_Header.m_nLastInvoiceNum, 0);
    EXPECT_TRUE(request.m_Items.empty());
    request.m_Header.m_nLastInvoiceNum = 0x1'0000'0005LL;
    EXPECT_EQ(ToHex(WriteMessage(request, 1)), "00000005");
    TovInvoice_Request_Msg readBack;
    readBack.m_Header.m_nLastInvoiceNum = 77;
    ASSERT_TRUE(ReadBody(FromHex("fffffffe"), readBack, 1).bExact);
    EXPECT_EQ(readBack.m_Header.m_nLastInvoiceNum, -2);
    std::unique_ptr<Abstract_Api_Structure> clone(request.Clone());
    auto* pClone = dynamic_cast<TovInvoice_Request_Msg*>(clone.get());
    ASSERT_NE(pClone, nullptr);
    EXPECT_EQ(pClone->m_Header.m_nLastInvoiceNum, 0x1'0000'0005LL);
    EXPECT_EQ(pClone->m_nMessageId, 4840);
    EXPECT_EQ(pClone->m_nVersion, 4);
}


// A currency of 300 bytes from a peer: the first 255 kept, the rest
// skipped, the buffer ended; what follows is read in step.
TEST(TovInvoiceRecords, ACurrencyPastItsBufferIsCutOnReading) {
    TovInvoiceList sent;
    sent.m_nCurrencyPos = 7;
    Bytes wire = WriteRecord(sent);
    // The currency's count sits behind the fields before it: find it as the
    // record of an empty currency written with a marker around it.
    TovInvoiceList marked;
    std::memset(marked.m_Currency, 'M', 4);
    const Bytes withMarker = WriteRecord(marked);
    ASSERT_EQ(withMarker.size(), wire.size() + 4);
    size_t nAt = 0;
    while (nAt < wire.size() && wire[nAt] == withMarker[nAt])
        ++nAt;
    nAt -= nAt % 4;  // the count's first byte
    Bytes longWire(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(nAt));
    for (const unsigned char c : FromHex("0000012c"))
        longWire.push_back(c);
    for (int i = 0; i < 300; ++i)
        longWire.push_back('C');
    longWire.insert(longWire.end(), wire.begin() + static_cast<std::ptrdiff_t>(nAt + 4), wire.end());
    TovInvoiceList back;
    ASSERT_TRUE(ReadRecord(back, longWire));
    EXPECT_EQ(std::strlen(back.m_Currency), 255u);
    EXPECT_EQ(back.m_nCurrencyPos, 7);
}

}  // namespace tovinvoicerecordstest

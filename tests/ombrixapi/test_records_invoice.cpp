// The stored invoice records through the record checks
// (common/recordcheck.h), the wire form of a charge row, and the texts that
// arrive cut to their fields' capacities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/recordcheck.h"
#include "ombrixapi/records/invoicerecords.h"

using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kInvoiceRecords[] = {
    QV_RECORD_TYPE(ReportInvoiceReq),
    QV_RECORD_TYPE(ReportInvoiceResp),
    QV_RECORD_TYPE(ReportInvoiceList),
};

}  // namespace

QV_RECORD_CODEC_TESTS(Invoice, kInvoiceRecords);

TEST(InvoiceRecords, ChargeRowBytes) {
    // Quantity, service name, price and amount: three XDR doubles around
    // the name's four units.
    ReportInvoiceList charge;
    charge.m_dQuantity = 2;
    strcpy(charge.m_szServiceName, "Disk");
    charge.m_dPrice = 1.5;
    charge.m_dAmount = 3;
    const Bytes b = WriteRecord(charge);
    EXPECT_EQ(b, FromHex("4000000000000000"
                         "00000004 0044 0069 0073 006b"
                         "3ff8000000000000"
                         "4008000000000000"));
    EXPECT_EQ(apirecord::GetSize(charge), 36);
}

TEST(InvoiceRecords, LongTextsArriveCutToTheirCapacities) {
    // Characters that fit a char[n] field: n / 3 - 1.
    ReportInvoiceReq request;
    memset(request.m_szBoxSnum, '7', sizeof request.m_szBoxSnum - 1);  // char[39]: 12
    ReportInvoiceReq requestBack;
    ASSERT_TRUE(ReadRecord(requestBack, WriteRecord(request)));
    EXPECT_EQ(std::string(requestBack.m_szBoxSnum), std::string(12, '7'));

    ReportInvoiceResp invoice;
    memset(invoice.m_szCurrency, 'c', 300);          // char[768]: 255
    strcpy(invoice.m_szBillingProvince, "ABCD");     // char[9]: 2
    strcpy(invoice.m_szLocationProvince, "ABCDEFG"); // char[18]: 5
    invoice.m_nEvaluation = 9;                        // the last field still arrives
    ReportInvoiceResp invoiceBack;
    ASSERT_TRUE(ReadRecord(invoiceBack, WriteRecord(invoice)));
    EXPECT_EQ(std::string(invoiceBack.m_szCurrency), std::string(255, 'c'));
    EXPECT_STREQ(invoiceBack.m_szBillingProvince, "AB");
    EXPECT_STREQ(invoiceBack.m_szLocationProvince, "ABCDE");
    EXPECT_EQ(invoiceBack.m_nEvaluation, 9);

    ReportInvoiceList charge;
    memset(charge.m_szServiceName, 's', 150);  // char[303]: 100
    charge.m_dAmount = 4.25;
    ReportInvoiceList chargeBack;
    ASSERT_TRUE(ReadRecord(chargeBack, WriteRecord(charge)));
    EXPECT_EQ(std::string(chargeBack.m_szServiceName), std::string(100, 's'));
    EXPECT_EQ(chargeBack.m_dAmount, 4.25);
}

// Layouts of the billing invoice and service-level records and their
// message classes.
#include "ombrixapi/records/tovinvoicerecords.h"

QV_RECORD_FIELDS(TovInvoiceReq, QV_INT32(m_nLastInvoiceNum));
QV_RECORD_FIELDS(TovInvoiceResp);
QV_RECORD_FIELDS(TovInvoiceList, QV_INT32(m_nInvoiceNum), QV_INT32(m_nFromDate), QV_INT32(m_nToDate),
                 QV_INT32(m_nCreationDate), QV_INT32(m_nDueDate), QV_WCHAR(m_szPCompanyName), QV_WCHAR(m_szPAddr1),
                 QV_WCHAR(m_szPCity), QV_WCHAR(m_szPProvState), QV_WCHAR(m_szCountryName),
                 QV_WCHAR(m_szPPostalZip), QV_WCHAR(m_szPPhone), QV_WCHAR(m_szPFax), QV_WCHAR(m_szSpEmailAddr),
                 QV_WCHAR(m_szBQvboxSnum), QV_WCHAR(m_szBAccountNum), QV_WCHAR(m_szCCompanyName),
                 QV_INT32(m_nSGroupId), QV_WSTRING(m_sSGroupName), QV_INT32(m_nSRepId), QV_WCHAR(m_szSName),
                 QV_INT32(m_nConsolidation), QV_WSTRING(m_sLName), QV_WCHAR(m_szLAddr1), QV_WCHAR(m_szLAddr2),
                 QV_WCHAR(m_szLCity), QV_WCHAR(m_szLProvState), QV_WCHAR(m_szLPostalZip), QV_WCHAR(m_szLCountry),
                 QV_WCHAR(m_szLPhone), QV_WCHAR(m_szLFax), QV_WCHAR(m_szLEmailAddr), QV_WCHAR(m_szBlPoNum),
                 QV_INT32(m_nBlBillingPlan), QV_WCHAR(m_szBlBankName), QV_WCHAR(m_szBlBankAccount),
                 QV_INT32(m_nBlExpDate), QV_WCHAR(m_szBlBankAddr), QV_WCHAR(m_szBlContact), QV_DOUBLE(m_dBpTax1),
                 QV_DOUBLE(m_dBpTax2), QV_WCHAR(m_szBlTax1Exemp), QV_WCHAR(m_szBlTax2Exemp),
                 QV_DOUBLE(m_dCrtOnline), QV_DOUBLE(m_dZekSize), QV_INT32(m_nCrtTime), QV_WSTRING(m_sErrorDscrpt),
                 QV_TEXT_BYTES(m_Currency), QV_INT32(m_nCurrencyPos), QV_INT32(m_nScScaleId),
                 QV_WSTRING(m_sScName), QV_INT32(m_nScInvMethod), QV_INT32(m_nScCalMethod),
                 QV_INT32(m_nZekScaleId), QV_WSTRING(m_sZekScName), QV_INT32(m_nZekScInvMethod),
                 QV_INT32(m_nZekScCalMethod), QV_INT32(m_nCAccountId), QV_DOUBLE(m_dSubtotal),
                 QV_DOUBLE(m_dTax1Amount), QV_DOUBLE(m_dTax2Amount), QV_DOUBLE(m_dGrandTotal),
                 QV_INT32(m_nConsolidationDate));
QV_RECORD_FIELDS(TovInvChargesReq, QV_INT32(m_nSpareValue));
QV_RECORD_FIELDS(TovInvChargesResp);
QV_RECORD_FIELDS(TovInvChargesList, QV_INT32(m_nInvoiceNum), QV_INT32(m_nServiceId), QV_INT32(m_nServiceType),
                 QV_WSTRING(m_sServiceName), QV_DOUBLE(m_dQty), QV_DOUBLE(m_dPrice), QV_DOUBLE(m_dAmount));
QV_RECORD_FIELDS(TovSLAScaleReq, QV_INT32(m_nSpareValue));
QV_RECORD_FIELDS(TovSLAScaleResp);
QV_RECORD_FIELDS(TovSLAScaleList, QV_INT32(m_nQvboxId), QV_INT32(m_nSlascaleId), QV_WSTRING(m_sScaleName),
                 QV_INT32(m_nUnavailableTime), QV_DOUBLE(m_dUnavailablePrice), QV_INT32(m_nDisctapeTime),
                 QV_DOUBLE(m_dDisctapePrice), QV_WSTRING(m_sSpareText), QV_INT32(m_nSpareValue));
QV_RECORD_FIELDS(TovQvCreditReq);
QV_RECORD_FIELDS(TovQvCreditResp);
QV_RECORD_FIELDS(TovQvCreditList, QV_INT32(m_nFromDate), QV_INT32(m_nCreationDate), QV_WSTRING(m_sReservedText1),
                 QV_DOUBLE(m_dCapacity), QV_DOUBLE(m_dCapacityLeft), QV_INT32(m_nMissing),
                 QV_DOUBLE(m_dReservedDouble), QV_WSTRING(m_sReservedText2), QV_INT32(m_nSspErrors),
                 QV_INT32(m_nQviErrors), QV_INT32(m_nSystemDownMinutes), QV_INT32(m_nSystemUpMinutes),
                 QV_WSTRING(m_sCurrency), QV_INT32(m_nCurrencyPos));

// The invoice messages: the base with id and version, a cleared header and
// an empty list, and both directions' progress reset through the message's
// own ResetWrite and ResetRead.  Clone makes them through Create, so a
// clone starts the same way before the values are copied.
#define TOV_INVOICE_MESSAGE(Name)                                                                               \
    Name::Name()                                                                                                \
        : Api_RecordMessage(MESSAGE_ID, MESSAGE_VERSION, HeaderType::Layout(), ListType::Layout(), &Name::Create) \
    {                                                                                                           \
        m_Items.clear();                                                                                        \
        m_Header = HeaderType();                                                                                \
        ResetWrite();                                                                                           \
        ResetRead();                                                                                            \
    }                                                                                                           \
    Name::~Name() = default;                                                                                    \
    Abstract_Api_Structure* Name::Create() { return new Name(); }                                               \
    const void* Name::HeaderData() const { return &m_Header; }                                                  \
    void* Name::MutableHeaderData() { return &m_Header; }                                                       \
    const ApiRecordList& Name::ItemList() const { return m_Items; }                                             \
    ApiRecordList& Name::ItemList() { return m_Items; }                                                         \
    static_assert(true, "")

TOV_INVOICE_MESSAGE(TovInvoice_Request_Msg);
TOV_INVOICE_MESSAGE(TovInvoice_Response_Msg);
#undef TOV_INVOICE_MESSAGE

QV_DEFINE_MESSAGE(TovInvCharges_Request_Msg);
QV_DEFINE_MESSAGE(TovInvCharges_Response_Msg);
QV_DEFINE_MESSAGE(TovSLAScale_Request_Msg);
QV_DEFINE_MESSAGE(TovSLAScale_Response_Msg);
QV_DEFINE_MESSAGE(TovQvCredit_Request_Msg);
QV_DEFINE_MESSAGE(TovQvCredit_Response_Msg);

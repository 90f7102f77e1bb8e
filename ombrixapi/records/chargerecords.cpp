// Layouts of the business parameter, charge and currency records.
#include "ombrixapi/records/chargerecords.h"

QV_RECORD_FIELDS(BusinessParmReq);
QV_RECORD_FIELDS(BusinessParmResp);
QV_RECORD_FIELDS(BusinessParmList, QV_INT32(m_nEffectiveDate), QV_DOUBLE(m_dGroupCommission),
                 QV_DOUBLE(m_dBrokerCommission), QV_DOUBLE(m_dTax1), QV_DOUBLE(m_dTax2), QV_INT32(m_nParmId));

QV_RECORD_FIELDS(ChargeDetailsReq, QV_INT32(m_nFromDate), QV_INT32(m_nToDate), QV_INT32(m_nItemNum),
                 QV_WCHAR(m_szBoxSerial));
QV_RECORD_FIELDS(ChargeDetailsResp);
QV_RECORD_FIELDS(ChargeDetailsList, QV_DOUBLE(m_dAmount), QV_INT32(m_nEffectiveDate), QV_WCHAR(m_szRemark),
                 QV_INT32(m_nItemNum), QV_INT32(m_nQuantity), QV_INT32(m_nChargeId), QV_INT32(m_nId),
                 QV_WCHAR(m_szBoxSerial), QV_INT32(m_nInvoiced));

QV_RECORD_FIELDS(ChargeItemReq, QV_INT32(m_nAllVersions), QV_INT32(m_nChargeType), QV_INT32(m_nDate));
QV_RECORD_FIELDS(ChargeItemResp);
QV_RECORD_FIELDS(ChargeItemList, QV_WCHAR(m_szItemName), QV_INT32(m_nItemNum), QV_INT32(m_nChargeType),
                 QV_INT32(m_nPriceType), QV_DOUBLE(m_dPrice), QV_WCHAR(m_szChargeUnit), QV_INT32(m_nEffectiveDate),
                 QV_INT32(m_nId), QV_WCHAR(m_szUnitShort));

QV_RECORD_FIELDS(CurrencyReq);
QV_RECORD_FIELDS(CurrencyResp);
QV_RECORD_FIELDS(CurrencyList, QV_WCHAR(m_szCurrency), QV_INT32(m_nCurrencyPos));

// Layout of the escrowed-key item.
#include "ombrixapi/operator/enckeyconfigrecords.h"

#include "ombrixapi/records/secrettext.h"

// Wipes both key texts when a record is destroyed, and lists the record's fields in wire order.
EncKeyConfigList::~EncKeyConfigList()
{
    WipeSecretText(m_sAccountKey);
    WipeSecretText(m_sBoxKey);
}

// Seven 32-bit numbers, 28 bytes in all, besides the two key texts.
QV_RECORD_FIELDS(EncKeyConfigList, QV_INT32(m_nBoxId), QV_INT32(m_nAccountKeyType), QV_WSTRING(m_sAccountKey),
                 QV_INT32(m_nBoxKeyType), QV_WSTRING(m_sBoxKey), QV_INT32(m_nReceivedTime),
                 QV_INT32(m_nAttribute14), QV_INT32(m_nAttribute15), QV_INT32(m_nAttribute16));

// The record body of the set description file: Serialize and Parse.
#include "inc/setdesc.h"

#include <cstring>

#include "inc/setdescerror.h"
#include "util/constanttime.h"
#include "util/lecursor.h"

namespace {

// Walks a body without passing its end.
struct BodyReader {
    const uint8_t* p;
    uint32_t nLeft;

    bool Value(int64_t& nValue)
    {
        if (nLeft < 4) return false;
        nValue = static_cast<int32_t>(LoadLE32(p));
        p += 4;
        nLeft -= 4;
        return true;
    }
    bool Bytes(void* pOut, uint32_t n)
    {
        if (nLeft < n) return false;
        std::memcpy(pOut, p, n);
        p += n;
        nLeft -= n;
        return true;
    }
    // A text of the given stored length: negative or past the end fails.
    bool Text(int64_t nLength, std::string& sText)
    {
        if (nLength < 0 || static_cast<uint64_t>(nLength) > nLeft) return false;
        sText.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(nLength));
        p += nLength;
        nLeft -= static_cast<uint32_t>(nLength);
        return true;
    }
};

}  // namespace

void CQvSetDesc::Clear()
{
    Attribute = 0;
    SetId = 0;
    Text1.clear();
    for (int64_t& nValue : Values) nValue = 0;
    Text2.clear();
    Text3.clear();
    std::memset(ClientCookie, 0, sizeof ClientCookie);
    std::memset(CustomerCookie, 0, sizeof CustomerCookie);
}

bool CQvSetDesc::HasCookies(const uint8_t* pClientCookie, const uint8_t* pCustomerCookie) const
{
    const bool bClient = EqualInConstantTime(ClientCookie, pClientCookie, sizeof ClientCookie);
    const bool bCustomer = EqualInConstantTime(CustomerCookie, pCustomerCookie, sizeof CustomerCookie);
    return bClient & bCustomer;
}

uint64_t CQvSetDesc::GetSerializedSize() const
{
    return kSetDescBodyFixedSize + static_cast<uint64_t>(Text1.size()) + Text2.size() + Text3.size();
}

uint32_t CQvSetDesc::Serialize(uint8_t* pOut) const
{
    uint8_t* p = pOut;
    auto value = [&p](int64_t nValue) {
        StoreLE32(p, static_cast<uint32_t>(nValue));
        p += 4;
    };
    auto text = [&p, &value](const std::string& sText) {
        value(static_cast<int64_t>(sText.size()));
        std::memcpy(p, sText.data(), sText.size());
        p += sText.size();
    };
    value(Attribute);
    value(SetId);
    text(Text1);
    for (int64_t nValue : Values) value(nValue);
    text(Text2);
    text(Text3);
    std::memcpy(p, ClientCookie, sizeof ClientCookie);
    p += sizeof ClientCookie;
    std::memcpy(p, CustomerCookie, sizeof CustomerCookie);
    p += sizeof CustomerCookie;
    return static_cast<uint32_t>(p - pOut);
}

bool CQvSetDesc::Parse(const uint8_t* pIn, uint32_t nAvailable, CApiError& error)
{
    BodyReader in{pIn, nAvailable};
    int64_t nLength = 0;
    if (!in.Value(Attribute) || !in.Value(SetId) || !in.Value(nLength) || !in.Text(nLength, Text1))
        return SetDescFail(error, 93, "QVERR_SHORT_DATA_READ");
    for (int64_t& nValue : Values)
        if (!in.Value(nValue)) return SetDescFail(error, 106, "QVERR_SHORT_DATA_READ");
    if (!in.Value(nLength) || !in.Text(nLength, Text2)) return SetDescFail(error, 106, "QVERR_SHORT_DATA_READ");
    if (!in.Value(nLength) || !in.Text(nLength, Text3)) return SetDescFail(error, 114, "QVERR_SHORT_DATA_READ");
    if (!in.Bytes(ClientCookie, sizeof ClientCookie) || !in.Bytes(CustomerCookie, sizeof CustomerCookie))
        return SetDescFail(error, 123, "QVERR_SHORT_DATA_READ");
    return true;
}

std::string GetSetDescPath(const char* pszDirectory)
{
    std::string sPath = pszDirectory ? pszDirectory : "";
    if (sPath.empty() || sPath.back() != '/') sPath += '/';
    sPath += kSetDescFileName;
    return sPath;
}

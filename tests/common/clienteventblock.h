// The bytes of one event block of a Complete request (the layout is in
// system/chain/clienteventlog.h), written little-endian field by field so that a
// test can also cut a record or lie about a length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ombrixapi/records/filetransferrecords.h"

class CEventBlockBytes {
public:
    CEventBlockBytes& U16(int nValue) { return Put(static_cast<uint32_t>(nValue) & 0xFFFF, 2); }
    CEventBlockBytes& U32(int64_t nValue) { return Put(static_cast<uint32_t>(nValue), 4); }
    // A counted UTF-16 text of ASCII characters.
    CEventBlockBytes& Text(const std::string& sAscii)
    {
        U16(static_cast<int>(sAscii.size() * 2));
        for (char c : sAscii)
            U16(c);
        return *this;
    }
    // One record: time, type, category 4, error -7, client activity id 55,
    // extra text "ex", the text, activity id 9.
    CEventBlockBytes& Record(int64_t nTime, int nType, const std::string& sText)
    {
        return U32(nTime).U16(nType).U16(4).U32(-7).U32(55).Text("ex").Text(sText).U32(9);
    }
    // Drops the last bytes written.
    CEventBlockBytes& Cut(size_t nBytes)
    {
        m_Bytes.resize(m_Bytes.size() - nBytes);
        return *this;
    }
    // Zero bytes up to a block of nSize bytes.
    CEventBlockBytes& PadTo(size_t nSize)
    {
        m_Bytes.resize(std::max(nSize, m_Bytes.size()), 0);
        return *this;
    }
    const std::vector<char>& Data() const { return m_Bytes; }
    // The block as one item; nLength, when 0 or more, is the length
    // announced instead of the bytes' count.
    CompleteList Item(int32_t nLength = -1) const
    {
        CompleteList item;
        item.m_nDataLength = nLength >= 0 ? nLength : static_cast<int32_t>(m_Bytes.size());
        std::memcpy(item.m_Data, m_Bytes.data(), std::min(m_Bytes.size(), sizeof(item.m_Data)));
        return item;
    }

private:
    CEventBlockBytes& Put(uint32_t nValue, int nBytes)
    {
        for (int i = 0; i < nBytes; ++i)
            m_Bytes.push_back(static_cast<char>((nValue >> (8 * i)) & 0xFF));
        return *this;
    }
    std::vector<char> m_Bytes;
};

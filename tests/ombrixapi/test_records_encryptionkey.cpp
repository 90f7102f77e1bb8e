// The encryption-key messages (ombrixapi/operator/encryptionkeymessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the check's 16-byte header with its ids as
// their low 32 bits, the candidate pairs and the answer as two counted key
// blocks, a peer's key of more than 128 bytes cut with the next field whole,
// the parts of operation 0 in each direction (request header and items,
// answer header without a count), the conversion's type and text, and the
// key blocks cleared when a record or its copy goes and never printed.  The
// conversion's key texts are checked with the other secret texts
// (test_records_secrettexts.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/encryptionkeymessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kEncryptionKeyRecords[] = {
    QV_RECORD_TYPE(EncryptionKeyCheckReq),       QV_RECORD_TYPE(EncryptionKeyCheckList),
    QV_RECORD_TYPE(EncryptionKeyCheckResp),      QV_RECORD_TYPE(EncryptionKeyConversionReq),
    QV_RECORD_TYPE(EncryptionKeyConversionResp), QV_RECORD_TYPE(EncryptionKeyConversionList),
};

constexpr ApiMessageEntry kEncryptionKeyRows[] = {
    QV_MESSAGE_ROW(EncryptionKeyCheck, {{kAnyOperation, recordcheck::kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(EncryptionKeyConversion, {{kAnyOperation, recordcheck::kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& EncryptionKeyMessageTable() {
    static const CApiMessageTable s_Table({kEncryptionKeyRows});
    return s_Table;
}

// A counted key block as the wire carries it: the length, the bytes, zeros
// to a multiple of 4.
Bytes EncryptionKeyBlock(const Bytes& key) {
    Bytes out = Concat(BE32Words({static_cast<uint32_t>(key.size())}), key);
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

void SetEncryptionKey(char* pBlock, int32_t& nLength, const Bytes& key) {
    memcpy(pBlock, key.data(), key.size());
    nLength = static_cast<int32_t>(key.size());
}

}  // namespace

QV_RECORD_CODEC_TESTS(EncryptionKeyFamily, kEncryptionKeyRecords);
QV_MESSAGE_CODEC_TESTS(EncryptionKeyFamily, recordcheck::MessageCases(EncryptionKeyMessageTable()));

TEST(EncryptionKeyMessages, TableHasOneConsistentRowPerMessage) {
    static CApiMessageTable s_Table({kEncryptionKeyRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(EncryptionKeyRecords, NewRecordsTakeTheirStatedSizes) {
    ExpectWireSize(EncryptionKeyCheckReq(), 16);
    ExpectWireSize(EncryptionKeyCheckList(), 8);  // two empty key blocks
    ExpectWireSize(EncryptionKeyCheckResp(), 8);
    ExpectWireSize(EncryptionKeyConversionReq(), 8);
    ExpectWireSize(EncryptionKeyConversionResp(), 4);
    ExpectWireSize(EncryptionKeyConversionList(), 0);
}

TEST(EncryptionKeyRecords, TheCheckTravelsInFieldOrderWithItsCandidatesAsCountedBlocks) {
    EncryptionKeyCheckReq req;
    req.m_lAccountID = (int64_t{1} << 32) + 7;  // its low 32 bits only
    req.m_lBoxID = 21;
    req.m_nAccEncType = 6;
    req.m_nBoxEncType = 8;
    EXPECT_EQ(ToHex(WriteRecord(req)), "00000007" "00000015" "00000006" "00000008");

    const Bytes accKey = Pattern(32, 1);
    const Bytes boxKey = Pattern(10, 2);  // padded on the wire to 12
    EncryptionKeyCheck_Request_Msg request;
    request.m_Header = req;
    EncryptionKeyCheckList& pair = request.m_Items.emplace_back();
    SetEncryptionKey(pair.m_abAccKey, pair.m_nAccKeyLen, accKey);
    SetEncryptionKey(pair.m_abBoxKey, pair.m_nBoxKeyLen, boxKey);
    request.m_Items.emplace_back();  // an empty pair: two bare lengths
    // Operation 0's request parts: the header, the count and the items.
    const Bytes candidates = Concat(EncryptionKeyBlock(accKey), EncryptionKeyBlock(boxKey));
    const Bytes expected =
        Concat(Concat(BE32Words({7, 21, 6, 8, 2}), candidates), BE32Words({0, 0}));
    EXPECT_EQ(ToHex(WriteBody(request, 3)), ToHex(expected));
    EXPECT_EQ(request.GetSize(nullptr, 3), static_cast<int64_t>(expected.size()));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        EncryptionKeyCheck_Request_Msg back;
        ASSERT_TRUE(ReadBody(expected, back, 3, eMode).bExact);
        EXPECT_EQ(back.m_Header.m_lAccountID, 7);
        EXPECT_EQ(back.m_Header.m_nBoxEncType, 8);
        ASSERT_EQ(back.m_Items.size(), 2u);
        EXPECT_EQ(Bytes(back.m_Items[0].m_abAccKey, back.m_Items[0].m_abAccKey + back.m_Items[0].m_nAccKeyLen),
                  accKey);
        EXPECT_EQ(Bytes(back.m_Items[0].m_abBoxKey, back.m_Items[0].m_abBoxKey + back.m_Items[0].m_nBoxKeyLen),
                  boxKey);
        EXPECT_EQ(back.m_Items[1].m_nAccKeyLen, 0);
    }

    // The answer: its header alone, the two matching keys.
    EncryptionKeyCheck_Response_Msg answer;
    SetEncryptionKey(answer.m_Header.m_abAccKey, answer.m_Header.m_nAccKeyLen, accKey);
    SetEncryptionKey(answer.m_Header.m_abBoxKey, answer.m_Header.m_nBoxKeyLen, boxKey);
    answer.m_Items.resize(1);
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), ToHex(candidates));
}

TEST(EncryptionKeyRecords, APeersKeyOfMoreThan128BytesIsCutAndTheNextFieldReadsWhole) {
    const Bytes longKey = Pattern(130, 3);
    const Bytes boxKey = Pattern(16, 4);
    const Bytes peer = Concat(EncryptionKeyBlock(longKey), EncryptionKeyBlock(boxKey));  // 130 + 2 of padding
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        EncryptionKeyCheckList item;
        ASSERT_TRUE(ReadRecord(item, peer, eMode));
        EXPECT_EQ(item.m_nAccKeyLen, kEncryptionKeyMax);
        EXPECT_EQ(Bytes(item.m_abAccKey, item.m_abAccKey + 128), Bytes(longKey.begin(), longKey.begin() + 128));
        EXPECT_EQ(item.m_nBoxKeyLen, 16);
        EXPECT_EQ(Bytes(item.m_abBoxKey, item.m_abBoxKey + 16), boxKey);

        EncryptionKeyCheckResp resp;
        ASSERT_TRUE(ReadRecord(resp, peer, eMode));
        EXPECT_EQ(resp.m_nAccKeyLen, kEncryptionKeyMax);
        EXPECT_EQ(resp.m_nBoxKeyLen, 16);
    }
}

TEST(EncryptionKeyRecords, TheConversionCarriesItsTypeAndKeyText) {
    EncryptionKeyConversion_Request_Msg request;
    request.m_Header.m_nKeyType = 3;
    request.m_Header.m_sKey = "aes-128-cbc$0a";
    request.m_Items.resize(1);
    const Bytes expected = Concat(BE32Words({3}), ByteCountedUnits("aes-128-cbc$0a"));
    EXPECT_EQ(ToHex(WriteBody(request, 1)), ToHex(expected));
    EncryptionKeyConversion_Request_Msg back;
    ASSERT_TRUE(ReadBody(expected, back, 1, TestChannelMode::OneByte).bExact);
    EXPECT_EQ(back.m_Header.m_nKeyType, 3);
    EXPECT_EQ(back.m_Header.m_sKey, "aes-128-cbc$0a");

    EncryptionKeyConversion_Response_Msg answer;
    answer.m_Header.m_sConvertedKey = "aes-128-cbc$ff";
    EXPECT_EQ(ToHex(WriteBody(answer, 1)), ToHex(ByteCountedUnits("aes-128-cbc$ff")));
}

// A record of type R holding two full key blocks clears both when it and
// its copy go, and the record checks print neither.
template <class R>
void ExpectEncryptionKeyBlocksCleared() {
    SCOPED_TRACE(R::Layout().pszName);
    const Bytes accKey = Pattern(kEncryptionKeyMax, 6);
    const Bytes boxKey = Pattern(kEncryptionKeyMax, 7);
    const std::string sAcc(accKey.begin(), accKey.end());
    const std::string sBox(boxKey.begin(), boxKey.end());
    const recordcheck::RecordType type = QV_RECORD_TYPE(R);
    alignas(R) unsigned char storage[sizeof(R)];
    alignas(R) unsigned char copyStorage[sizeof(R)];
    type.pfnConstruct(storage);
    auto* pRecord = reinterpret_cast<R*>(storage);
    SetEncryptionKey(pRecord->m_abAccKey, pRecord->m_nAccKeyLen, accKey);
    SetEncryptionKey(pRecord->m_abBoxKey, pRecord->m_nBoxKeyLen, boxKey);
    auto* pCopy = new (copyStorage) R(*pRecord);

    const R empty;
    const ApiRecordLayout& layout = R::Layout();
    for (const std::string& sPrinted :
         {recordcheck::NonZeroFields(layout, pRecord), recordcheck::DifferentFields(layout, pRecord, &empty)}) {
        EXPECT_FALSE(sPrinted.empty());
        EXPECT_EQ(sPrinted.find(ToHex(Bytes(accKey.begin(), accKey.begin() + 4))), std::string::npos) << sPrinted;
        EXPECT_EQ(sPrinted.find(ToHex(Bytes(boxKey.begin(), boxKey.begin() + 4))), std::string::npos) << sPrinted;
    }

    for (unsigned char* pStorage : {storage, copyStorage}) {
        const std::string sBefore(reinterpret_cast<const char*>(pStorage), sizeof storage);
        ASSERT_NE(sBefore.find(sAcc), std::string::npos);
        ASSERT_NE(sBefore.find(sBox), std::string::npos);
    }
    type.pfnDestroy(pRecord);
    pCopy->~R();
    for (unsigned char* pStorage : {storage, copyStorage}) {
        const std::string sAfter(reinterpret_cast<const char*>(pStorage), sizeof storage);
        EXPECT_EQ(sAfter.find(sAcc.substr(0, 8)), std::string::npos);
        EXPECT_EQ(sAfter.find(sBox.substr(0, 8)), std::string::npos);
    }
}

TEST(EncryptionKeyRecords, TheKeyBlocksAreClearedWhenARecordOrItsCopyGoesAndNeverPrinted) {
    ExpectEncryptionKeyBlocksCleared<EncryptionKeyCheckList>();
    ExpectEncryptionKeyBlocksCleared<EncryptionKeyCheckResp>();
}

// The file-restore messages (ombrixapi/operator/filerestoremessages.h)
// through the record and message checks (common/recordcheck.h), then the
// bytes the consoles rely on: the request's seven ids, cipher types and key
// blocks in field order, a peer's over-long key cut to 128 bytes with the
// next field whole, the download's offset and size exact beyond 4 GiB, its
// half-megabyte data piece on the wire and a peer's longer piece cut with
// the stream in step, the empty item lists as a bare count, and the keys
// cleared when a request goes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "api/apimanager.h"
#include "common/bytes.h"
#include "common/messagebody.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/filerestoremessages.h"

using recordcheck::ExpectWireSize;
using recordcheck::ReadRecord;
using recordcheck::WriteRecord;

namespace {

const recordcheck::RecordType kFileRestoreRecords[] = {
    QV_RECORD_TYPE(RestoreFileRequestReq),  QV_RECORD_TYPE(RestoreFileRequestResp),
    QV_RECORD_TYPE(RestoreFileRequestList), QV_RECORD_TYPE(RestoreFileDownloadReq),
    QV_RECORD_TYPE(RestoreFileDownloadResp), QV_RECORD_TYPE(RestoreFileDownloadList),
};

using recordcheck::kAllParts;
constexpr ApiMessageEntry kFileRestoreRows[] = {
    QV_MESSAGE_ROW(RestoreFileRequest, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
    QV_MESSAGE_ROW(RestoreFileDownload, {{kAnyOperation, kAllParts}}, ApiAccess::kAny, nullptr),
};

const CApiMessageTable& FileRestoreMessageTable() {
    // A function-local static: the rows are turned into a table once, on the first call, and the
    // reference handed to the message checks stays valid after the call returns.
    static const CApiMessageTable s_Table({kFileRestoreRows});
    return s_Table;
}

// The big-endian words, one after another.
// A counted byte block as the wire carries it: the length, the bytes, zeros
// to a multiple of 4.
Bytes FileRestoreBlock(const Bytes& data) {
    // The length word counts the data alone, never the padding. Five bytes give 00000005, the five
    // bytes and three zeros, 12 bytes in all; no data gives just the zero length. The loop may
    // test the size of the whole block because the length word is itself 4 bytes.
    Bytes out = BE32Words({static_cast<uint32_t>(data.size())});
    out = Concat(out, data);
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

// Copies without a bound, so bytes must fit the array behind pBlock. Whatever lay beyond the new
// length stays there; the length alone says how much of the block counts.
void SetBlock(char* pBlock, int32_t& nLength, const Bytes& bytes) {
    memcpy(pBlock, bytes.data(), bytes.size());
    nLength = static_cast<int32_t>(bytes.size());
}

}  // namespace

QV_RECORD_CODEC_TESTS(FileRestoreFamily, kFileRestoreRecords);
QV_MESSAGE_CODEC_TESTS(FileRestoreFamily, recordcheck::MessageCases(FileRestoreMessageTable()));

TEST(FileRestoreMessages, TableHasOneConsistentRowPerMessage) {
    // A table separate from the const one that FileRestoreMessageTable shares with the codec
    // cases.
    static CApiMessageTable s_Table({kFileRestoreRows});
    recordcheck::CheckMessageTable(s_Table);
}

TEST(FileRestoreRecords, NewRecordsTakeTheirStatedSizes) {
    // 11 numbers of 4 bytes make 44, and each empty key block still sends its 4-byte length: 44 +
    // 8 = 52.
    ExpectWireSize(RestoreFileRequestReq(), 52);  // 11 numbers, two empty key blocks
    // A 4-byte state and an 8-byte double for the progress.
    ExpectWireSize(RestoreFileRequestResp(), 12);
    ExpectWireSize(RestoreFileRequestList(), 0);
    // Nine 4-byte numbers and the 8-byte offset: 36 + 8 = 44.
    ExpectWireSize(RestoreFileDownloadReq(), 44);
    // On the heap because the record has room for a 524,288-byte piece, a heavy load for a stack
    // frame. Empty, it sends only the 8-byte size and a zero length.
    ExpectWireSize(*std::make_unique<RestoreFileDownloadResp>(), 12);
    ExpectWireSize(RestoreFileDownloadList(), 0);

    // The item lists have no fields: each message's list part is the count.
    RestoreFileRequest_Request_Msg request;
    request.m_Items.resize(2);
    // The last argument picks the parts: 1 is the header, 2 the count with the items, 3 both. With
    // 2 the header's 52 bytes stay out, and two items without fields add nothing after the count.
    EXPECT_EQ(ToHex(WriteBody(request, 2)), "00000002");
    auto pAnswer = std::make_unique<RestoreFileDownload_Response_Msg>();
    EXPECT_EQ(ToHex(WriteBody(*pAnswer, 2)), "00000000");
}

TEST(FileRestoreRecords, TheRequestTravelsInFieldOrderAndComesBackWhole) {
    RestoreFileRequestReq req;
    req.m_nAccountId = 1;
    req.m_nBoxId = 2;
    req.m_nReqId = 3;
    req.m_nBckApplId = 4;
    req.m_nDirId = 5;
    req.m_nFileId = (int64_t{1} << 32) + 6;  // its low 32 bits only
    req.m_nGenId = -7;
    req.m_nPrivEncType = 8;
    const Bytes privKey = Pattern(32, 1);
    SetBlock(req.m_PrivEncKey, req.m_nPrivEncKeyLength, privKey);
    req.m_nAccEncType = 9;
    const Bytes accKey = Pattern(5, 2);  // a short key: padded on the wire to 8
    SetBlock(req.m_AccEncKey, req.m_nAccEncKeyLength, accKey);
    // This flag is the 2 in the expected bytes below, next to the reason 11.
    req.m_nFlags = kRestoreFileFlagType9;
    req.m_nReason = 11;

    Bytes expected = BE32Words({1, 2, 3, 4, 5, 6, 0xfffffff9, 8});
    expected = Concat(expected, FileRestoreBlock(privKey));
    expected = Concat(expected, BE32Words({9}));
    expected = Concat(expected, FileRestoreBlock(accKey));
    expected = Concat(expected, BE32Words({2, 11}));
    EXPECT_EQ(ToHex(WriteRecord(req)), ToHex(expected));
    // The 52 already holds both length words, so only the padded key bytes are added: 32, and 8
    // for the 5-byte key, 92 in all.
    ExpectWireSize(req, 52 + 32 + 8);

    // The upper half of the id is not sent, so the record is brought down to the value a reader
    // gets; otherwise the field comparison below would report the file id.
    req.m_nFileId = 6;  // what comes back of it
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RestoreFileRequestReq back;
        ASSERT_TRUE(ReadRecord(back, expected, eMode));
        EXPECT_EQ(recordcheck::DifferentFields(RestoreFileRequestReq::Layout(), &req, &back), "");
        EXPECT_EQ(back.m_nGenId, -7);
        // The length comes back as 5, not 8: the padding is read off the wire but not counted as
        // key.
        EXPECT_EQ(back.m_nAccEncKeyLength, 5);
        EXPECT_EQ(Bytes(back.m_AccEncKey, back.m_AccEncKey + 5), accKey);
    }

    RestoreFileRequestResp state;
    state.m_nState = kRestoreFileFailed;
    state.m_dProgress = 37.5;
    // The failed state is -1 on the wire, and 37.5 is the big-endian IEEE double 4042c00000000000.
    EXPECT_EQ(ToHex(WriteRecord(state)), "ffffffff" "4042c00000000000");
}

TEST(FileRestoreRecords, APeersKeyOfMoreThan128BytesIsCutAndTheNextFieldReadsWhole) {
    const Bytes longKey = Pattern(130, 3);
    Bytes peer = BE32Words({1, 2, 3, 4, 5, 6, 7, 8});
    // A reader has to take all 132 bytes after the length and keep 128. If it stopped at 128, the
    // 4 left over would be read as the cipher type in place of the 9 that follows. The second long
    // key is followed by 10 and 11 for the same reason.
    peer = Concat(peer, FileRestoreBlock(longKey));  // 130 bytes and 2 of padding
    peer = Concat(peer, BE32Words({9}));
    peer = Concat(peer, FileRestoreBlock(longKey));
    peer = Concat(peer, BE32Words({10, 11}));
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        RestoreFileRequestReq back;
        ASSERT_TRUE(ReadRecord(back, peer, eMode));
        EXPECT_EQ(back.m_nPrivEncKeyLength, kRestoreFileKeyMax);
        EXPECT_EQ(Bytes(back.m_PrivEncKey, back.m_PrivEncKey + 128), Bytes(longKey.begin(), longKey.begin() + 128));
        EXPECT_EQ(back.m_nAccEncType, 9);
        EXPECT_EQ(back.m_nAccEncKeyLength, kRestoreFileKeyMax);
        EXPECT_EQ(back.m_nFlags, 10);
        EXPECT_EQ(back.m_nReason, 11);
    }
}

TEST(FileRestoreRecords, OffsetsAndSizesBeyondFourGibibytesTravelExactly) {
    RestoreFileDownloadReq req;
    req.m_nAccountId = 1;
    req.m_nBoxId = 2;
    req.m_nReqId = 3;
    req.m_nBckApplId = 4;
    req.m_nDirId = 5;
    req.m_nFileId = 6;
    req.m_nGenId = 7;
    // Above 2^32 (4,294,967,296), so a field that kept only the low 32 bits would give
    // 705,032,704. The offset travels as a double instead, which holds this whole number exactly.
    req.m_dOffset = 5000000000.0;
    req.m_nReason = 9;
    req.m_nRestoreType = 10;
    EXPECT_EQ(ToHex(WriteRecord(req)), "00000001" "00000002" "00000003" "00000004" "00000005" "00000006"
                                       "00000007" "41f2a05f20000000" "00000009" "0000000a");
    RestoreFileDownloadReq back;
    ASSERT_TRUE(ReadRecord(back, WriteRecord(req), TestChannelMode::OneByte));
    EXPECT_EQ(static_cast<int64_t>(back.m_dOffset), 5000000000);
    EXPECT_EQ(back.m_nRestoreType, 10);

    auto pSize = std::make_unique<RestoreFileDownloadResp>();
    // Up to this value a double can hold every whole number; beyond it gaps begin. The zero word
    // after it is the length of the empty data block.
    pSize->m_dFileSize = 9007199254740992.0;  // 2^53
    EXPECT_EQ(ToHex(WriteRecord(*pSize)), "4340000000000000" "00000000");
}

TEST(FileRestoreRecords, AFullDataPieceIs524292BytesOnTheWireAndComesBackWhole) {
    auto pAnswer = std::make_unique<RestoreFileDownload_Response_Msg>();
    RestoreFileDownloadResp& header = pAnswer->m_Header;
    const Bytes data = Pattern(kRestoreFileDataMax, 4);
    header.m_dFileSize = 1000000;
    SetBlock(header.m_Data, header.m_nDataLength, data);

    const Bytes body = WriteBody(*pAnswer, 3);
    // 524,292 is the 4-byte length plus 524,288 bytes of data, already a multiple of 4 and so
    // without padding. That is why the data below ends exactly 4 bytes, the count, before the end
    // of the body.
    ASSERT_EQ(body.size(), 8u + 524292u + 4u);  // the size, the data block, the count
    EXPECT_EQ(pAnswer->GetSize(nullptr, 3), static_cast<int64_t>(body.size()));
    EXPECT_EQ(ToHex(Bytes(body.begin() + 8, body.begin() + 12)), "00080000");
    EXPECT_EQ(Bytes(body.begin() + 12, body.end() - 4), data);

    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::RefuseEveryOther}) {
        auto pBack = std::make_unique<RestoreFileDownload_Response_Msg>();
        ASSERT_TRUE(ReadBody(body, *pBack, 3, eMode).bExact);
        EXPECT_EQ(pBack->m_Header.m_dFileSize, 1000000);
        EXPECT_EQ(pBack->m_Header.m_nDataLength, kRestoreFileDataMax);
        EXPECT_EQ(memcmp(pBack->m_Header.m_Data, data.data(), data.size()), 0);
        EXPECT_TRUE(pBack->m_Items.empty());
    }

    // The last piece of a copy of 1,000,000 bytes: 475,712 bytes.
    header.m_nDataLength = 1000000 - kRestoreFileDataMax;
    // Only the length was lowered; the buffer still holds the full pattern, so this shows that the
    // writer goes by the length. 475,712 is a multiple of 4 and needs no padding, and part 1
    // leaves the count out.
    EXPECT_EQ(WriteBody(*pAnswer, 1).size(), 8u + 4u + 475712u);
}

TEST(FileRestoreRecords, APeersPieceOf524289BytesReadsAs524288WithTheNextFieldWhole) {
    const Bytes data = Pattern(kRestoreFileDataMax + 1, 5);
    Bytes peer;
    PutBEDouble(peer, 2000000);
    // The reader keeps 524,288 bytes and must drop 4, the one surplus byte and the padding.
    // Otherwise the count would be read from the wrong place and not come out as 3.
    peer = Concat(peer, FileRestoreBlock(data));  // 524,289 bytes and 3 of padding
    peer = Concat(peer, BE32Words({3}));   // the count: three items without fields
    for (TestChannelMode eMode : {TestChannelMode::Normal, TestChannelMode::OneByte}) {
        auto pBack = std::make_unique<RestoreFileDownload_Response_Msg>();
        ASSERT_TRUE(ReadBody(peer, *pBack, 3, eMode).bExact);
        EXPECT_EQ(pBack->m_Header.m_dFileSize, 2000000);
        EXPECT_EQ(pBack->m_Header.m_nDataLength, kRestoreFileDataMax);
        EXPECT_EQ(memcmp(pBack->m_Header.m_Data, data.data(), kRestoreFileDataMax), 0);
        // The count alone creates the items, since they have no bytes of their own to read.
        EXPECT_EQ(pBack->m_Items.size(), 3u);
    }
}

TEST(FileRestoreRecords, TheKeysAreClearedWhenARequestOrItsCopyGoesAndNeverPrinted) {
    const Bytes privKey = Pattern(kRestoreFileKeyMax, 6);
    const Bytes accKey = Pattern(kRestoreFileKeyMax, 7);
    const std::string sPriv(privKey.begin(), privKey.end());
    const std::string sAcc(accKey.begin(), accKey.end());
    const recordcheck::RecordType type = QV_RECORD_TYPE(RestoreFileRequestReq);
    // Raw storage outlives the records built in it, so its bytes can still be searched after their
    // destructors have run. The alignment is what lets a record be constructed there.
    alignas(RestoreFileRequestReq) unsigned char storage[sizeof(RestoreFileRequestReq)];
    alignas(RestoreFileRequestReq) unsigned char copyStorage[sizeof(RestoreFileRequestReq)];
    type.pfnConstruct(storage);
    auto* pReq = reinterpret_cast<RestoreFileRequestReq*>(storage);
    SetBlock(pReq->m_PrivEncKey, pReq->m_nPrivEncKeyLength, privKey);
    SetBlock(pReq->m_AccEncKey, pReq->m_nAccEncKeyLength, accKey);
    auto* pCopy = new (copyStorage) RestoreFileRequestReq(*pReq);

    // Compared with an empty record, the filled key fields count as different, so the printing
    // code has to deal with them.
    const RestoreFileRequestReq empty;
    const ApiRecordLayout& layout = RestoreFileRequestReq::Layout();
    for (const std::string& sPrinted :
         {recordcheck::NonZeroFields(layout, pReq), recordcheck::DifferentFields(layout, pReq, &empty)}) {
        // Without some output the search for key bytes below would pass for nothing.
        EXPECT_FALSE(sPrinted.empty());
        EXPECT_EQ(sPrinted.find(ToHex(Bytes(privKey.begin(), privKey.begin() + 4))), std::string::npos) << sPrinted;
    }

    for (unsigned char* pStorage : {storage, copyStorage}) {
        const std::string sBefore(reinterpret_cast<const char*>(pStorage), sizeof storage);
        // Finding both keys in one piece first gives the later search its meaning: their absence
        // then comes from the destruction, not from a layout this search cannot see.
        ASSERT_NE(sBefore.find(sPriv), std::string::npos);
        ASSERT_NE(sBefore.find(sAcc), std::string::npos);
    }
    type.pfnDestroy(pReq);
    // Placement new has no matching delete, so the copy's destructor is called by hand. Both
    // records must be gone before the storage is searched again.
    pCopy->~RestoreFileRequestReq();
    for (unsigned char* pStorage : {storage, copyStorage}) {
        const std::string sAfter(reinterpret_cast<const char*>(pStorage), sizeof storage);
        // Eight bytes are searched for rather than the whole key, so a key that was only partly
        // overwritten but kept its beginning is caught too.
        EXPECT_EQ(sAfter.find(sPriv.substr(0, 8)), std::string::npos);
        EXPECT_EQ(sAfter.find(sAcc.substr(0, 8)), std::string::npos);
    }
}

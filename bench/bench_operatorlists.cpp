// Client look-up answers (GetQvBox) of 1,000, 10,000 and 100,000 items
// written and read through the record engine, against libtirpc's xdrmem
// coding the same fields into and out of one memory block, in the same run.
//
// Ours: a GetQvBox_Response_Msg with the items (account id, account number
// of 10 characters, box id, serial number of 12), written with Write (parts
// 3: the empty header, the count, the items) through an XDRArchive of 64 KiB
// blocks over an in-memory channel that appends what it is sent, and read
// back with Read from such a channel holding the bytes.  Reference: the
// same fields with xdr_int and xdr_opaque into a block of the body's size
// (XDR_ENCODE), the texts widened from ASCII to UTF-16 big-endian by a plain
// loop, and decoded again (XDR_DECODE) into plain structs of the same
// buffers, the unit counts checked against the fields' limits.  Both sides'
// bytes are compared once per size; they must be equal.
//
// Why the figures are what they are: the record engine walks each record's
// field table and converts each text through its UTF-8 to UTF-16 coder with
// its limits and surrogate rules, and its archive copies the blocks through
// the channel; xdrmem writes fixed fields straight into memory.  Both grow
// linearly: a read reserves room for the announced count (bounded by the
// body) once, a write appends blocks.
//
// Usage: bench_operatorlists [--reps N] [--quick]
//   --reps N   repetitions per size; the median is reported (default 7)
//   --quick    --reps 1
#include <rpc/xdr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/xdrarchive.h"
#include "benchclock.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvlocale/keytranslator.h"

namespace {

// A channel over memory: Send appends, Receive takes from the bytes given.
class CMemoryChannel : public CGenericSendReceiveBuffer {
public:
    explicit CMemoryChannel(std::vector<unsigned char>* pOut, const std::vector<unsigned char>* pIn = nullptr)
        : m_pOut(pOut), m_pIn(pIn)
    {
    }
    bool Receive(void* pDst, unsigned nLen) override
    {
        if (m_pIn == nullptr || m_nPos + nLen > m_pIn->size())
            return false;
        memcpy(pDst, m_pIn->data() + m_nPos, nLen);
        m_nPos += nLen;
        return true;
    }
    bool Send(const void* pSrc, unsigned nLen, bool) override
    {
        const auto* p = static_cast<const unsigned char*>(pSrc);
        m_pOut->insert(m_pOut->end(), p, p + nLen);
        return true;
    }
    bool HasPendingSend() override { return false; }
    void Close(bool) override {}
    VirtualSender* GetSender() override { return nullptr; }
    bool IsConnected() override { return true; }
    bool HasPendingReceive() override { return m_pIn != nullptr && m_nPos < m_pIn->size(); }
    uint64_t GetReceiveProgressCount() override { return 0; }
    uint64_t GetReceiveCallCount() override { return 0; }
    void SetBandwidthControl(CBandwidthControl*) override {}
    bool IsEncrypted() override { return false; }
    bool GetHandshakeState() override { return false; }
    bool IsThrottled() override { return false; }

private:
    std::vector<unsigned char>* m_pOut;
    const std::vector<unsigned char>* m_pIn;
    size_t m_nPos = 0;
};

constexpr int kBlock = 64 * 1024;

void Fill(GetQvBox_Response_Msg& answer, size_t nItems)
{
    answer.m_Items.resize(nItems);
    for (size_t i = 0; i < nItems; ++i) {
        GetQvBoxList& item = answer.m_Items[i];
        item.m_nAccountId = static_cast<int64_t>(i / 7 + 1);
        snprintf(item.m_szAccountNum, sizeof item.m_szAccountNum, "AC%08zu", i / 7);
        item.m_nBoxId = static_cast<int64_t>(i + 1);
        snprintf(item.m_szBoxSerial, sizeof item.m_szBoxSerial, "SN-%09zu", i);
    }
}

std::vector<unsigned char> OurWrite(GetQvBox_Response_Msg& answer)
{
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(answer.GetSize(nullptr, 3)));
    XDRArchive archive(new CMemoryChannel(&out), kBlock, kBlock);
    answer.ResetWrite();
    while (!answer.Write(&archive, 3)) {
    }
    while (!archive.Flush()) {
    }
    return out;
}

size_t OurRead(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> none;
    XDRArchive archive(new CMemoryChannel(&none, &bytes), kBlock, kBlock);
    archive.m_nMessageRemaining = static_cast<int64_t>(bytes.size());
    GetQvBox_Response_Msg answer;
    answer.ResetRead();
    while (!answer.Read(&archive, 3)) {
    }
    return answer.m_Items.size();
}

// The reference's item: the same buffers.
struct PlainItem {
    int32_t nAccountId;
    char szAccountNum[33];
    int32_t nBoxId;
    char szBoxSerial[39];
};

bool PutText(XDR* pXdr, const char* psz, size_t nMaxUnits)
{
    char units[2 * 64];
    size_t n = 0;
    for (; psz[n] != 0 && n < nMaxUnits; ++n) {
        units[2 * n] = 0;
        units[2 * n + 1] = psz[n];
    }
    int nCount = static_cast<int>(n);
    return xdr_int(pXdr, &nCount) && xdr_opaque(pXdr, units, static_cast<u_int>(2 * n));
}

bool GetText(XDR* pXdr, char* pszOut, size_t nMaxUnits)
{
    int nCount = 0;
    if (!xdr_int(pXdr, &nCount) || nCount < 0 || static_cast<size_t>(nCount) > nMaxUnits)
        return false;
    char units[2 * 64];
    if (!xdr_opaque(pXdr, units, static_cast<u_int>(2 * nCount)))
        return false;
    for (int i = 0; i < nCount; ++i)
        pszOut[i] = units[2 * i + 1];
    pszOut[nCount] = 0;
    return true;
}

std::vector<unsigned char> ReferenceWrite(const std::vector<PlainItem>& items, size_t nBytes)
{
    std::vector<unsigned char> out(nBytes);
    XDR xdr;
    xdrmem_create(&xdr, reinterpret_cast<char*>(out.data()), static_cast<u_int>(out.size()), XDR_ENCODE);
    int nCount = static_cast<int>(items.size());
    bool bOk = xdr_int(&xdr, &nCount);
    for (const PlainItem& item : items) {
        int nAccount = item.nAccountId;
        int nBox = item.nBoxId;
        bOk = bOk && xdr_int(&xdr, &nAccount) && PutText(&xdr, item.szAccountNum, 10) && xdr_int(&xdr, &nBox) &&
              PutText(&xdr, item.szBoxSerial, 12);
    }
    out.resize(bOk ? xdr_getpos(&xdr) : 0);
    xdr_destroy(&xdr);
    return out;
}

size_t ReferenceRead(std::vector<unsigned char>& bytes)
{
    XDR xdr;
    xdrmem_create(&xdr, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()), XDR_DECODE);
    int nCount = 0;
    std::vector<PlainItem> items;
    if (xdr_int(&xdr, &nCount) && nCount >= 0) {
        items.resize(static_cast<size_t>(nCount));
        for (PlainItem& item : items)
            if (!xdr_int(&xdr, &item.nAccountId) || !GetText(&xdr, item.szAccountNum, 10) ||
                !xdr_int(&xdr, &item.nBoxId) || !GetText(&xdr, item.szBoxSerial, 12))
                break;
    }
    xdr_destroy(&xdr);
    return items.size();
}

}  // namespace

int main(int argc, char** argv)
{
    int nReps = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "--reps" && i + 1 < argc)
            nReps = std::atoi(argv[++i]);
        else if (sArg == "--quick")
            nReps = 1;
        else {
            fprintf(stderr, "usage: %s [--reps N] [--quick]\n", argv[0]);
            return 2;
        }
    }
    InstallKeyTranslator();

    printf("| items | write ms | xdrmem ms | ratio | read ms | xdrmem ms | ratio | growth | ratio growth |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    double dFirstPerItem = 0;
    double dFirstRatio = 0;
    for (const size_t nItems : {size_t{1000}, size_t{10000}, size_t{100000}}) {
        GetQvBox_Response_Msg answer;
        Fill(answer, nItems);
        std::vector<PlainItem> plain(nItems);
        for (size_t i = 0; i < nItems; ++i) {
            const GetQvBoxList& item = answer.m_Items[i];
            plain[i].nAccountId = static_cast<int32_t>(item.m_nAccountId);
            memcpy(plain[i].szAccountNum, item.m_szAccountNum, sizeof plain[i].szAccountNum);
            plain[i].nBoxId = static_cast<int32_t>(item.m_nBoxId);
            memcpy(plain[i].szBoxSerial, item.m_szBoxSerial, sizeof plain[i].szBoxSerial);
        }
        const std::vector<unsigned char> ours = OurWrite(answer);
        std::vector<unsigned char> reference = ReferenceWrite(plain, ours.size());
        if (ours != reference || OurRead(ours) != nItems || ReferenceRead(reference) != nItems) {
            fprintf(stderr, "the two codings differ at %zu items (%zu and %zu bytes)\n", nItems, ours.size(),
                    reference.size());
            return 1;
        }
        std::vector<double> ourWrite, refWrite, ourRead, refRead;
        for (int r = 0; r < nReps; ++r) {
            auto t = BenchClock::now();
            const size_t nOurBytes = OurWrite(answer).size();
            ourWrite.push_back(SecondsSince(t));
            t = BenchClock::now();
            const size_t nRefBytes = ReferenceWrite(plain, ours.size()).size();
            refWrite.push_back(SecondsSince(t));
            t = BenchClock::now();
            const size_t nOurItems = OurRead(ours);
            ourRead.push_back(SecondsSince(t));
            t = BenchClock::now();
            const size_t nRefItems = ReferenceRead(reference);
            refRead.push_back(SecondsSince(t));
            if (nOurBytes != nRefBytes || nOurItems != nRefItems)
                return 1;
        }
        const double dW = Median(ourWrite), dRW = Median(refWrite), dR = Median(ourRead), dRR = Median(refRead);
        const double dPerItem = (dW + dR) / static_cast<double>(nItems);
        const double dRatio = (dW + dR) / (dRW + dRR);
        if (dFirstPerItem == 0) {
            dFirstPerItem = dPerItem;
            dFirstRatio = dRatio;
        }
        printf("| %zu | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.2f | %.2f |\n", nItems, dW * 1e3, dRW * 1e3,
               dW / dRW, dR * 1e3, dRR * 1e3, dR / dRR, dPerItem / dFirstPerItem, dRatio / dFirstRatio);
    }
    return 0;
}

/*
 * Gives the fuzz targets their common ground: process set-up, seed writing, input cutting, a
 * scripted transport, crypto helpers and record checks. A target calls FuzzInitialize once before
 * its first input; in seed mode that call writes the seeds and ends the process. During fuzzing,
 * CFuzzInput splits raw bytes into values, while CFuzzSender stands in for a connection and hands
 * bytes over in uneven pieces. Keys and random bytes come from fixed seeds, so an input behaves
 * the same in a later run. The checks report a broken rule by returning a text or by aborting.
 */
#include "fuzzsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <crypto++/oaep.h>
#include <crypto++/queue.h>
#include <crypto++/rsa.h>
#include <crypto++/sha.h>

#include <unicode/locid.h>

#include "api/apiframe.h"
#include "api/buffersender.h"
#include "api/xdrarchive.h"
#include "ombrixapi/apirecord.h"
#include "platform/logger.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/resourcereader.h"

extern "C" const char qvsystem_locale_dat[];

// Must run before code that looks up texts. With QV_FUZZ_WRITE_SEEDS unset or empty it returns and
// fuzzing starts; otherwise the variable names the seed directory and the call does not return.
void FuzzInitialize(const std::function<void(CFuzzSeedWriter&)>& pfnWriteSeeds)
{
    CApiError err;
    g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err);
    g_ResourceReader.setLocale(icu::Locale::getEnglish());
    setCurrentLanguage("en");
    // The empty sink drops log lines, which refused inputs could otherwise produce in great
    // numbers.
    CPlatformLogger::SetSink([](int, const char*) {});

    const char* pszSeeds = getenv("QV_FUZZ_WRITE_SEEDS");
    if (pszSeeds == nullptr || *pszSeeds == 0)
        return;
    CFuzzSeedWriter writer(pszSeeds);
    pfnWriteSeeds(writer);
    fprintf(stderr, "%d seeds written to %s\n", writer.Count(), pszSeeds);
    exit(0);
}

// The directory must already exist, and a second seed of the same name replaces the first, so
// names have to differ within a target.
void CFuzzSeedWriter::Write(const std::string& sName, const FuzzBytes& bytes)
{
    const std::string sPath = m_sDirectory + "/" + sName;
    FILE* pFile = fopen(sPath.c_str(), "wb");
    // fclose is part of the test because buffered bytes may fail to reach the disk only there.
    if (pFile == nullptr || fwrite(bytes.data(), 1, bytes.size(), pFile) != bytes.size() ||
        fclose(pFile) != 0) {
        fprintf(stderr, "cannot write %s\n", sPath.c_str());
        exit(1);
    }
    ++m_nCount;
}

// ---- input ------------------------------------------------------------------

uint8_t CFuzzInput::Byte()
{
    // Past the end it gives 0 and does not move, so a short input reads as if padded with zeros
    // and callers need no length check.
    return m_nOffset < m_nSize ? m_pData[m_nOffset++] : 0;
}

uint16_t CFuzzInput::Uint16()
{
    // Read in its own statement because the operands of | have no fixed order of evaluation. Bytes
    // 12 34 (hex) give 0x1234; a lone last byte 12 gives 0x1200.
    const uint16_t nHigh = Byte();
    return static_cast<uint16_t>((nHigh << 8) | Byte());
}

FuzzBytes CFuzzInput::Take(size_t n)
{
    // Asking for more than is left gives a shorter result, not a failure.
    n = std::min(n, Left());
    FuzzBytes bytes(m_pData + m_nOffset, m_pData + m_nOffset + n);
    m_nOffset += n;
    return bytes;
}

FuzzBytes CFuzzInput::Rest()
{
    return Take(Left());
}

// ---- sender -----------------------------------------------------------------

CFuzzSender::CFuzzSender(FuzzBytes input, unsigned nPattern) : m_Input(std::move(input)), m_nPattern(nPattern & 3)
{
}

unsigned CFuzzSender::PieceSize(unsigned nWanted)
{
    // Send and Receive share this count, so the sizes depend on how the two interleave. In pattern
    // 2 a count of 6 allows 7 bytes and a count of 7 allows 1; in pattern 3 odd counts move
    // nothing, which imitates a stalled connection.
    ++m_nCalls;
    switch (m_nPattern) {
    case 1:
        return std::min(nWanted, 1u);
    case 2:
        return std::min(nWanted, 1 + m_nCalls % 7);
    case 3:
        return (m_nCalls & 1) ? 0 : std::min(nWanted, 1000u);
    default:
        return nWanted;
    }
}

long CFuzzSender::Send(const void* pData, unsigned nLen)
{
    // A stall and a closed connection both give 0 here; m_bConnected tells them apart.
    const unsigned n = m_bConnected ? PieceSize(nLen) : 0;
    const auto* p = static_cast<const unsigned char*>(pData);
    m_Sent.insert(m_Sent.end(), p, p + n);
    m_bLastSendMoved = n != 0;
    return n;
}

long CFuzzSender::Receive(void* pBuf, unsigned nSize)
{
    const size_t nLeft = m_Input.size() - m_nReadPos;
    // Used-up input also gives 0 but leaves the connection open.
    const unsigned n = m_bConnected ? static_cast<unsigned>(std::min<size_t>(PieceSize(nSize), nLeft)) : 0;
    if (n != 0)
        memcpy(pBuf, m_Input.data() + m_nReadPos, n);
    m_nReadPos += n;
    m_bLastReceiveMoved = n != 0;
    return n;
}

void CFuzzSender::Close(bool bHard)
{
    // A soft close changes nothing, so bytes can still move after it.
    if (bHard)
        m_bConnected = false;
}

// ---- RSA key ----------------------------------------------------------------

namespace {

// A seeded generator: the same bytes in every run.
class CSeededGenerator : public CryptoPP::RandomNumberGenerator {
public:
    explicit CSeededGenerator(uint64_t nSeed) : m_Engine(nSeed) {}
    void GenerateBlock(CryptoPP::byte* pOutput, size_t nSize) override
    {
        // One engine step per byte, so the stream does not depend on how the requests are divided
        // into blocks.
        for (size_t i = 0; i < nSize; ++i)
            pOutput[i] = static_cast<CryptoPP::byte>(m_Engine());
    }

private:
    std::mt19937_64 m_Engine;
};

// Big-endian without leading zeros: 65537 becomes 01 00 01.
FuzzBytes IntegerBytes(const CryptoPP::Integer& value)
{
    FuzzBytes bytes(value.MinEncodedSize());
    value.Encode(bytes.data(), bytes.size());
    return bytes;
}

CFuzzRsaKey MakeKey()
{
    // The fixed seed yields the same key in every run, so stored inputs encrypted for it can still
    // be decrypted.
    CSeededGenerator generator(0x51C0FFEE);
    CryptoPP::RSA::PrivateKey key;
    key.Initialize(generator, 1024, 65537);
    CryptoPP::ByteQueue queue;
    key.Save(queue);
    CFuzzRsaKey out;
    out.m_PrivateKeyDer.resize(queue.CurrentSize());
    queue.Get(out.m_PrivateKeyDer.data(), out.m_PrivateKeyDer.size());
    out.m_Modulus = IntegerBytes(key.GetModulus());
    out.m_Exponent = IntegerBytes(key.GetPublicExponent());
    return out;
}

} // namespace

const CFuzzRsaKey& FuzzRsaKey()
{
    // Generated on first use and then kept, since making a key for each input would be slow.
    static const CFuzzRsaKey s_Key = MakeKey();
    return s_Key;
}

// With a 1024-bit modulus and OAEP over SHA-1, the plaintext may have at most 128 - 2 * 20 - 2 =
// 86 bytes; the encryptor throws on a longer one.
FuzzBytes FuzzRsaEncrypt(const FuzzBytes& plain)
{
    const CFuzzRsaKey& key = FuzzRsaKey();
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Initialize(CryptoPP::Integer(key.m_Modulus.data(), key.m_Modulus.size()),
                         CryptoPP::Integer(key.m_Exponent.data(), key.m_Exponent.size()));
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor encryptor(publicKey);
    // Seeding by length makes the ciphertext repeatable; plaintexts of equal length share their
    // OAEP random bytes.
    CSeededGenerator generator(plain.size());
    FuzzBytes out(encryptor.CiphertextLength(plain.size()));
    encryptor.Encrypt(generator, plain.data(), plain.size(), out.data());
    return out;
}

// Adds no padding: the plaintext must be a multiple of 16 bytes, and 16 bytes are read from iv
// whatever its size.
FuzzBytes FuzzAesCbcEncrypt(const FuzzBytes& key, const FuzzBytes& iv, const FuzzBytes& plain)
{
    FuzzBytes out(plain);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(key.data(), key.size(), iv.data());
    aes.ProcessData(out.data(), out.data(), out.size());
    return out;
}

// ---- frames -----------------------------------------------------------------

FuzzBytes FuzzRequestFrame(int32_t nMessageId, int32_t nOperation, const FuzzBytes& body)
{
    FuzzBytes output(4096 + body.size());
    auto* pSender = new BufferSender(nullptr, 0, output.data(), static_cast<int>(output.size()));
    XDRArchive archive(new CSendReceiveBuffer(pSender, 1024, 1024), 4096, 4096);
    ApiFramePrefix prefix;
    prefix.m_nVersion = 1;
    prefix.m_nSequence = 2;
    // The prefix counts the request header and the body but not itself; the header's own size
    // field counts the body alone.
    prefix.m_nLength = API_REQUEST_HEADER_SIZE + static_cast<int64_t>(body.size());
    ApiRequestHeader header;
    header.m_nMessageId = nMessageId;
    header.m_nOperation = nOperation;
    header.m_nBodySize = static_cast<int64_t>(body.size());
    bool bOk = prefix.Write(&archive) && header.Write(&archive);
    if (bOk && !body.empty())
        bOk = archive.PutFixedBytes(body.data(), static_cast<unsigned>(body.size()));
    if (!bOk || !archive.Flush()) {
        fprintf(stderr, "cannot write a request frame\n");
        exit(1);
    }
    // Valid only after the flush, because the archive holds written bytes back until then.
    output.resize(static_cast<size_t>(pSender->GetWritePosition()));
    return output;
}

void FuzzAppendBE32(FuzzBytes& to, uint32_t n)
{
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        to.push_back(static_cast<unsigned char>(n >> nShift));
}

// ---- channel ----------------------------------------------------------------

void FuzzDriveChannel(CGenericSendReceiveBuffer& channel, const CFuzzSender& sender)
{
    // Four idle steps in a row end the loop, so each of these lengths has been tried once without
    // progress. None may exceed the size of block.
    static constexpr unsigned kReadLengths[] = {1, 16, 4, 300};
    unsigned char block[300];
    size_t nDelivered = 0;
    for (unsigned nStep = 0, nIdle = 0; nIdle < 4 && nStep < 20000; ++nStep) {
        // Progress is the sum of bytes taken from the input, sent and delivered; a change in it
        // resets the idle count.
        const size_t nBefore = sender.Received() + sender.SentCount() + nDelivered;
        const unsigned nLength = kReadLengths[nStep % 4];
        if (channel.Receive(block, nLength)) {
            // Received blocks are echoed, so the input also drives the sending side.
            nDelivered += nLength;
            channel.Send(block, nLength, true);
        }
        if (channel.HasPendingSend())
            channel.Send(nullptr, 0, true);
        // The results are ignored; these calls are here to run in whatever state the input has
        // produced.
        channel.HasPendingReceive();
        channel.GetHandshakeState();
        channel.IsEncrypted();
        if (!channel.IsConnected())
            break;
        nIdle = sender.Received() + sender.SentCount() + nDelivered == nBefore ? nIdle + 1 : 0;
    }
    if (!channel.IsConnected()) {
        // Once closed, the channel must refuse both directions and pass nothing on to the sender,
        // even when a call reports failure.
        const size_t nSent = sender.SentCount();
        if (channel.Receive(block, 1) || channel.Send(block, 1, true) || sender.SentCount() != nSent) {
            fprintf(stderr, "a closed channel moved bytes\n");
            abort();
        }
    }
}

// ---- the memory archive -----------------------------------------------------

CFuzzMemoryXdr::CFuzzMemoryXdr(const FuzzBytes& input, size_t nOutput) : m_Input(input), m_Output(nOutput)
{
    // The sender keeps pointers into both buffers, so neither may be resized while the archive is
    // in use.
    m_pSender = new BufferSender(m_Input.data(), static_cast<int>(m_Input.size()), m_Output.data(),
                                 static_cast<int>(m_Output.size()));
    m_pArchive = std::make_unique<XDRArchive>(new CSendReceiveBuffer(m_pSender, 1024, 1024), 4096, 4096);
    m_pArchive->m_nMessageRemaining = static_cast<int64_t>(m_Input.size());
}

// Defined here, where XDRArchive is a complete type, as deleting through unique_ptr requires.
CFuzzMemoryXdr::~CFuzzMemoryXdr() = default;

bool CFuzzMemoryXdr::Written(FuzzBytes& bytes)
{
    if (!m_pArchive->Flush())
        return false;
    bytes.assign(m_Output.begin(), m_Output.begin() + m_pSender->GetWritePosition());
    return true;
}

// ---------------------------------------------------------------------------
// records

const char* FuzzRecordFieldFault(const ApiRecordLayout& layout, const void* pRecord)
{
    // Returns the first fault found, or null. Kinds other than texts and counted bytes are not
    // checked.
    const auto* pBytes = static_cast<const char*>(pRecord);
    for (uint32_t n = 0; n < layout.nFields; ++n) {
        const apirecord::FieldDesc& field = layout.pFields[n];
        switch (field.eKind) {
        case apirecord::FieldKind::kTextBytes:
        case apirecord::FieldKind::kWChar:
            // The 0 must lie inside the field: with a capacity of 4, "abc" passes and "abcd"
            // without its end is a fault.
            if (memchr(pBytes + field.nOffset, 0, field.nCapacity) == nullptr)
                return "a text does not end within its field";
            break;
        case apirecord::FieldKind::kCountedBytes: {
            int64_t nLength = 0;
            if (field.nLinkSize == 8) {
                memcpy(&nLength, pBytes + field.nLinkOffset, 8);
            } else {
                int32_t n32 = 0;
                memcpy(&n32, pBytes + field.nLinkOffset, 4);
                nLength = n32;
            }
            // An announced field may state a length above its capacity; for it only a negative
            // length is a fault.
            if (nLength < 0 || (!field.bAnnounced && nLength > field.nCapacity))
                return "a counted value holds more than its buffer";
            break;
        }
        default:
            break;
        }
    }
    return nullptr;
}

void FuzzFillRecord(const ApiRecordLayout& layout, void* pRecord)
{
    auto* pBytes = static_cast<char*>(pRecord);
    for (uint32_t n = 0; n < layout.nFields; ++n) {
        const apirecord::FieldDesc& field = layout.pFields[n];
        char* pMember = pBytes + field.nOffset;
        // Numbering by position gives neighbouring fields different values, so mixed-up fields
        // show. The third field gets 3, or 1.5 as a float; halves are exact in binary and survive
        // a round trip.
        const int32_t nValue = static_cast<int32_t>(n + 1);
        switch (field.eKind) {
        case apirecord::FieldKind::kInt32: memcpy(pMember, &nValue, 4); break;
        case apirecord::FieldKind::kInt64: {
            const int64_t n64 = nValue;
            memcpy(pMember, &n64, 8);
            break;
        }
        case apirecord::FieldKind::kFloat: {
            const float f = static_cast<float>(nValue) / 2;
            memcpy(pMember, &f, 4);
            break;
        }
        case apirecord::FieldKind::kDouble: {
            const double d = static_cast<double>(nValue) / 2;
            memcpy(pMember, &d, 8);
            break;
        }
        case apirecord::FieldKind::kCountedBytes: {
            // A small buffer takes a prefix: capacity 2 stores "ab" with length 2.
            const uint32_t nLength = std::min<uint32_t>(3, field.nCapacity);
            memcpy(pMember, "abc", nLength);
            if (field.nLinkSize == 8) {
                const int64_t n64 = nLength;
                memcpy(pBytes + field.nLinkOffset, &n64, 8);
            } else {
                const int32_t n32 = static_cast<int32_t>(nLength);
                memcpy(pBytes + field.nLinkOffset, &n32, 4);
            }
            break;
        }
        case apirecord::FieldKind::kTextBytes:
        case apirecord::FieldKind::kWChar:
            // Three bytes include the closing 0 that FuzzRecordFieldFault looks for. Shorter
            // fields keep what the caller had in them.
            if (field.nCapacity >= 9)
                memcpy(pMember, "ab", 3);
            break;
        case apirecord::FieldKind::kFixedBytes:
        case apirecord::FieldKind::kFixedLenBytes: memset(pMember, 'f', field.nCapacity); break;
        // Assigns to a live std::string, so pRecord must be a constructed record, not raw memory.
        case apirecord::FieldKind::kWString: *reinterpret_cast<std::string*>(pMember) = "ab"; break;
        case apirecord::FieldKind::kWFixed:
            // Capacity counts 16-bit units here, so the field spans twice as many bytes; unit 26
            // starts again at 'a'.
            for (uint32_t u = 0; u < field.nCapacity; ++u) {
                const uint16_t nUnit = static_cast<uint16_t>('a' + u % 26);
                memcpy(pMember + 2 * u, &nUnit, 2);
            }
            break;
        }
    }
}

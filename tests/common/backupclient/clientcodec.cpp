/*
 * Turns plain bytes into compressed, padded and enciphered form and back, either as one whole
 * block (EncodeBlock, DecodeBlock) or as a stream fed in pieces (CDataEncoder, CDataDecoder).
 * Encoding compresses first, pads to 16 bytes and enciphers last; decoding runs the same steps
 * backwards and hands the plain bytes to a sink. The compressors live in a CClientCompressors that
 * the caller passes in, and stream objects keep a reference to it, so it must outlive them. The
 * streams carry leftovers from one Feed to the next, so Finish has to follow the last Feed before
 * the result is complete. Failures return false, with the reason in sWhy.
 */
#include "clientcodec.h"

#include <zlib.h>

#include <cstring>

#include "api/encryptioncache.h"
#include "ombrixapi/apierror.h"

namespace backupclient {

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time since its start to a counter when it ends.
class CTimed {
public:
    // A null counter switches the timing off, so callers can create the object unconditionally.
    explicit CTimed(std::chrono::nanoseconds* pCounter) : m_pCounter(pCounter), m_Start(Clock::now()) {}
    ~CTimed()
    {
        if (m_pCounter != nullptr)
            *m_pCounter += Clock::now() - m_Start;
    }
    // Not copyable, because a copy would add the same span to the counter a second time.
    CTimed(const CTimed&) = delete;
    CTimed& operator=(const CTimed&) = delete;

private:
    std::chrono::nanoseconds* m_pCounter;
    Clock::time_point m_Start;
};

constexpr size_t kCipherBlock = 16;
constexpr size_t kMaxPadding = 16;
// One byte with the stored flag and the padding count, then the frame length in two bytes, low
// byte first.
constexpr size_t kFrameHead = 3;
// Set in the first head byte when the payload is the plain bytes themselves. The padding count
// shares that byte and stays at 15 or less when written, so it never reaches this bit.
constexpr unsigned char kFrameStored = 0x80;

// Works in place. Zero bytes succeed without a call to the cipher, so an empty buffer with a null
// data pointer is fine.
bool Encipher(CEncryption& cipher, unsigned char* p, size_t n, std::string& sWhy)
{
    CApiError error;
    if (n != 0 && !cipher.Encrypt(p, p, static_cast<uint32_t>(n), error)) {
        sWhy = "encipher: " + error.m_sText;
        return false;
    }
    return true;
}

bool Decipher(CEncryption& cipher, unsigned char* p, size_t n, std::string& sWhy)
{
    CApiError error;
    if (n != 0 && !cipher.Decrypt(p, p, static_cast<uint32_t>(n), error)) {
        sWhy = "decipher: " + error.m_sText;
        return false;
    }
    return true;
}

// The padding count at the end of deciphered bytes, checked.
bool PaddingCount(const Bytes& bytes, size_t& nCount, std::string& sWhy)
{
    if (bytes.empty()) {
        sWhy = "no padding";
        return false;
    }
    nCount = bytes.back();
    // The count must be 1 to 16 and no larger than the data, so that callers can subtract it from
    // the size without wrapping below zero.
    if (nCount == 0 || nCount > kMaxPadding || nCount > bytes.size()) {
        sWhy = "invalid padding count " + std::to_string(nCount);
        return false;
    }
    return true;
}

}  // namespace

// Makes a new cipher object, keyed and with its IV set, or returns null with the reason in sWhy.
// Each whole-block call starts one of its own, while a data stream keeps one for its whole length.
std::unique_ptr<CEncryption> StartCipher(const SClientCipher& cipher, std::string& sWhy)
{
    if (cipher.type != kCipherNone && cipher.type != kCipherAes256) {
        sWhy = "cipher type " + std::to_string(cipher.type) + " is not one the client uses";
        return nullptr;
    }
    std::unique_ptr<CEncryption> pCipher = CEncryptionCache::Create(cipher.type);
    CApiError error;
    // The tests stop at the first failure, so the key is set before the IV and neither is touched
    // when no cipher was created.
    if (!pCipher || !pCipher->SetKey(cipher.key.data(), error) || !pCipher->SetIV(cipher.iv.data(), error)) {
        sWhy = "cipher: " + error.m_sText;
        return nullptr;
    }
    return pCipher;
}

CClientCompressors::CClientCompressors() = default;
CClientCompressors::~CClientCompressors() = default;

// The plug-in is loaded on the first LZO call and kept for later ones, so work that uses only zlib
// or no compression never needs it.
bool CClientCompressors::LoadLzo(std::string& sWhy)
{
    if (m_Lzo.IsLoaded())
        return true;
    CApiError error;
    if (!m_Lzo.Load(comp::GetBlockPluginPath().c_str(), error)) {
        sWhy = "LZO plug-in: " + error.m_sText;
        return false;
    }
    return true;
}

bool CClientCompressors::LzoCompress(const unsigned char* p, size_t n, Bytes& out, std::string& sWhy)
{
    if (!LoadLzo(sWhy))
        return false;
    const int32_t nRoom = m_Lzo.GetMaxCompressedLength(static_cast<int32_t>(n));
    // When the plug-in gives no bound, the usual LZO worst case is used: data that does not
    // compress grows a little, so 65536 bytes get room for 65536 + 4096 + 67 = 69699.
    out.resize(static_cast<size_t>(nRoom > 0 ? nRoom : static_cast<int32_t>(n + n / 16 + 64 + 3)));
    CApiError error;
    if (!m_Lzo.InitCompress(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), error)) {
        sWhy = "LZO: " + error.m_sText;
        return false;
    }
    const int32_t r = m_Lzo.CompressBlock(reinterpret_cast<const char*>(p), static_cast<int32_t>(n), error);
    if (r < 0) {
        sWhy = "LZO: " + error.m_sText;
        return false;
    }
    // The buffer was sized for the worst case; r is the length really written.
    out.resize(static_cast<size_t>(r));
    return true;
}

bool CClientCompressors::LzoDecompress(const unsigned char* p, size_t n, Bytes& out, std::string& sWhy)
{
    if (!LoadLzo(sWhy))
        return false;
    // The plain length is not stored with the data, so the room is fixed. It comfortably holds one
    // stream frame, which has at most kFramePlain plain bytes; a change of kFramePlain changes
    // this room with it.
    out.resize(2 * kFramePlain + 1024);
    CApiError error;
    if (!m_Lzo.InitDecompress(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), error)) {
        sWhy = "LZO: " + error.m_sText;
        return false;
    }
    const int32_t r = m_Lzo.Decompress(reinterpret_cast<const char*>(p), static_cast<int32_t>(n), error);
    if (r < 0) {
        sWhy = "LZO: " + error.m_sText;
        return false;
    }
    out.resize(static_cast<size_t>(r));
    return true;
}

void CClientCompressors::ZlibCompress(const unsigned char* p, size_t n, Bytes& out)
{
    // compressBound covers the worst case, so compress2 cannot run out of room. It then replaces
    // nOut with the real length, to which the buffer is cut.
    uLongf nOut = compressBound(static_cast<uLong>(n));
    out.resize(nOut);
    compress2(out.data(), &nOut, p, static_cast<uLong>(n), 6);
    out.resize(nOut);
}

// Unpacks through a fixed 64 KB buffer, so the plain size need not be known. Each round gives the
// sink what the buffer holds before the buffer is used again; a sink that returns false ends the
// work.
bool CClientCompressors::ZlibDecompress(const unsigned char* p, size_t n, const PlainSink& sink, std::string& sWhy)
{
    char buffer[65536];
    CApiError error;
    if (!m_Zlib.InitDecompress(buffer, sizeof(buffer), error)) {
        sWhy = "zlib: " + error.m_sText;
        return false;
    }
    int32_t r = m_Zlib.Decompress(reinterpret_cast<const char*>(p), static_cast<int32_t>(n), error);
    while (r != comp::COMPRESSION_DONE) {
        if (r < 0) {
            sWhy = "zlib: " + error.m_sText;
            return false;
        }
        if (r > 0 && !sink(reinterpret_cast<unsigned char*>(buffer), static_cast<size_t>(r))) {
            sWhy = "sink refused";
            return false;
        }
        m_Zlib.ResetCompress(error);
        r = m_Zlib.ContinueDecompress(error);
    }
    // Leaving the loop does not prove that the stream was complete: the input may just have run
    // out. Without this test, a truncated block would pass as a shorter one.
    if (!m_Zlib.HasStreamEnded()) {
        sWhy = "zlib stream cut short";
        return false;
    }
    return true;
}

// Enciphers in place with a fresh cipher. The length is not checked here, so the caller pads to a
// multiple of 16 first, as EncodeBlock does.
bool EncipherWhole(const SClientCipher& cipher, Bytes& bytes, std::string& sWhy)
{
    std::unique_ptr<CEncryption> pCipher = StartCipher(cipher, sWhy);
    return pCipher && Encipher(*pCipher, bytes.data(), bytes.size(), sWhy);
}

bool DecipherWhole(const SClientCipher& cipher, Bytes& bytes, std::string& sWhy)
{
    if (bytes.size() % kCipherBlock != 0) {
        sWhy = "enciphered length " + std::to_string(bytes.size()) + " is not a multiple of 16";
        return false;
    }
    std::unique_ptr<CEncryption> pCipher = StartCipher(cipher, sWhy);
    return pCipher && Decipher(*pCipher, bytes.data(), bytes.size(), sWhy);
}

void AppendPadding(Bytes& bytes)
{
    // Adds 1 to 16 bytes, each holding the count: 30 bytes get two bytes of value 2, and 32 bytes
    // get sixteen of value 16. A full multiple still grows by a block, so that the last byte is a
    // count in every case.
    const size_t nPad = kCipherBlock - bytes.size() % kCipherBlock;
    bytes.insert(bytes.end(), nPad, static_cast<unsigned char>(nPad));
}

// Builds one of two layouts. Zlib data carries its padding count at the end, while uncompressed
// and LZO data carry it in a leading byte and are filled up with zeros. DecodeBlock must be
// changed together with this. Use stored and nType only when true is returned.
bool EncodeBlock(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode, const Bytes& plain,
                 Bytes& stored, uint8_t& nType, std::string& sWhy, SCodecTimes* pTimes)
{
    stored.clear();
    {
        CTimed timed(pTimes != nullptr ? &pTimes->compress : nullptr);
        if (nCode == kCodeZlib) {
            CClientCompressors::ZlibCompress(plain.data(), plain.size(), stored);
            AppendPadding(stored);
        } else if (nCode == kCodeNone || nCode == kCodeLzo) {
            Bytes payload;
            if (nCode == kCodeLzo) {
                if (!codecs.LzoCompress(plain.data(), plain.size(), payload, sWhy))
                    return false;
            } else {
                payload = plain;
            }
            // The leading count byte is part of the rounded length. A payload of 20 gives 21, so
            // 11 zeros make 32; a payload of 15 gives exactly 16 and needs none, which the outer
            // remainder turns from 16 into 0.
            const size_t nPad = (kCipherBlock - (1 + payload.size()) % kCipherBlock) % kCipherBlock;
            stored.push_back(static_cast<unsigned char>(nPad));
            stored.insert(stored.end(), payload.begin(), payload.end());
            stored.insert(stored.end(), nPad, 0);
        } else {
            sWhy = "block code " + std::to_string(nCode) + " is not one the client writes";
            return false;
        }
    }
    nType = static_cast<uint8_t>(nCode | kBlockCurrentCipher);
    // Starts after the block above has ended its own timer, so compression and enciphering are
    // counted apart.
    CTimed timed(pTimes != nullptr ? &pTimes->cipher : nullptr);
    return EncipherWhole(cipher, stored, sWhy);
}

// Reverses EncodeBlock on a copy, as deciphering works in place and the caller's bytes are const.
// The sink may already have received part of the data when a later step of a zlib block fails.
bool DecodeBlock(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nType, const unsigned char* p,
                 size_t n, const PlainSink& sink, std::string& sWhy)
{
    Bytes block(p, p + n);
    if (!DecipherWhole(cipher, block, sWhy))
        return false;
    // The compression code sits in the low four bits; the flag that EncodeBlock adds is dropped
    // here and not checked.
    const uint8_t nCode = nType & 0x0F;
    if (nCode == kCodeZlib) {
        size_t nPad = 0;
        if (!PaddingCount(block, nPad, sWhy))
            return false;
        return codecs.ZlibDecompress(block.data(), block.size() - nPad, sink, sWhy);
    }
    if (nCode != kCodeNone && nCode != kCodeLzo) {
        sWhy = "block type " + std::to_string(nType) + " is not one the client writes";
        return false;
    }
    // The count byte and the padding together must fit in the block, or the payload length below
    // would wrap. A 16-byte block with count 15 is valid and has an empty payload.
    if (block.empty() || block[0] > kMaxPadding || size_t{block[0]} + 1 > block.size()) {
        sWhy = "invalid block padding";
        return false;
    }
    const unsigned char* pPayload = block.data() + 1;
    const size_t nPayload = block.size() - 1 - block[0];
    // An empty payload is a valid empty block: neither the plug-in nor the sink is called.
    if (nPayload == 0)
        return true;
    if (nCode == kCodeNone)
        return sink(pPayload, nPayload) || (sWhy = "sink refused", false);
    Bytes plain;
    if (!codecs.LzoDecompress(pPayload, nPayload, plain, sWhy))
        return false;
    return sink(plain.data(), plain.size()) || (sWhy = "sink refused", false);
}

// ---- the data stream of a regular file ----

struct CDataEncoder::ZState {
    z_stream stream{};
    // Set only when deflateInit succeeded, so that the destructor does not end a stream that was
    // never set up.
    bool bStarted = false;
    ~ZState()
    {
        if (bStarted)
            deflateEnd(&stream);
    }
};

// A constructor cannot return a failure, so it is kept in m_sStartError, and Feed and Finish
// report it. StartCipher writes to that string while m_pCipher is being initialised, so the class
// must declare m_sStartError before m_pCipher.
CDataEncoder::CDataEncoder(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode)
    : m_Codecs(codecs), m_pCipher(StartCipher(cipher, m_sStartError)), m_nCode(nCode)
{
    if (nCode == kCodeZlib) {
        m_pZ = std::make_unique<ZState>();
        // One deflate state serves all Feed calls, so the whole file becomes a single zlib stream,
        // unlike LZO, where each frame is packed on its own.
        m_pZ->bStarted = deflateInit(&m_pZ->stream, 6) == Z_OK;
        if (!m_pZ->bStarted)
            m_sStartError = "zlib: deflateInit failed";
    } else if (nCode != kCodeNone && nCode != kCodeLzo) {
        m_sStartError = "compression " + std::to_string(nCode) + " is not one the client writes";
    }
}

// Defined here because ZState is complete only in this place, which destroying m_pZ requires.
CDataEncoder::~CDataEncoder() = default;

// Packs one piece of at most kFramePlain bytes and appends it to m_Pending as head, payload and
// zero padding. Every frame is a multiple of 16 long, so frames follow each other on cipher block
// boundaries.
bool CDataEncoder::Frame(const unsigned char* p, size_t n, std::string& sWhy)
{
    Bytes packed;
    if (!m_Codecs.LzoCompress(p, n, packed, sWhy))
        return false;
    // Equal size also counts as no gain. The payload is therefore never longer than the plain
    // piece, which bounds the frame length.
    const bool bStored = packed.size() >= n;
    const Bytes& payload = bStored ? Bytes(p, p + n) : packed;
    const size_t nPad = (kCipherBlock - (kFrameHead + payload.size()) % kCipherBlock) % kCipherBlock;
    // The length covers head, payload and padding. A payload of 100 gives 103, so 9 zeros make
    // 112, and the head is 09 70 00, or 89 70 00 when stored. It has only 16 bits, so kFramePlain
    // must stay small enough for the rounded total to remain below 65536.
    const size_t nLength = kFrameHead + payload.size() + nPad;
    m_Pending.push_back(static_cast<unsigned char>((bStored ? kFrameStored : 0) | nPad));
    m_Pending.push_back(static_cast<unsigned char>(nLength & 0xFF));
    m_Pending.push_back(static_cast<unsigned char>(nLength >> 8));
    m_Pending.insert(m_Pending.end(), payload.begin(), payload.end());
    m_Pending.insert(m_Pending.end(), nPad, 0);
    return true;
}

bool CDataEncoder::Emit(Bytes& out, bool bAll, std::string& sWhy)
{
    // Until the end only whole cipher blocks leave: of 40 pending bytes 32 go out and 8 wait for
    // the next call. With bAll everything goes, which relies on Finish having brought m_Pending to
    // a multiple of 16.
    const size_t n = bAll ? m_Pending.size() : m_Pending.size() - m_Pending.size() % kCipherBlock;
    if (n == 0)
        return true;
    CTimed timed(&m_Times.cipher);
    if (!Encipher(*m_pCipher, m_Pending.data(), n, sWhy))
        return false;
    out.insert(out.end(), m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(n));
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

// Takes pieces of any size and appends to out without clearing it. A call may add nothing while
// bytes are still collecting in the compressor, the current frame or m_Pending.
bool CDataEncoder::Feed(const unsigned char* p, size_t n, Bytes& out, std::string& sWhy)
{
    if (!m_sStartError.empty() || !m_pCipher) {
        sWhy = m_sStartError;
        return false;
    }
    {
        CTimed timed(&m_Times.compress);
        if (m_nCode == kCodeNone) {
            m_Pending.insert(m_Pending.end(), p, p + n);
        } else if (m_nCode == kCodeZlib) {
            z_stream& z = m_pZ->stream;
            // zlib declares next_in without const but does not write to the input, so the cast is
            // harmless.
            z.next_in = const_cast<unsigned char*>(p);
            z.avail_in = static_cast<uInt>(n);
            unsigned char buffer[65536];
            // Ends when the input is consumed, not when all output has appeared. deflate may keep
            // bytes back, and a later Feed or Finish collects them.
            while (z.avail_in != 0) {
                z.next_out = buffer;
                z.avail_out = sizeof(buffer);
                deflate(&z, Z_NO_FLUSH);
                m_Pending.insert(m_Pending.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
            }
        } else {
            while (n != 0) {
                // m_Frame is emptied as soon as it is full, so at least one byte is taken each
                // round. With 10 bytes of room left and 25 given, 10 complete the frame and 15
                // begin the next.
                const size_t nTake = std::min(n, kFramePlain - m_Frame.size());
                m_Frame.insert(m_Frame.end(), p, p + nTake);
                p += nTake;
                n -= nTake;
                if (m_Frame.size() == kFramePlain) {
                    if (!Frame(m_Frame.data(), m_Frame.size(), sWhy))
                        return false;
                    m_Frame.clear();
                }
            }
        }
    }
    // Outside the timed scope, as Emit counts its own time as cipher time.
    return Emit(out, false, sWhy);
}

// Flushes the compressor, pads and enciphers the rest. It is called once, after the last Feed,
// since a finished deflate stream takes no more input.
bool CDataEncoder::Finish(Bytes& out, std::string& sWhy)
{
    if (!m_sStartError.empty() || !m_pCipher) {
        sWhy = m_sStartError;
        return false;
    }
    {
        CTimed timed(&m_Times.compress);
        if (m_nCode == kCodeZlib) {
            z_stream& z = m_pZ->stream;
            z.next_in = nullptr;
            z.avail_in = 0;
            unsigned char buffer[65536];
            int r = Z_OK;
            // One call may not be enough, as the rest can exceed the buffer. Z_OK and Z_BUF_ERROR
            // mean that deflate wants to be called again with fresh room.
            while (r != Z_STREAM_END) {
                z.next_out = buffer;
                z.avail_out = sizeof(buffer);
                r = deflate(&z, Z_FINISH);
                if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                    sWhy = "zlib: deflate failed";
                    return false;
                }
                m_Pending.insert(m_Pending.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
            }
        }
        if (m_nCode == kCodeLzo) {
            if (!m_Frame.empty() && !Frame(m_Frame.data(), m_Frame.size(), sWhy))
                return false;
            // Frames carry their own padding, so none is added at the end. An empty file thus
            // gives no bytes at all with LZO, but a full block of 16 padding bytes when
            // uncompressed.
            m_Frame.clear();
        } else {
            // Earlier output left in multiples of 16, so padding what remains also aligns the
            // stream as a whole.
            AppendPadding(m_Pending);
        }
    }
    return Emit(out, true, sWhy);
}

// Only checks the code and starts the cipher; zlib is started when the first bytes for it arrive.
// That decompressor belongs to the shared CClientCompressors, so two zlib streams must not be
// decoded in turns on the same one.
CDataDecoder::CDataDecoder(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode)
    : m_Codecs(codecs), m_pCipher(StartCipher(cipher, m_sStartError)), m_nCode(nCode)
{
    if (nCode != kCodeNone && nCode != kCodeZlib && nCode != kCodeLzo)
        m_sStartError = "compression " + std::to_string(nCode) + " is not one the client writes";
}

CDataDecoder::~CDataDecoder() = default;

bool CDataDecoder::Feed(const unsigned char* p, size_t n, const PlainSink& sink, std::string& sWhy)
{
    if (!m_sStartError.empty() || !m_pCipher) {
        sWhy = m_sStartError;
        return false;
    }
    m_Enciphered.insert(m_Enciphered.end(), p, p + n);
    // Pieces may be cut anywhere, but the cipher needs whole blocks, so up to 15 bytes wait in
    // m_Enciphered for the next call.
    const size_t nWhole = m_Enciphered.size() - m_Enciphered.size() % kCipherBlock;
    if (nWhole == 0)
        return true;
    if (!Decipher(*m_pCipher, m_Enciphered.data(), nWhole, sWhy))
        return false;
    Bytes plain(m_Enciphered.begin(), m_Enciphered.begin() + static_cast<std::ptrdiff_t>(nWhole));
    m_Enciphered.erase(m_Enciphered.begin(), m_Enciphered.begin() + static_cast<std::ptrdiff_t>(nWhole));
    return Decoded(plain.data(), plain.size(), false, sink, sWhy);
}

// Unpacks every complete frame in m_Frames and keeps an incomplete tail for the next call. With
// bLast set, a tail is an error.
bool CDataDecoder::Frames(bool bLast, const PlainSink& sink, std::string& sWhy)
{
    size_t nAt = 0;
    while (m_Frames.size() - nAt >= kFrameHead) {
        const unsigned char nHead = m_Frames[nAt];
        const size_t nPad = nHead & 0x7F;
        const size_t nLength = m_Frames[nAt + 1] | (size_t{m_Frames[nAt + 2]} << 8);
        // This keeps the payload length below from wrapping and makes nAt advance by at least 3,
        // so the loop cannot stand still. For head 09 70 00 the payload is 112 - 3 - 9 = 100.
        if (nPad > kMaxPadding || nLength < kFrameHead + nPad) {
            sWhy = "invalid frame head";
            return false;
        }
        if (m_Frames.size() - nAt < nLength)
            break;
        const unsigned char* pPayload = m_Frames.data() + nAt + kFrameHead;
        const size_t nPayload = nLength - kFrameHead - nPad;
        if (nPayload != 0) {
            if ((nHead & kFrameStored) != 0) {
                if (!sink(pPayload, nPayload)) {
                    sWhy = "sink refused";
                    return false;
                }
            } else {
                Bytes plain;
                if (!m_Codecs.LzoDecompress(pPayload, nPayload, plain, sWhy))
                    return false;
                if (!sink(plain.data(), plain.size())) {
                    sWhy = "sink refused";
                    return false;
                }
            }
        }
        nAt += nLength;
    }
    // Done after the loop, because erasing earlier would move the bytes that pPayload and nAt
    // refer to.
    m_Frames.erase(m_Frames.begin(), m_Frames.begin() + static_cast<std::ptrdiff_t>(nAt));
    if (bLast && !m_Frames.empty()) {
        sWhy = "a frame is cut short";
        return false;
    }
    return true;
}

bool CDataDecoder::Decoded(const unsigned char* p, size_t n, bool bLast, const PlainSink& sink, std::string& sWhy)
{
    if (m_nCode == kCodeLzo) {
        m_Frames.insert(m_Frames.end(), p, p + n);
        return Frames(bLast, sink, sWhy);
    }
    // Codes 0 and 2: the last 16 bytes may be padding until the end.
    m_Held.insert(m_Held.end(), p, p + n);
    // Which bytes are padding is known only at the end, so the newest 16 are held back: of 48 held
    // bytes 32 pass. If Finish then finds a last byte of 5, another 11 pass and 5 are dropped.
    size_t nPass = m_Held.size() > kMaxPadding ? m_Held.size() - kMaxPadding : 0;
    if (bLast) {
        size_t nPad = 0;
        if (!PaddingCount(m_Held, nPad, sWhy))
            return false;
        nPass = m_Held.size() - nPad;
    }
    if (nPass != 0) {
        if (m_nCode == kCodeNone) {
            if (!sink(m_Held.data(), nPass)) {
                sWhy = "sink refused";
                return false;
            }
        } else {
            comp::ZLIBCompression& zlib = m_Codecs.Zlib();
            char buffer[65536];
            CApiError error;
            // The output buffer is a local of this call, so a running stream has to be pointed at
            // the new one each time; starting it again instead would lose its state.
            if (!m_bZlibStarted) {
                m_bZlibStarted = true;
                if (!zlib.InitDecompress(buffer, sizeof(buffer), error)) {
                    sWhy = "zlib: " + error.m_sText;
                    return false;
                }
            } else if (!zlib.SetDecompressOutput(buffer, sizeof(buffer), error)) {
                sWhy = "zlib: " + error.m_sText;
                return false;
            }
            int32_t r = zlib.Decompress(reinterpret_cast<const char*>(m_Held.data()), static_cast<int32_t>(nPass), error);
            // Ends when this piece yields nothing more, whether or not the stream is complete. An
            // unfinished stream is normal here and is judged only in the last call.
            while (r != comp::COMPRESSION_DONE) {
                if (r < 0) {
                    sWhy = "zlib: " + error.m_sText;
                    return false;
                }
                if (r > 0 && !sink(reinterpret_cast<unsigned char*>(buffer), static_cast<size_t>(r))) {
                    sWhy = "sink refused";
                    return false;
                }
                zlib.ResetCompress(error);
                r = zlib.ContinueDecompress(error);
            }
        }
    }
    // Tested even if the last call passed no bytes, as when only padding was held. A stream that
    // never started had no data before its padding and is refused too.
    if (bLast && m_nCode == kCodeZlib && (!m_bZlibStarted || !m_Codecs.Zlib().HasStreamEnded())) {
        sWhy = "zlib stream cut short";
        return false;
    }
    if (bLast)
        m_Held.clear();
    else
        m_Held.erase(m_Held.begin(), m_Held.begin() + static_cast<std::ptrdiff_t>(nPass));
    return true;
}

// Releases the bytes held back for padding, so the sink can still be called here. What it received
// counts as the complete file only once this returns true.
bool CDataDecoder::Finish(const PlainSink& sink, std::string& sWhy)
{
    if (!m_sStartError.empty() || !m_pCipher) {
        sWhy = m_sStartError;
        return false;
    }
    // Feed leaves a rest here only when the total length was not a multiple of 16, which the
    // encoder never produces.
    if (!m_Enciphered.empty()) {
        sWhy = "enciphered data is not a multiple of 16 bytes";
        return false;
    }
    return Decoded(nullptr, 0, true, sink, sWhy);
}

}  // namespace backupclient

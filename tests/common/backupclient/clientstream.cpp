/*
 * Builds the stored stream of one file from its plain bytes, as a regular file or as a delta-coded
 * one, and turns a restored stream back into plain bytes piece by piece. Both encoders start from
 * the file description, which supplies the name, ACL, times, code and cipher. The decoder buffers
 * input until a header, signature, ACL or block is whole, while a regular file's data goes
 * straight on to its data decoder. Feed must see the whole stream in order before Finish checks
 * its end and the plain byte count. The decoder expects no name in its input, although the
 * encoders write one.
 */
#include "clientstream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "ombrixapi/apierror.h"
#include "utf16name.h"

namespace backupclient {

namespace {

// A file counts as delta-coded when either bit is set: 0x8000 for a master, 0x4000 for a delta.
constexpr uint64_t kFlagsDelta = 0xC000;
constexpr uint64_t kFlagSigned = 0x2000;
constexpr size_t kSignatureSize = 16;
constexpr size_t kBlockPrefix = 6;

bool AclBytes(const SClientFile& file, Bytes& acl, std::string& sWhy)
{
    acl.clear();
    // An empty ACL stays empty and gets no padding, so its stored length is 0. Any other ACL grows
    // by 1 to 16 bytes: 20 bytes become 32, and 16 also become 32.
    if (file.acl.empty())
        return true;
    acl = file.acl;
    AppendPadding(acl);
    return EncipherWhole(file.cipher, acl, sWhy);
}

void SetTimes(extendfs::CDataHeader& h, const SClientFile& file)
{
    const uint64_t nTime = WindowsFileTime(file.nModifyTime);
    h.modifyTimeLow = static_cast<uint32_t>(nTime);
    h.modifyTimeHigh = static_cast<uint32_t>(nTime >> 32);
    h.fileTime1Low = h.modifyTimeLow;
    h.fileTime1High = h.modifyTimeHigh;
    h.fileAttributes = file.nAttributes;
}

// Blocks coded on threads of their own: a large file's blocks beyond this
// many go to a few threads side by side, each block being enciphered from
// the IV on its own.
constexpr size_t kBlocksPerThread = 64;
constexpr size_t kMaxBlockThreads = 4;

// Codes each block's plain bytes into its stored form in place.
bool EncodeBlocks(CClientCompressors& codecs, const SClientCipher& cipher, uint8_t nCode,
                  std::vector<deltachain::SChainBlock>& blocks, std::string& sWhy, SCodecTimes* pTimes)
{
    // Codes the blocks nFrom, nFrom + nStep and so on. Ranges with the same step and different
    // starts below it share no block, so the threads need no lock on the vector.
    const auto codeRange = [&](CClientCompressors& c, size_t nFrom, size_t nStep, std::string& sError,
                               SCodecTimes* pT) {
        Bytes stored;
        for (size_t i = nFrom; i < blocks.size(); i += nStep) {
            deltachain::SChainBlock& block = blocks[i];
            // An empty block has nothing to code and keeps its type byte.
            if (block.stored.empty())
                continue;
            if (!EncodeBlock(c, cipher, nCode, block.stored, stored, block.type, sError, pT))
                return false;
            // The block takes the coded bytes and its old plain buffer becomes the output buffer
            // of the next call, which saves allocations.
            block.stored.swap(stored);
        }
        return true;
    };
    // Fewer than 128 blocks stay on the calling thread, since 127 / 64 is 1. 200 blocks give 3
    // threads, and 256 or more give 4.
    const size_t nThreads = std::min(kMaxBlockThreads, blocks.size() / kBlocksPerThread);
    if (nThreads < 2)
        return codeRange(codecs, 0, 1, sWhy, pTimes);
    // Block i goes to thread i % nThreads; thread 0 is this one.
    std::vector<std::unique_ptr<CClientCompressors>> own(nThreads);
    std::vector<std::string> errors(nThreads);
    std::vector<SCodecTimes> times(nThreads);
    // Elements are char because vector<bool> packs flags into shared words, and threads writing
    // neighbouring flags would then race.
    std::vector<char> ok(nThreads, 1);
    std::vector<std::thread> threads;
    for (size_t t = 1; t < nThreads; ++t) {
        // Each extra thread gets compressors of its own because they have no locking. Entry 0
        // stays null, as this thread uses the caller's.
        own[t] = std::make_unique<CClientCompressors>();
        threads.emplace_back([&, t] { ok[t] = codeRange(*own[t], t, nThreads, errors[t], &times[t]); });
    }
    ok[0] = codeRange(codecs, 0, nThreads, errors[0], &times[0]);
    // All threads are joined before any result is read, and even when thread 0 failed: they refer
    // to locals of this function, and destroying a joinable thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    // The times are summed over the threads, so they can exceed the elapsed time. The message kept
    // is that of the lowest-numbered thread that failed, provided sWhy came in empty.
    for (size_t t = 0; t < nThreads; ++t) {
        if (pTimes != nullptr) {
            pTimes->compress += times[t].compress;
            pTimes->cipher += times[t].cipher;
        }
        if (!ok[t] && sWhy.empty())
            sWhy = errors[t];
    }
    return std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; });
}

}  // namespace

std::array<unsigned char, 16> FreshIv()
{
    // One source per thread: opening it costs more than a file's IV.
    thread_local std::random_device random;
    std::array<unsigned char, 16> iv{};
    for (size_t i = 0; i < iv.size(); i += 4) {
        const uint32_t n = random();
        std::memcpy(iv.data() + i, &n, 4);
    }
    return iv;
}

uint64_t WindowsFileTime(int64_t nUnixSeconds)
{
    // Second 0 gives 116444736000000000 and second 1 gives 116444736010000000. Times before 1970
    // work too: the unsigned product wraps and the addition wraps it back, so -1 gives
    // 116444735990000000.
    return static_cast<uint64_t>(nUnixSeconds) * 10000000ULL + 116444736000000000ULL;
}

// Replaces whatever out held, so it must run before any data is appended. The ACL is enciphered
// first because the header carries its padded length.
bool RegularStreamHead(const SClientFile& file, uint64_t nSize, Bytes& out, std::string& sWhy)
{
    Bytes name;
    if (!Utf16FromUtf8(file.sName, name)) {
        sWhy = "the name is not UTF-8";
        return false;
    }
    Bytes acl;
    if (!AclBytes(file, acl, sWhy))
        return false;
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.compressionType = file.nCode;
    h.encryptionType = file.cipher.type;
    h.secondEncryptionType = file.cipher.type;
    // The length is in UTF-16 units, not bytes: a two-letter ASCII name takes 4 bytes and counts
    // 2, and a character outside the basic plane counts 2 by itself.
    h.nameLength = static_cast<uint16_t>(name.size() / 2);
    h.aclLength = acl.size();
    h.fileFlags |= file.nHeaderFlags;
    h.fileSize = nSize;
    h.streamSize = nSize;
    h.backupTime = file.nBackupTime;
    SetTimes(h, file);
    std::memcpy(h.encryptIv, file.cipher.iv.data(), 16);
    std::memcpy(h.secondIv, file.cipher.iv.data(), 16);
    // The header is encoded into a buffer of the largest size, then cut to the length really
    // written so that the name follows it directly.
    out.assign(extendfs::MaxDataHeaderSize(), 0);
    const int n = h.Encode(out.data(), static_cast<unsigned>(out.size()), false);
    if (n <= 0) {
        sWhy = "the data header was not encoded";
        return false;
    }
    out.resize(static_cast<size_t>(n));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), acl.begin(), acl.end());
    return true;
}

bool EncodeRegularStream(CClientCompressors& codecs, const SClientFile& file, const Bytes& plain, Bytes& out,
                         std::string& sWhy, SCodecTimes* pTimes)
{
    if (!RegularStreamHead(file, plain.size(), out, sWhy))
        return false;
    CDataEncoder encoder(codecs, file.cipher, file.nCode);
    // Feed and Finish append behind the head already in out. On failure out is left partly filled
    // and the times are not added.
    if (!encoder.Feed(plain.data(), plain.size(), out, sWhy) || !encoder.Finish(out, sWhy))
        return false;
    if (pTimes != nullptr) {
        pTimes->compress += encoder.Times().compress;
        pTimes->cipher += encoder.Times().cipher;
    }
    return true;
}

bool EncodeDeltaStream(CClientCompressors& codecs, const SClientFile& file, const Bytes& plain,
                       const SDeltaBase* pBase, int64_t nGeneration, Bytes& out, std::string& sWhy,
                       SCodecTimes* pTimes, size_t nBlockSize)
{
    return EncodeDeltaStream(codecs, file, plain.data(), plain.size(), pBase, nGeneration, out, sWhy, pTimes,
                             nBlockSize);
}

bool EncodeDeltaStream(CClientCompressors& codecs, const SClientFile& file, const unsigned char* p, size_t n,
                       const SDeltaBase* pBase, int64_t nGeneration, Bytes& out, std::string& sWhy,
                       SCodecTimes* pTimes, size_t nBlockSize)
{
    Bytes name;
    if (!Utf16FromUtf8(file.sName, name)) {
        sWhy = "the name is not UTF-8";
        return false;
    }
    // Works on a copy so that the base's IV can replace the file's own. The ACL, the header and
    // the blocks must all use this one IV.
    SClientFile coded = file;
    if (pBase != nullptr)
        coded.cipher.iv = pBase->iv;
    deltachain::SChainOptions options;
    options.blockSize = nBlockSize;
    // The generator gets a placeholder with as many UTF-16 units as the real name, so the real one
    // can later be written over it without moving anything.
    options.name.assign(name.size() / 2, 'n');
    if (!AclBytes(coded, options.acl, sWhy))
        return false;
    options.iv = coded.cipher.iv;
    std::vector<deltachain::SBytesView> generations;
    if (pBase != nullptr)
        generations.push_back(deltachain::SBytesView{pBase->plain.data(), pBase->plain.size()});
    // The base, if there is one, comes first, so the last file of the chain is the wanted one: a
    // delta on the base, or a master when the new bytes stand alone.
    generations.push_back(deltachain::SBytesView{p, n});
    deltachain::SDeltaChain chain = deltachain::BuildChain(generations, options);
    deltachain::SChainFile f = std::move(chain.files.back());
    // The caller's generation numbers and backup times replace the generator's. A master has 0 for
    // both previous values.
    f.generation = nGeneration;
    f.previous = pBase != nullptr ? pBase->nGeneration : 0;
    f.backupTime = file.nBackupTime;
    f.previousBackupTime = pBase != nullptr ? pBase->nBackupTime : 0;
    f.compressionType = file.nCode;
    f.encryptionType = file.cipher.type;
    f.extraFlags |= file.nHeaderFlags;   // which key enciphers it
    // The blocks are coded before the file is laid out, because coding changes their lengths and
    // types.
    if (!EncodeBlocks(codecs, coded.cipher, file.nCode, f.blocks, sWhy, pTimes))
        return false;
    deltachain::SFileLayout layout;
    out = deltachain::StoredFileBytes(f, &layout);
    // The real name over the generator's placeholder (both UTF-16LE).
    std::memcpy(out.data() + layout.headerLength, name.data(), name.size());
    // The file's times and attributes into the header.
    extendfs::CDataHeader h;
    CApiError error;
    if (extendfs::DecodeDataHeader(h, out.data(), static_cast<unsigned>(layout.headerLength), error) <= 0) {
        sWhy = "the generated header does not decode: " + error.m_sText;
        return false;
    }
    SetTimes(h, file);
    // The name starts right behind the header, so the new encoding must fill exactly the same
    // length. A shorter or longer one would no longer meet the name.
    if (h.Encode(out.data(), static_cast<unsigned>(layout.headerLength), true) !=
        static_cast<int>(layout.headerLength)) {
        sWhy = "the header changed its size";
        return false;
    }
    return true;
}

// ---- the decoder ----

std::array<unsigned char, 32> KeyForHeaderFlags(const SClientKeys& keys, uint64_t nFileFlags)
{
    // The zero key is tested first and wins when both flags are set: flags 0x1001 give 32 zero
    // bytes.
    if ((nFileFlags & kHeaderZeroKey) != 0)
        return {};
    return (nFileFlags & kHeaderAccountKey) != 0 ? keys.account : keys.client;
}

CClientStreamDecoder::CClientStreamDecoder(CClientCompressors& codecs, const std::array<unsigned char, 32>& key)
    : m_Codecs(codecs)
{
    // m_bByFlags stays false here, so the header's key flags are ignored and this key is used
    // throughout.
    m_Keys.client = key;
}

CClientStreamDecoder::CClientStreamDecoder(CClientCompressors& codecs, const SClientKeys& keys)
    : m_Codecs(codecs), m_Keys(keys), m_bByFlags(true)
{
}

CClientStreamDecoder::~CClientStreamDecoder() = default;

// Needs a decoded header, since the IV, and with m_bByFlags also the key, come from it. The type
// is passed in because a delta block names its own.
SClientCipher CClientStreamDecoder::Cipher(uint8_t nType) const
{
    SClientCipher cipher;
    cipher.type = nType;
    cipher.key = m_bByFlags ? KeyForHeaderFlags(m_Keys, m_Header.fileFlags) : m_Keys.client;
    std::memcpy(cipher.iv.data(), m_Header.encryptIv, 16);
    return cipher;
}

bool CClientStreamDecoder::Feed(const unsigned char* p, size_t n, const PlainSink& sink, std::string& sWhy)
{
    // Counts the plain bytes on their way to the sink, for the size check in Finish. Step gets
    // this wrapper as its sink and must not count again.
    const PlainSink counted = [&](const unsigned char* pPlain, size_t nPlain) {
        m_nPlain += nPlain;
        return sink(pPlain, nPlain);
    };
    if (m_Part == Part::Data)
        return m_pData->Feed(p, n, counted, sWhy);
    m_Buffer.insert(m_Buffer.end(), p, p + n);
    return Step(counted, sWhy);
}

// Consumes as many whole parts as the buffer holds. Each finished part moves nAt on and sets
// bProgress; a part still incomplete ends the loop and waits for the next Feed.
bool CClientStreamDecoder::Step(const PlainSink& sink, std::string& sWhy)
{
    size_t nAt = 0;
    bool bProgress = true;
    while (bProgress) {
        bProgress = false;
        const size_t nHave = m_Buffer.size() - nAt;
        const unsigned char* p = m_Buffer.data() + nAt;
        switch (m_Part) {
        case Part::Header: {
            CApiError error;
            const int r = extendfs::DecodeDataHeader(m_Header, p, static_cast<unsigned>(nHave), error);
            // 0 is a broken header and a positive result is its length. A negative one falls
            // through to the break, and decoding is tried again from the header's start once more
            // bytes have come.
            if (r == 0) {
                sWhy = "data header: " + error.m_sText;
                return false;
            }
            if (r > 0) {
                nAt += static_cast<size_t>(r);
                m_Part = (m_Header.fileFlags & kFlagSigned) != 0 ? Part::Signature : Part::Acl;
                bProgress = true;
            }
            break;
        }
        case Part::Signature:
            // The signature's 16 bytes are skipped without being looked at.
            if (nHave >= kSignatureSize) {
                nAt += kSignatureSize;
                m_Part = Part::Acl;
                bProgress = true;
            }
            break;
        case Part::Acl:
            // With an ACL length of 0 this holds even for an empty buffer, so the decoder moves on
            // at once without deciphering or a padding check.
            if (nHave >= m_Header.aclLength) {
                m_Acl.assign(p, p + m_Header.aclLength);
                nAt += m_Header.aclLength;
                if (!m_Acl.empty()) {
                    // The ACL is the file's own: enciphered with the file's
                    // first cipher values, which an extended header's second
                    // copy keeps (a library link's restore takes the data's
                    // cipher from its library file).
                    SClientCipher aclCipher = Cipher(m_Header.encryptionType);
                    if ((m_Header.headerFlags & extendfs::kHeaderFlagSecondCipher) != 0) {
                        aclCipher.type = m_Header.secondEncryptionType;
                        std::memcpy(aclCipher.iv.data(), m_Header.secondIv, 16);
                    }
                    if (!DecipherWhole(aclCipher, m_Acl, sWhy))
                        return false;
                    // The last byte tells how many to cut: 32 bytes ending in 12 leave an ACL of
                    // 20.
                    const size_t nPad = m_Acl.back();
                    if (nPad == 0 || nPad > 16 || nPad > m_Acl.size()) {
                        sWhy = "invalid ACL padding";
                        return false;
                    }
                    m_Acl.resize(m_Acl.size() - nPad);
                }
                if ((m_Header.fileFlags & kFlagsDelta) != 0) {
                    m_Part = Part::Blocks;
                    bProgress = true;
                } else {
                    m_pData = std::make_unique<CDataDecoder>(m_Codecs, Cipher(m_Header.encryptionType),
                                                             m_Header.compressionType);
                    m_Part = Part::Data;
                    // The bytes behind the ACL already belong to the data and are handed over
                    // here; later pieces bypass the buffer. Returning directly skips the erase
                    // below, whose nAt would no longer fit the cleared buffer.
                    const bool bOk = m_pData->Feed(m_Buffer.data() + nAt, m_Buffer.size() - nAt, sink, sWhy);
                    m_Buffer.clear();
                    return bOk;
                }
            }
            break;
        case Part::Blocks:
            if (nHave >= kBlockPrefix) {
                // Little-endian: the bytes 10 01 00 00 (hex) give 272, so the block is decoded
                // once 278 bytes are there, prefix included.
                const uint32_t nSize = p[2] | (uint32_t{p[3]} << 8) | (uint32_t{p[4]} << 16) | (uint32_t{p[5]} << 24);
                if (nHave >= kBlockPrefix + nSize) {
                    if (!DecodeBlock(m_Codecs, Cipher(p[1]), p[0], p + kBlockPrefix, nSize, sink, sWhy))
                        return false;
                    nAt += kBlockPrefix + nSize;
                    bProgress = true;
                }
            }
            break;
        case Part::Data:
            break;
        }
    }
    // Consumed bytes are removed once, after the loop, so p stays valid within each pass. What
    // remains is the start of an unfinished part.
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(nAt));
    return true;
}

bool CClientStreamDecoder::Finish(const PlainSink& sink, std::string& sWhy)
{
    const PlainSink counted = [&](const unsigned char* pPlain, size_t nPlain) {
        m_nPlain += nPlain;
        return sink(pPlain, nPlain);
    };
    // A regular file's end is checked by its data decoder. Blocks have no end mark, so a
    // delta-coded stream may end after any whole block, or with none, as long as nothing is left
    // in the buffer.
    if (m_Part == Part::Data) {
        if (!m_pData->Finish(counted, sWhy))
            return false;
    } else if (m_Part != Part::Blocks || !m_Buffer.empty()) {
        sWhy = "the stream ends inside a part";
        return false;
    }
    // This also catches a delta-coded stream cut exactly between two blocks, which the check above
    // lets pass.
    if (m_nPlain != m_Header.fileSize) {
        sWhy = "the data gives " + std::to_string(m_nPlain) + " bytes, the header says " +
               std::to_string(m_Header.fileSize);
        return false;
    }
    return true;
}

bool DecodeClientStream(CClientCompressors& codecs, const std::array<unsigned char, 32>& key, const Bytes& stream,
                        Bytes& plain, std::string& sWhy, extendfs::CDataHeader* pHeader)
{
    // On failure plain keeps the bytes decoded so far, and pHeader is left untouched.
    plain.clear();
    CClientStreamDecoder decoder(codecs, key);
    const PlainSink sink = [&](const unsigned char* p, size_t n) {
        plain.insert(plain.end(), p, p + n);
        return true;
    };
    if (!decoder.Feed(stream.data(), stream.size(), sink, sWhy) || !decoder.Finish(sink, sWhy))
        return false;
    if (pHeader != nullptr)
        *pHeader = decoder.Header();
    return true;
}

}  // namespace backupclient

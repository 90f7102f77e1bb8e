/*
 * Two step machines, one for each side, agree on a stream cipher and its key over a byte channel
 * the caller drives. The caller repeats GetNextStep, moves exactly the announced bytes through
 * Produce or Consume, and stops when the length is 0; GetResult then hands over the filter or the
 * error. The connecting side sends one request: an RSA-encrypted key block, then an AES-encrypted
 * list of ciphers with ready keys. The accepting side answers with one index byte or an error
 * text. Both keep the list's AES key, which with the index forms the channel binding. A few RSA
 * key helpers stand beside them.
 */
#include "api/handshake.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>
#include <crypto++/oaep.h>
#include <crypto++/osrng.h>
#include <crypto++/rsa.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

#include "api/channelcipher.h"
#include "api/cryptofilter.h"
#include "qvlocale/keyerror.h"
#include "util/bigendian.h"
#include "util/unicodeconv.h"

namespace {

using CRsaDecryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;
using CRsaEncryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;

// Crypto++ makes the OAEP padding object that every RSAES-OAEP encryptor and
// decryptor shares on its first use, and looks for it outside its lock: two
// handshakes starting at once on two threads would race there.  The first
// use of any of them goes through this once-flag, so every later read
// happens after the object was made.
std::once_flag g_OaepPaddingMade;

constexpr int32_t HANDSHAKE_ERROR_TYPE = 0x301;
// The array has seven bytes with its terminating zero; only the six letters counted by
// MAGIC_LENGTH are sent and compared.
constexpr char MAGIC[] = "OMBRIX";
constexpr unsigned MAGIC_LENGTH = 6;
constexpr unsigned CHANNEL_KEY_LENGTH = 16;   // AES-128
constexpr unsigned IV_LENGTH = 16;            // one AES block
// Plaintext of the RSA block: 6 bytes of magic, the 16-byte AES key of the list, and the list
// length as a big-endian 32-bit number, 26 bytes in all. Both sides must agree on it exactly,
// since the accepting side refuses any other length.
constexpr unsigned KEY_BLOCK_LENGTH = MAGIC_LENGTH + CHANNEL_KEY_LENGTH + 4;
constexpr uint32_t MAX_NAME_LENGTH = 60;
// Entries a request can name: the reply byte 255 announces the error reply.
constexpr size_t MAX_OFFERED = 254;
constexpr unsigned char ERROR_REPLY_MARK = 0xFF;
// The connecting side builds the list block in a block of this size.
constexpr uint32_t WORK_BLOCK_LENGTH = 65536;
// Longest error text the accepting side sends, in UTF-16 units.
constexpr int MAX_ERROR_TEXT_UNITS = 7575;

// Builds an error from a message key and the arguments for its text, with the handshake's error
// type set.
template <typename... Args>
CApiError KeyError(const char* pszKey, const Args&... args)
{
    CApiError error;
    SetKeyError(error, HANDSHAKE_ERROR_TYPE, pszKey, args...);
    return error;
}

// Takes the size that could not be allocated, so that the message can name it.
CApiError OutOfMemory(uint64_t nSize)
{
    return KeyError("QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nSize));
}

// Names of offered and allowed ciphers are compared without regard to case.
// A name received with a zero byte inside never matches.
bool SameName(const std::string& sOffered, const char* pszAllowed)
{
    // The sizes are compared first because strcasecmp stops at a zero byte: a received name of
    // "ab", a zero byte and "c" has size 4 and fails against "ab", although strcasecmp alone would
    // call them equal.
    return sOffered.size() == strlen(pszAllowed) && strcasecmp(sOffered.c_str(), pszAllowed) == 0;
}

// What both sides' step machines keep: the current state, whether
// GetNextStep has announced the step of that state (Produce and Consume
// move exactly the bytes of an announced step and nothing else), and the
// error that ended the handshake.
struct CStepState {
    int nState;
    bool bAnnounced = false;
    CApiError stored;

    explicit CStepState(int nFirst) : nState(nFirst) {}

    // Clearing bAnnounced forces the caller back to GetNextStep after every transition, so bytes
    // sized for the old step cannot be fed to the new one.
    void SetState(int nNew)
    {
        nState = nNew;
        bAnnounced = false;
    }

    // GetNextStep's answer for the step of the current state.
    unsigned Announce(int& nDirection, unsigned& nLength, int nStepDirection, unsigned nStepLength)
    {
        nDirection = nStepDirection;
        nLength = nStepLength;
        bAnnounced = true;
        return nLength;
    }

    // A handshake asked for its result without a stored error has been
    // driven out of order.
    void StoreStateErrorIfNone()
    {
        // An error number of 0 counts as no error stored; an earlier error is kept because it
        // tells the real cause.
        if (stored.m_nNumber == 0)
            stored = KeyError("QVERR_INVALID_HANDSHAKE_STATE");
    }
};

// Loads a DER-encoded PKCS #8 RSA private key that fills the bytes exactly
// and passes the basic consistency check.  False for anything else.
bool LoadRsaPrivateKey(const unsigned char* pKey, size_t nKeyLength, CryptoPP::RSA::PrivateKey& key)
{
    try {
        CryptoPP::ArraySource source(pKey, nKeyLength, true);
        key.Load(source);
        // Bytes left over after the key mean that the input is not just a key, so it is refused.
        if (source.MaxRetrievable() != 0)
            return false;
        CryptoPP::AutoSeededRandomPool rng;
        return key.Validate(rng, 1);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the key, so it is passed on to the caller
        // instead of being reported as a bad key.
        throw;
    } catch (...) {
        return false;
    }
}

// GetNextStep's answer once no step is left.
unsigned NoStep(int& nDirection, unsigned& nLength)
{
    nDirection = HANDSHAKE_DONE;
    nLength = 0;
    return 0;
}

} // namespace

// The null test comes first because LoadRsaPrivateKey reads the bytes without checking the
// pointer. Like that function, this one can throw std::bad_alloc.
bool IsUsableRsaPrivateKey(const unsigned char* pKey, size_t nKeyLength)
{
    CryptoPP::RSA::PrivateKey key;
    return pKey != nullptr && LoadRsaPrivateKey(pKey, nKeyLength, key);
}

// Both outputs are emptied at the start and again when decoding throws, so a caller that gets
// false never sees half a key. Only std::bad_alloc leaves as an exception.
bool ReadRsaPublicKeyDer(const unsigned char* pDer, size_t nLength, std::vector<unsigned char>& modulus,
                         std::vector<unsigned char>& exponent)
{
    modulus.clear();
    exponent.clear();
    if (pDer == nullptr)
        return false;
    try {
        CryptoPP::RSA::PublicKey key;
        CryptoPP::ArraySource source(pDer, nLength, true);
        key.Load(source);
        CryptoPP::AutoSeededRandomPool rng;
        if (source.MaxRetrievable() != 0 || !key.Validate(rng, 1))
            return false;
        const CryptoPP::Integer& n = key.GetModulus();
        const CryptoPP::Integer& e = key.GetPublicExponent();
        // Big-endian with no leading zero bytes: an exponent of 65537 becomes the three bytes 01
        // 00 01. RsaPublicHalfOfPrivateKey encodes the same way, so the results of the two can be
        // compared byte for byte.
        modulus.resize(n.MinEncodedSize());
        n.Encode(modulus.data(), modulus.size());
        exponent.resize(e.MinEncodedSize());
        e.Encode(exponent.data(), exponent.size());
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        modulus.clear();
        exponent.clear();
        return false;
    }
}

// The private key holds the modulus and the public exponent too, so the public half is read from
// it without any computation. False with empty outputs when the key is null or cannot be loaded.
bool RsaPublicHalfOfPrivateKey(const unsigned char* pKey, size_t nKeyLength, std::vector<unsigned char>& modulus,
                               std::vector<unsigned char>& exponent)
{
    modulus.clear();
    exponent.clear();
    if (pKey == nullptr)
        return false;
    CryptoPP::RSA::PrivateKey key;
    if (!LoadRsaPrivateKey(pKey, nKeyLength, key))
        return false;
    const CryptoPP::Integer& n = key.GetModulus();
    const CryptoPP::Integer& e = key.GetPublicExponent();
    modulus.resize(n.MinEncodedSize());
    n.Encode(modulus.data(), modulus.size());
    exponent.resize(e.MinEncodedSize());
    e.Encode(exponent.data(), exponent.size());
    return true;
}

CGenericHandshake::~CGenericHandshake() = default;

// The default for a handshake that has no binding: the output is emptied and the call reports
// false.
bool CGenericHandshake::GetChannelBinding(std::vector<unsigned char>& binding) const
{
    binding.clear();
    return false;
}

// ---- Accepting side ---------------------------------------------------------

namespace {

// The order matters: Consume treats every state up to SRV_READ_LIST as a read and refuses the
// later ones, so a new read state has to go before the write states.
enum : int {
    SRV_READ_RSA_LENGTH = 0,
    SRV_READ_RSA_BLOCK = 1,
    SRV_READ_LIST = 2,
    SRV_WRITE_CHOICE = 3,
    SRV_WRITE_ERROR = 4,
    SRV_DONE = 5,
    SRV_FAILED = 6,
};

} // namespace

// The accepting side's state. The read states pass through the three Take functions, each of which
// either sets up the next step or calls Fail.
struct CServerHandshake::CState : CStepState {
    // Length of the next read (R, then D).
    uint32_t nExpected = 0;
    // Borrowed, not copied: the key bytes must stay valid until the first four bytes from the peer
    // have been consumed, because TakeRsaLength parses them only then.
    const unsigned char* pKey;
    unsigned nKeyLength;
    // The AES key that deciphers the list, taken from the RSA block. It is kept after the list has
    // been read because GetChannelBinding returns it.
    CryptoPP::SecByteBlock channelKey = CryptoPP::SecByteBlock(CHANNEL_KEY_LENGTH);
    // Index of the chosen entry in the peer's list, not in algorithms.
    unsigned char nReply = 0;
    // The vector is a copy, but the algorithm objects belong to the caller and have to outlive the
    // reading of the list.
    std::vector<const CEncryptionAlgorithm*> algorithms;
    std::unique_ptr<CStreamFilter> pFilter;

    // Loaded when R arrives, used for the RSA block.
    std::unique_ptr<CRsaDecryptor> pDecryptor;
    // The error reply, fixed when the error is stored, so the length that
    // GetNextStep announced is the length Produce writes.
    std::vector<unsigned char> errorReply;

    CState(const unsigned char* pKeyBytes, unsigned nKeyBytes, const std::vector<const CEncryptionAlgorithm*>& algs)
        : CStepState(SRV_READ_RSA_LENGTH), pKey(pKeyBytes), nKeyLength(nKeyBytes), algorithms(algs)
    {
    }

    // Stores the error and prepares the error reply that tells the peer.  An
    // error reply already prepared and not yet written is kept.
    void Fail(const CApiError& error);
    void BuildErrorReply();

    void TakeRsaLength(const unsigned char* pIn);
    void TakeRsaBlock(const unsigned char* pIn);
    void TakeList(const unsigned char* pIn);
};

void CServerHandshake::CState::Fail(const CApiError& error)
{
    // The first error wins. Building another reply here could change its size after GetNextStep
    // has announced it.
    if (nState == SRV_WRITE_ERROR)
        return;
    stored = error;
    pFilter.reset();
    pDecryptor.reset();
    // The state is set before the reply is built, so that a failure in BuildErrorReply can still
    // move it on to SRV_FAILED, where no step is left and GetResult returns the stored error.
    SetState(SRV_WRITE_ERROR);
    try {
        BuildErrorReply();
    } catch (...) {
        // Not even the reply fits into memory: give up without one.
        errorReply.clear();
        SetState(SRV_FAILED);
    }
}

void CServerHandshake::CState::BuildErrorReply()
{
    // 0xFF | 2U big-endian | U big-endian UTF-16 units | one zero byte
    std::vector<char> units(2 * MAX_ERROR_TEXT_UNITS + 2);
    // For a text of two units, nUnits is 2 and nTextBytes 4, and the reply has 10 bytes: the mark,
    // four length bytes holding 4, four text bytes and the closing zero that assign put there.
    const int nUnits = str2unicode(stored.m_sText, units.data(), 2 * MAX_ERROR_TEXT_UNITS, false);
    const uint32_t nTextBytes = 2 * static_cast<uint32_t>(nUnits);
    errorReply.assign(nTextBytes + 6, 0);
    errorReply[0] = ERROR_REPLY_MARK;
    PutBigEndian32(&errorReply[1], nTextBytes);
    memcpy(&errorReply[5], units.data(), nTextBytes);
}

// First read: four bytes with the length of the RSA block. The private key is loaded here and not
// in the constructor, so a bad key becomes an error reply to the peer.
void CServerHandshake::CState::TakeRsaLength(const unsigned char* pIn)
{
    const uint32_t nRsaLength = GetBigEndian32(pIn);

    // The installation's private key; a key that cannot be used is answered
    // like an undecryptable request.
    CryptoPP::RSA::PrivateKey key;
    if (!LoadRsaPrivateKey(pKey, nKeyLength, key))
        return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
    pDecryptor = std::make_unique<CRsaDecryptor>(key);
    // Any call that touches the shared padding object would do; the result is thrown away.
    // CClientHandshake goes through the same flag, so handshakes of both kinds are covered.
    std::call_once(g_OaepPaddingMade, [this] { (void)pDecryptor->FixedMaxPlaintextLength(); });

    // The length comes from the unauthenticated peer: only a block of the
    // key's ciphertext length is read at all.
    if (nRsaLength == 0 || nRsaLength != pDecryptor->FixedCiphertextLength())
        return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
    nExpected = nRsaLength;
    SetState(SRV_READ_RSA_BLOCK);
}

// Second read: opens the key block, which yields the AES key and the length of the list that
// follows.
void CServerHandshake::CState::TakeRsaBlock(const unsigned char* pIn)
{
    const size_t nMaxPlain = pDecryptor->MaxPlaintextLength(nExpected);
    CryptoPP::SecByteBlock plain;
    try {
        // With a 2048-bit key the block has 256 bytes and OAEP with SHA-1 leaves at most 214 for
        // the plaintext. The maximum with 1 keeps the buffer from being empty.
        plain.New(std::max<size_t>(nMaxPlain, 1));
    } catch (const std::bad_alloc&) {
        return Fail(OutOfMemory(nMaxPlain));
    }
    CryptoPP::AutoSeededRandomPool rng;
    const CryptoPP::DecodingResult result = pDecryptor->Decrypt(rng, pIn, nExpected, plain.data());
    pDecryptor.reset();
    // Bad padding, a wrong length and a wrong magic all give the same error, so the reply does not
    // tell the peer which test failed. The length is tested before the magic, so memcmp reads only
    // bytes that were decrypted.
    if (!result.isValidCoding || result.messageLength != KEY_BLOCK_LENGTH ||
        memcmp(plain.data(), MAGIC, MAGIC_LENGTH) != 0)
        return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));

    const uint32_t nListLength = GetBigEndian32(plain.data() + MAGIC_LENGTH + CHANNEL_KEY_LENGTH);
    // Bounded before anything of that size is allocated or read: the IV and
    // whole AES blocks, no more than the connecting side can build.
    if (nListLength < MIN_LIST_BLOCK || nListLength > MAX_LIST_BLOCK || (nListLength - IV_LENGTH) % 16 != 0)
        return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
    memcpy(channelKey.data(), plain.data() + MAGIC_LENGTH, CHANNEL_KEY_LENGTH);
    nExpected = nListLength;
    SetState(SRV_READ_LIST);
}

// Third read: deciphers the list, checks each entry against the bytes that remain, picks a cipher
// and makes its filter. The filter exists before the choice is sent, so a key the cipher rejects
// can still be answered with an error reply.
void CServerHandshake::CState::TakeList(const unsigned char* pIn)
{
    const uint32_t nListLength = nExpected;
    CryptoPP::SecByteBlock block;
    try {
        block.New(nListLength);
    } catch (const std::bad_alloc&) {
        return Fail(OutOfMemory(nListLength));
    }
    // The input is const and the deciphering works in place, so it needs a copy of its own. The
    // first 16 bytes of the copy are the IV and stay as they are.
    memcpy(block.data(), pIn, nListLength);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(channelKey.data(), CHANNEL_KEY_LENGTH, block.data());
    unsigned char* pPlain = block.data() + IV_LENGTH;
    aes.ProcessData(pPlain, pPlain, nListLength - IV_LENGTH);

    // The first plain byte counts the entries. 255 is refused because the connecting side never
    // offers more than 254.
    const unsigned nCount = pPlain[0];
    if (nCount == 0 || nCount == 255)
        return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));

    struct CEntry {
        std::string sName;
        // Points into the deciphered block, so an entry is valid only inside this call.
        const unsigned char* pKeyMaterial;
        uint32_t nKeyLength;
    };
    std::vector<CEntry> entries;
    entries.reserve(nCount);
    // What is left after the IV and the count byte. For a list of 48 bytes that is 31; one entry
    // with a 3-byte name and a 16-byte key takes 4 + 3 + 4 + 16 = 27, and the last 4 are padding,
    // which nothing looks at.
    uint32_t nRemaining = nListLength - IV_LENGTH - 1;
    const unsigned char* p = pPlain + 1;
    for (unsigned i = 0; i < nCount; ++i) {
        // Even an entry with an empty name and an empty key needs 8 bytes for its two length
        // fields.
        if (nRemaining <= 7)
            return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
        const uint32_t nNameLength = GetBigEndian32(p);
        p += 4;
        nRemaining -= 4;
        // The name limit is tested first: it keeps nNameLength + 4 from wrapping around for a huge
        // length sent by the peer.
        if (nNameLength > MAX_NAME_LENGTH || nRemaining < nNameLength + 4)
            return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
        CEntry entry;
        entry.sName.assign(reinterpret_cast<const char*>(p), nNameLength);
        p += nNameLength;
        entry.nKeyLength = GetBigEndian32(p);
        p += 4;
        nRemaining -= nNameLength + 4;
        if (nRemaining < entry.nKeyLength)
            return Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
        entry.pKeyMaterial = p;
        p += entry.nKeyLength;
        nRemaining -= entry.nKeyLength;
        entries.push_back(std::move(entry));
    }

    // The offered cipher of highest rank that is allowed here; among equal
    // ranks the earlier pair stays.
    int nChosen = -1;
    const CEncryptionAlgorithm* pChosen = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        for (const CEncryptionAlgorithm* pAlgorithm : algorithms) {
            if (!SameName(entries[i].sName, pAlgorithm->GetName()))
                continue;
            // The strict comparison makes the earlier entry win a tie: offers with ranks 1, 3 and
            // 3 give index 1.
            if (pChosen == nullptr || pAlgorithm->GetRank() > pChosen->GetRank()) {
                nChosen = static_cast<int>(i);
                pChosen = pAlgorithm;
            }
        }
    }
    if (pChosen == nullptr)
        return Fail(KeyError("QVERR_NO_ENC_ALG_AVAILABLE"));

    const CEntry& entry = entries[static_cast<size_t>(nChosen)];
    CStreamFilter* pNew = nullptr;
    CApiError error;
    // The true marks the accepting side; the connecting side makes its filter from the same key
    // material with false.
    if (!pChosen->CreateFilter(entry.pKeyMaterial, static_cast<int>(entry.nKeyLength), true, pNew, error)) {
        // Frees whatever the failed call may have left in pNew; deleting a null pointer does
        // nothing.
        delete pNew;
        return Fail(error);
    }
    pFilter.reset(pNew);
    nReply = static_cast<unsigned char>(nChosen);
    SetState(SRV_WRITE_CHOICE);
}

CServerHandshake::CServerHandshake(const unsigned char* pKey, unsigned nKeyLength,
                                   const std::vector<const CEncryptionAlgorithm*>& algorithms)
    : m_pState(std::make_unique<CState>(pKey, nKeyLength, algorithms))
{
}

CServerHandshake::~CServerHandshake() = default;

// Answers from the state alone. SRV_DONE and SRV_FAILED both report that no step is left; only
// GetResult tells them apart.
unsigned CServerHandshake::GetNextStep(int& nDirection, unsigned& nLength)
{
    CState& s = *m_pState;
    switch (s.nState) {
    case SRV_READ_RSA_LENGTH:
        return s.Announce(nDirection, nLength, HANDSHAKE_READ, 4);
    case SRV_READ_RSA_BLOCK:
    case SRV_READ_LIST:
        return s.Announce(nDirection, nLength, HANDSHAKE_READ, s.nExpected);
    case SRV_WRITE_CHOICE:
        return s.Announce(nDirection, nLength, HANDSHAKE_WRITE, 1);
    case SRV_WRITE_ERROR:
        return s.Announce(nDirection, nLength, HANDSHAKE_WRITE, static_cast<unsigned>(s.errorReply.size()));
    default:
        return NoStep(nDirection, nLength);
    }
}

bool CServerHandshake::Consume(const unsigned char* pIn, CApiError&)
{
    // Every problem with the peer's data is stored and answered with the
    // error reply; the call itself always succeeds.
    CState& s = *m_pState;
    try {
        // A call without an announced step, or in a state that does not read, counts as misuse and
        // takes the same way through Fail as bad data.
        if (!s.bAnnounced || s.nState > SRV_READ_LIST) {
            s.Fail(KeyError("QVERR_INVALID_HANDSHAKE_STATE"));
            return true;
        }
        switch (s.nState) {
        case SRV_READ_RSA_LENGTH:
            s.TakeRsaLength(pIn);
            break;
        case SRV_READ_RSA_BLOCK:
            s.TakeRsaBlock(pIn);
            break;
        default:
            s.TakeList(pIn);
            break;
        }
    } catch (const std::bad_alloc&) {
        s.Fail(OutOfMemory(s.nExpected));
    } catch (...) {
        // Undecryptable input; the cryptographic library's own message is
        // not passed to the peer.
        s.Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
    }
    return true;
}

// Writes exactly the announced length to pOut, which must have room for it. Writing the error
// reply also returns true; the caller learns of the failure from GetResult.
bool CServerHandshake::Produce(unsigned char* pOut, CApiError& error)
{
    CState& s = *m_pState;
    if (s.bAnnounced && s.nState == SRV_WRITE_CHOICE) {
        pOut[0] = s.nReply;
        s.SetState(SRV_DONE);
        return true;
    }
    if (s.bAnnounced && s.nState == SRV_WRITE_ERROR) {
        if (!s.errorReply.empty())
            memcpy(pOut, s.errorReply.data(), s.errorReply.size());
        s.SetState(SRV_FAILED);
        return true;
    }
    // Unlike Consume, a call out of order ends the handshake at once without preparing a reply for
    // the peer.
    s.stored = KeyError("QVERR_INVALID_HANDSHAKE_STATE");
    s.pFilter.reset();
    s.SetState(SRV_FAILED);
    error = s.stored;
    return false;
}

// Ownership of the filter passes to the caller, and this works once: a second call finds no
// filter, stores a state error and moves to SRV_FAILED, after which GetChannelBinding returns
// false too.
bool CServerHandshake::GetResult(CStreamFilter*& pFilter, CApiError& error)
{
    CState& s = *m_pState;
    if (s.nState == SRV_DONE && s.pFilter) {
        pFilter = s.pFilter.release();
        return true;
    }
    // Reached also when the caller stops early. An error whose reply was not yet written is kept
    // as the result; without one, the state error is stored.
    if (s.nState != SRV_FAILED || s.stored.m_nNumber == 0) {
        s.StoreStateErrorIfNone();
        s.pFilter.reset();
        s.SetState(SRV_FAILED);
    }
    error = s.stored;
    return false;
}

bool CServerHandshake::GetChannelBinding(std::vector<unsigned char>& binding) const
{
    binding.clear();
    const CState& s = *m_pState;
    if (s.nState != SRV_DONE)
        return false;
    // 17 bytes: the 16-byte AES key of the list, then the index of the choice. The connecting side
    // builds the same bytes from its own copies.
    binding.assign(s.channelKey.begin(), s.channelKey.end());
    binding.push_back(s.nReply);
    return true;
}

// ---- Connecting side --------------------------------------------------------

namespace {

// Consume accepts the range from CLI_READ_REPLY to CLI_READ_TEXT, so the three read states have to
// stay next to each other.
enum : int {
    CLI_BUILD = 0,
    CLI_WRITE_REQUEST = 1,
    CLI_READ_REPLY = 2,
    CLI_READ_TEXT_LENGTH = 3,
    CLI_READ_TEXT = 4,
    CLI_DONE = 5,
    CLI_FAILED = 99,
};

} // namespace

// The connecting side's state. Everything that can be prepared is made in BuildRequest, so the
// reply only has to select one of the candidates.
struct CClientHandshake::CState : CStepState {
    std::vector<const CEncryptionAlgorithm*> algorithms;
    // Index of the chosen candidate, -1 before the reply.
    int nChosen = -1;
    std::vector<unsigned char> request;
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;
    // One ready filter for each offered cipher, in the order of the list, so the reply byte is
    // directly an index into it.
    std::vector<std::unique_ptr<CStreamFilter>> candidates;
    uint32_t nTextLength = 0;
    CryptoPP::SecByteBlock channelKey = CryptoPP::SecByteBlock(CHANNEL_KEY_LENGTH);
    // The index of the chosen cipher, kept for the channel binding.
    int nAgreed = -1;

    CState() : CStepState(CLI_BUILD) {}

    // Returns false so that the build functions can store an error and leave in one statement.
    bool Fail(const CApiError& error)
    {
        stored = error;
        SetState(CLI_FAILED);
        return false;
    }

    // The error reply's text becomes the stored error.
    bool FailWithPeerText(std::string sText)
    {
        CApiError error;
        error.m_nNumber = HANDSHAKE_PEER_REFUSAL;
        error.m_sText = std::move(sText);
        error.m_nType = HANDSHAKE_ERROR_TYPE;
        return Fail(error);
    }

    bool BuildRequest();
    bool BuildRsaBlock(const unsigned char* pKeyBlock, std::vector<unsigned char>& rsaBlock);
};

// Encrypts the 26-byte key block with the peer's public key. On false the error is already stored
// and the state is CLI_FAILED.
bool CClientHandshake::CState::BuildRsaBlock(const unsigned char* pKeyBlock, std::vector<unsigned char>& rsaBlock)
{
    CryptoPP::RSA::PublicKey key;
    try {
        key.Initialize(CryptoPP::Integer(modulus.data(), modulus.size()),
                       CryptoPP::Integer(exponent.data(), exponent.size()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return Fail(KeyError("QVERR_INVALID_ENC_PUBLIC_KEY"));
    }
    CryptoPP::AutoSeededRandomPool rng;
    if (!key.Validate(rng, 0))
        return Fail(KeyError("QVERR_INVALID_ENC_PUBLIC_KEY"));
    CRsaEncryptor encryptor(key);
    std::call_once(g_OaepPaddingMade, [&encryptor] { (void)encryptor.FixedMaxPlaintextLength(); });
    // OAEP with SHA-1 uses 42 bytes of the block: a 512-bit modulus leaves 64 - 42 = 22 bytes, too
    // few for the key block, while a 1024-bit one leaves 86.
    if (encryptor.FixedMaxPlaintextLength() < KEY_BLOCK_LENGTH)
        return Fail(KeyError("QVERR_INVALID_ENC_PUBLIC_KEY"));
    const size_t nRsaLength = encryptor.CiphertextLength(KEY_BLOCK_LENGTH);
    try {
        rsaBlock.assign(nRsaLength, 0);
    } catch (const std::bad_alloc&) {
        return Fail(OutOfMemory(nRsaLength));
    }
    encryptor.Encrypt(rng, pKeyBlock, KEY_BLOCK_LENGTH, rsaBlock.data());
    return true;
}

// Builds the whole request in memory: the list with its keys, the AES encryption over it, the RSA
// block that carries the AES key, then the three parts joined. The first failure stores its error
// and stops.
bool CClientHandshake::CState::BuildRequest()
{
    candidates.clear();
    nChosen = -1;
    if (algorithms.empty())
        return Fail(KeyError("QVERR_NO_ENC_ALG_AVAILABLE"));

    CryptoPP::SecByteBlock block;
    try {
        // The block has to start out zeroed, because the padding after the last entry is never
        // written.
        block.CleanNew(WORK_BLOCK_LENGTH);
    } catch (const std::bad_alloc&) {
        return Fail(OutOfMemory(WORK_BLOCK_LENGTH));
    }
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(block.data(), IV_LENGTH);
    const size_t nCount = std::min(algorithms.size(), MAX_OFFERED);
    block[IV_LENGTH] = static_cast<unsigned char>(nCount);
    uint32_t nPosition = IV_LENGTH + 1;

    for (size_t i = 0; i < nCount; ++i) {
        const CEncryptionAlgorithm* pAlgorithm = algorithms[i];
        const char* pszName = pAlgorithm->GetName();
        const uint32_t nNameLength = static_cast<uint32_t>(strlen(pszName));
        const uint32_t nLeft = WORK_BLOCK_LENGTH - nPosition;
        // The first test keeps nNameLength + 8 from wrapping around; the second makes sure that
        // nRoom below cannot go under zero.
        if (nNameLength > WORK_BLOCK_LENGTH || nLeft < nNameLength + 8)
            return Fail(KeyError("QVERR_NOT_ENOUGH_KEY_BUFF_SPACE", static_cast<int64_t>(nLeft),
                                 static_cast<int64_t>(nNameLength) + 8));
        unsigned char* pEntry = block.data() + nPosition;
        PutBigEndian32(pEntry, nNameLength);
        memcpy(pEntry + 4, pszName, nNameLength);
        // The key goes behind both length fields and the name. Its own length field is filled in
        // later, since only GenerateKey tells how long the key is.
        unsigned char* pKeyMaterial = pEntry + 8 + nNameLength;
        const uint32_t nRoom = WORK_BLOCK_LENGTH - 8 - nPosition - nNameLength;
        int32_t nKeyLength = 0;
        CApiError error;
        if (!pAlgorithm->GenerateKey(pKeyMaterial, nRoom, nKeyLength, error))
            return Fail(error);
        if (nKeyLength < 0 || static_cast<uint32_t>(nKeyLength) > nRoom)
            return Fail(KeyError("QVERR_NOT_ENOUGH_KEY_BUFF_SPACE", static_cast<int64_t>(nRoom),
                                 static_cast<int64_t>(nKeyLength)));
        CStreamFilter* pFilter = nullptr;
        // This must happen before the list is enciphered in place below; after that these bytes no
        // longer hold the key.
        if (!pAlgorithm->CreateFilter(pKeyMaterial, nKeyLength, false, pFilter, error)) {
            delete pFilter;
            return Fail(error);
        }
        candidates.emplace_back(pFilter);
        PutBigEndian32(pEntry + 4 + nNameLength, static_cast<uint32_t>(nKeyLength));
        // A first entry with a 3-byte name and a 16-byte key starts at 17 and moves the position
        // by 27 to 44.
        nPosition += nNameLength + 8 + static_cast<uint32_t>(nKeyLength);
    }

    // The list is enciphered in whole AES blocks; the tail of the last one is
    // still zero from the clean block.
    rng.GenerateBlock(channelKey.data(), CHANNEL_KEY_LENGTH);
    // Rounds up to a multiple of 16: position 44 gives 48. The IV is itself 16 bytes long, so what
    // follows it is made of whole blocks too. The result cannot pass the end of the work block,
    // whose size is a multiple of 16.
    const uint32_t nListLength = (nPosition + 15) & ~uint32_t(15);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(channelKey.data(), CHANNEL_KEY_LENGTH, block.data());
    aes.ProcessData(block.data() + IV_LENGTH, block.data() + IV_LENGTH, nListLength - IV_LENGTH);

    CryptoPP::SecByteBlock keyBlock(KEY_BLOCK_LENGTH);
    memcpy(keyBlock.data(), MAGIC, MAGIC_LENGTH);
    memcpy(keyBlock.data() + MAGIC_LENGTH, channelKey.data(), CHANNEL_KEY_LENGTH);
    PutBigEndian32(keyBlock.data() + MAGIC_LENGTH + CHANNEL_KEY_LENGTH, nListLength);
    std::vector<unsigned char> rsaBlock;
    if (!BuildRsaBlock(keyBlock.data(), rsaBlock))
        return false;

    // Four length bytes, the RSA block and the list, whose IV travels unencrypted in front. With a
    // 2048-bit key and a list of 48 bytes that is 4 + 256 + 48 = 308 bytes, sent as a single step.
    const size_t nRequestLength = 4 + rsaBlock.size() + nListLength;
    try {
        request.assign(nRequestLength, 0);
    } catch (const std::bad_alloc&) {
        return Fail(OutOfMemory(nRequestLength));
    }
    PutBigEndian32(request.data(), static_cast<uint32_t>(rsaBlock.size()));
    memcpy(request.data() + 4, rsaBlock.data(), rsaBlock.size());
    memcpy(request.data() + 4 + rsaBlock.size(), block.data(), nListLength);
    SetState(CLI_WRITE_REQUEST);
    return true;
}

CClientHandshake::CClientHandshake(const unsigned char* pModulus, unsigned nModulusLength,
                                   const unsigned char* pExponent, unsigned nExponentLength,
                                   const std::vector<const CEncryptionAlgorithm*>& algorithms)
    : m_pState(std::make_unique<CState>())
{
    // The algorithm objects are only pointed to and have to live until the request is built;
    // modulus and exponent are copied. A null pointer leaves its vector empty, and nothing is
    // checked before BuildRsaBlock.
    m_pState->algorithms = algorithms;
    if (pModulus != nullptr)
        m_pState->modulus.assign(pModulus, pModulus + nModulusLength);
    if (pExponent != nullptr)
        m_pState->exponent.assign(pExponent, pExponent + nExponentLength);
}

CClientHandshake::~CClientHandshake() = default;

unsigned CClientHandshake::GetNextStep(int& nDirection, unsigned& nLength)
{
    CState& s = *m_pState;
    // The request is built at the first question, since its length is the answer. Afterwards the
    // state is either CLI_WRITE_REQUEST or CLI_FAILED, so this runs once. A failure shows here
    // only as no step left; its error comes from GetResult.
    if (s.nState == CLI_BUILD) {
        try {
            s.BuildRequest();
        } catch (const std::bad_alloc&) {
            s.Fail(OutOfMemory(WORK_BLOCK_LENGTH));
        } catch (const std::exception& e) {
            CApiError error = KeyError("QVERR_INVALID_ENC_REPLY");
            // The library's text may be added here because the error goes to this side's own
            // caller; nothing has been sent to the peer.
            error.AddErrorText(e.what());
            s.Fail(error);
        } catch (...) {
            s.Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
        }
        if (s.nState != CLI_WRITE_REQUEST)
            s.candidates.clear();
    }
    switch (s.nState) {
    case CLI_WRITE_REQUEST:
        return s.Announce(nDirection, nLength, HANDSHAKE_WRITE, static_cast<unsigned>(s.request.size()));
    case CLI_READ_REPLY:
        return s.Announce(nDirection, nLength, HANDSHAKE_READ, 1);
    case CLI_READ_TEXT_LENGTH:
        return s.Announce(nDirection, nLength, HANDSHAKE_READ, 4);
    case CLI_READ_TEXT:
        return s.Announce(nDirection, nLength, HANDSHAKE_READ, s.nTextLength);
    default:
        return NoStep(nDirection, nLength);
    }
}

bool CClientHandshake::Produce(unsigned char* pOut, CApiError& error)
{
    CState& s = *m_pState;
    if (!s.bAnnounced || s.nState != CLI_WRITE_REQUEST) {
        s.Fail(KeyError("QVERR_INVALID_HANDSHAKE_STATE"));
        error = s.stored;
        return false;
    }
    memcpy(pOut, s.request.data(), s.request.size());
    // clear alone would keep the memory, and the request can be more than 64 KB, so it is given
    // back at once.
    s.request.clear();
    s.request.shrink_to_fit();
    s.SetState(CLI_READ_REPLY);
    return true;
}

// Returns false for a refusal by the peer as well: once its text has been read completely, that
// text is the error handed to the caller.
bool CClientHandshake::Consume(const unsigned char* pIn, CApiError& error)
{
    CState& s = *m_pState;
    bool bResult = false;
    try {
        if (!s.bAnnounced || s.nState < CLI_READ_REPLY || s.nState > CLI_READ_TEXT) {
            s.Fail(KeyError("QVERR_INVALID_HANDSHAKE_STATE"));
        } else if (s.nState == CLI_READ_REPLY) {
            const unsigned nReply = pIn[0];
            // The mark cannot clash with an index, because at most 254 candidates exist and the
            // highest index is 253.
            if (nReply == ERROR_REPLY_MARK) {
                s.SetState(CLI_READ_TEXT_LENGTH);
                bResult = true;
            } else if (nReply < s.candidates.size()) {
                s.nChosen = static_cast<int>(nReply);
                s.nAgreed = s.nChosen;
                s.SetState(CLI_DONE);
                bResult = true;
            } else {
                s.Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
            }
        } else if (s.nState == CLI_READ_TEXT_LENGTH) {
            const uint32_t nTextLength = GetBigEndian32(pIn);
            // The length is the peer's word: a text longer than any the
            // accepting side sends, or not made of whole UTF-16 units, is
            // refused without reading it.
            if (nTextLength > MAX_ERROR_TEXT_BYTES || nTextLength % 2 != 0) {
                s.Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
            } else if (nTextLength == 0) {
                s.FailWithPeerText(std::string());
            } else {
                s.nTextLength = nTextLength;
                s.SetState(CLI_READ_TEXT);
                bResult = true;
            }
        } else {
            std::string sText;
            // The announced byte count was checked to be even, so half of it is the exact number
            // of units.
            unicode2str(reinterpret_cast<const char*>(pIn), sText, static_cast<int>(s.nTextLength / 2), false);
            s.FailWithPeerText(std::move(sText));
        }
    } catch (const std::bad_alloc&) {
        s.Fail(OutOfMemory(s.nTextLength));
    } catch (...) {
        s.Fail(KeyError("QVERR_INVALID_ENC_REPLY"));
    }
    if (!bResult)
        error = s.stored;
    return bResult;
}

// Hands the chosen filter to the caller, who then owns it. It works once: a second call finds
// nChosen at -1, stores a state error and gives up the channel binding with it.
bool CClientHandshake::GetResult(CStreamFilter*& pFilter, CApiError& error)
{
    CState& s = *m_pState;
    if (s.nState == CLI_DONE && s.nChosen >= 0 && static_cast<size_t>(s.nChosen) < s.candidates.size()) {
        pFilter = s.candidates[static_cast<size_t>(s.nChosen)].release();
        // The candidates not chosen are not needed any more.
        s.candidates.clear();
        s.nChosen = -1;
        return true;
    }
    s.StoreStateErrorIfNone();
    s.SetState(CLI_FAILED);
    error = s.stored;
    return false;
}

bool CClientHandshake::GetChannelBinding(std::vector<unsigned char>& binding) const
{
    binding.clear();
    const CState& s = *m_pState;
    // Uses nAgreed and not nChosen, which GetResult resets, so the binding can be asked for before
    // or after the filter is taken.
    if (s.nState != CLI_DONE || s.nAgreed < 0)
        return false;
    binding.assign(s.channelKey.begin(), s.channelKey.end());
    binding.push_back(static_cast<unsigned char>(s.nAgreed));
    return true;
}

/*
 * Wraps a key exchange in a longer handshake that withholds the channel's stream filter until the
 * other end has proved the shared secret. The driver asks GetNextStep for a direction and a
 * length, moves that many bytes through Produce or Consume, and repeats until the direction is
 * HANDSHAKE_DONE; GetResult then tells success from failure. While the exchange runs, calls are
 * forwarded to it, and GetNextStep alone makes the switch to the proof when the exchange ends.
 * From there Produce and Consume advance the state held in CState, and failures of the proof stage
 * go through its Fail. The two functions at the end build the accepting and the connecting
 * variant.
 */
#include "api/secretproof.h"

#include <cstring>
#include <new>

#include <crypto++/hmac.h>
#include <crypto++/misc.h>
#include <crypto++/osrng.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

#include "api/cryptofilter.h"
#include "api/encryptionbuffer.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kProofErrorType = 0x301;

constexpr char kConnectingLabel[] = "link proof: connecting side";
constexpr char kAcceptingLabel[] = "link proof: accepting side";

// The numbers do not follow the running order: 4 leads to 6, and 6 to 5. Compare states for
// equality only, never with less or greater.
enum : int {
    PROOF_EXCHANGE = 0,     // the key exchange runs
    PROOF_WRITE_NONCE = 1,
    PROOF_READ_NONCE = 2,
    PROOF_WRITE_PROOF = 3,
    PROOF_READ_PROOF = 4,       // the first byte of the peer's proof
    PROOF_READ_PROOF_REST = 6,  // the rest of it
    PROOF_DONE = 5,
    PROOF_FAILED = 99,
};

}  // namespace

// Holds everything the handshake knows between calls. The filter stays owned here from the end of
// the exchange until GetResult releases it or Fail destroys it.
struct CSecretProofHandshake::CState {
    std::unique_ptr<CGenericHandshake> pExchange;
    bool bAccepting;
    CryptoPP::SecByteBlock secret;
    ChannelRefusalHook onRefused;
    ChannelProvenHook onProven;
    ChannelPeerProgressHook onPeerProgress;
    int nState = PROOF_EXCHANGE;
    std::unique_ptr<CStreamFilter> pFilter;
    std::vector<unsigned char> binding;
    unsigned char ownNonce[kNonceLength] = {};
    unsigned char peerNonce[kNonceLength] = {};
    unsigned char peerProof[kProofLength] = {};
    CApiError stored;

    void Fail(const CApiError& error)
    {
        // Error, filter and state are settled before the hook runs, so the hook already meets a
        // handshake that has failed and can no longer give out a filter.
        stored = error;
        pFilter.reset();
        nState = PROOF_FAILED;
        if (onRefused)
            onRefused(stored);
    }

    // Both nonces in wire order: the connecting side's first.
    void Nonces(const unsigned char*& pConnecting, const unsigned char*& pAccepting) const
    {
        // The two ends hold the same pair of nonces under swapped names. Choosing by role gives
        // both the same order, without which their MACs would differ.
        pConnecting = bAccepting ? peerNonce : ownNonce;
        pAccepting = bAccepting ? ownNonce : peerNonce;
    }
};

CSecretProofHandshake::CSecretProofHandshake(CGenericHandshake* pExchange, bool bAccepting,
                                             const unsigned char* pSecret, size_t nSecretLength,
                                             ChannelRefusalHook onRefused, ChannelProvenHook onProven,
                                             ChannelPeerProgressHook onPeerProgress)
    : m_pState(std::make_unique<CState>())
{
    CState& s = *m_pState;
    s.pExchange.reset(pExchange);
    s.bAccepting = bAccepting;
    // A null or zero-length secret is accepted here and leaves the block empty; GetNextStep
    // refuses it once the exchange is over.
    if (pSecret != nullptr && nSecretLength > 0)
        s.secret.Assign(pSecret, nSecretLength);
    s.onRefused = std::move(onRefused);
    s.onProven = std::move(onProven);
    s.onPeerProgress = std::move(onPeerProgress);
}

CSecretProofHandshake::~CSecretProofHandshake()
{
    // The peer's proof lies in a plain array, which nothing else clears; the secret's SecByteBlock
    // wipes itself.
    CryptoPP::SecureWipeArray(m_pState->peerProof, kProofLength);
}

// Here bAccepting names the side whose proof is computed, not the side that calls: Produce passes
// its own role, Consume the opposite one. pOut must have room for kProofLength bytes.
void CSecretProofHandshake::ComputeProof(const unsigned char* pSecret, size_t nSecretLength, bool bAccepting,
                                         const unsigned char* pConnectingNonce,
                                         const unsigned char* pAcceptingNonce,
                                         const std::vector<unsigned char>& binding, unsigned char* pOut)
{
    CryptoPP::HMAC<CryptoPP::SHA256> mac(pSecret, nSecretLength);
    const char* pszLabel = bAccepting ? kAcceptingLabel : kConnectingLabel;
    // The + 1 takes in the label's terminating zero. With that, two nonces of fixed length and the
    // binding last, no field can run into the next, so no lengths need to be hashed.
    mac.Update(reinterpret_cast<const unsigned char*>(pszLabel), strlen(pszLabel) + 1);
    mac.Update(pConnectingNonce, kNonceLength);
    mac.Update(pAcceptingNonce, kNonceLength);
    mac.Update(binding.data(), binding.size());
    mac.Final(pOut);
}

unsigned CSecretProofHandshake::GetNextStep(int& nDirection, unsigned& nLength)
{
    CState& s = *m_pState;
    if (s.nState == PROOF_EXCHANGE) {
        // The comma runs the inner call first and then tests the direction it has just set; the
        // returned length matters only while the exchange goes on.
        if (s.pExchange->GetNextStep(nDirection, nLength), nDirection != HANDSHAKE_DONE)
            return nLength;
        // The key exchange is over: its filter waits until the proof holds.
        CStreamFilter* pFilter = nullptr;
        CApiError error;
        const bool bDone = s.pExchange->GetResult(pFilter, error);
        s.pFilter.reset(pFilter);
        // The order of the tests matters: the binding is asked for only after the exchange has
        // reported success and given a filter.
        if (!bDone || !s.pFilter || !s.pExchange->GetChannelBinding(s.binding)) {
            // Keeps a cause given by the exchange. A number of 0 counts as none, as when it
            // reports success but yields no filter.
            if (error.m_nNumber == 0)
                SetKeyError(error, kProofErrorType, "QVERR_INVALID_HANDSHAKE_STATE");
            s.Fail(error);
        } else if (s.secret.empty()) {
            // Two ends that both lack a secret would compute equal MACs and accept each other, so
            // an empty one fails here, before a nonce is sent.
            CApiError noSecret;
            SetKeyError(noSecret, kProofErrorType, "QVERR_LINK_PROOF_FAILED");
            s.Fail(noSecret);
        } else {
            CryptoPP::AutoSeededRandomPool rng;
            rng.GenerateBlock(s.ownNonce, kNonceLength);
            s.nState = PROOF_WRITE_NONCE;
            if (s.onPeerProgress)
                s.onPeerProgress(PEER_EXCHANGED);
        }
    }
    // A state set just above is answered in the same call: when the exchange ends well, the caller
    // gets a write of 32 bytes, not HANDSHAKE_DONE.
    switch (s.nState) {
    case PROOF_WRITE_NONCE:
        nDirection = HANDSHAKE_WRITE;
        nLength = kNonceLength;
        break;
    case PROOF_READ_NONCE:
        nDirection = HANDSHAKE_READ;
        nLength = kNonceLength;
        break;
    case PROOF_WRITE_PROOF:
        nDirection = HANDSHAKE_WRITE;
        nLength = kProofLength;
        break;
    // One byte now and kProofLength - 1 = 31 in the next state make up the 32 bytes of the proof.
    case PROOF_READ_PROOF:
        nDirection = HANDSHAKE_READ;
        nLength = 1;
        break;
    case PROOF_READ_PROOF_REST:
        nDirection = HANDSHAKE_READ;
        nLength = kProofLength - 1;
        break;
    // Success and failure both end here, so HANDSHAKE_DONE alone does not mean that the peer was
    // accepted.
    default:
        nDirection = HANDSHAKE_DONE;
        nLength = 0;
        break;
    }
    return nLength;
}

bool CSecretProofHandshake::Produce(unsigned char* pOut, CApiError& error)
{
    CState& s = *m_pState;
    if (s.nState == PROOF_EXCHANGE)
        return s.pExchange->Produce(pOut, error);
    if (s.nState == PROOF_WRITE_NONCE) {
        memcpy(pOut, s.ownNonce, kNonceLength);
        s.nState = PROOF_READ_NONCE;
        return true;
    }
    if (s.nState == PROOF_WRITE_PROOF) {
        const unsigned char* pConnecting = nullptr;
        const unsigned char* pAccepting = nullptr;
        s.Nonces(pConnecting, pAccepting);
        // The peer's nonce is already in place, since this state is reached only from the read of
        // that nonce.
        ComputeProof(s.secret.data(), s.secret.size(), s.bAccepting, pConnecting, pAccepting, s.binding, pOut);
        s.nState = PROOF_READ_PROOF;
        return true;
    }
    SetKeyError(error, kProofErrorType, "QVERR_INVALID_HANDSHAKE_STATE");
    s.Fail(error);
    return false;
}

// pIn must hold the length last announced by GetNextStep: after the exchange 32 bytes, then 1,
// then 31. A call in a state that reads nothing fails the whole handshake.
bool CSecretProofHandshake::Consume(const unsigned char* pIn, CApiError& error)
{
    CState& s = *m_pState;
    if (s.nState == PROOF_EXCHANGE)
        return s.pExchange->Consume(pIn, error);
    if (s.nState == PROOF_READ_NONCE) {
        memcpy(s.peerNonce, pIn, kNonceLength);
        s.nState = PROOF_WRITE_PROOF;
        if (s.onPeerProgress)
            s.onPeerProgress(PEER_NONCE);
        return true;
    }
    if (s.nState == PROOF_READ_PROOF) {
        // The proof is read in two steps, so that a peer that has begun it
        // is told from one that left before (the bytes on the wire are the
        // same).
        s.peerProof[0] = pIn[0];
        s.nState = PROOF_READ_PROOF_REST;
        if (s.onPeerProgress)
            s.onPeerProgress(PEER_PROOF_BEGUN);
        return true;
    }
    if (s.nState == PROOF_READ_PROOF_REST) {
        memcpy(s.peerProof + 1, pIn, kProofLength - 1);
        const unsigned char* pConnecting = nullptr;
        const unsigned char* pAccepting = nullptr;
        s.Nonces(pConnecting, pAccepting);
        unsigned char expected[kProofLength];
        // The negated role selects the peer's label, so our own proof sent back to us does not
        // match.
        ComputeProof(s.secret.data(), s.secret.size(), !s.bAccepting, pConnecting, pAccepting, s.binding,
                     expected);
        // VerifyBufsEqual takes the same time wherever the buffers differ; memcmp could reveal how
        // many leading bytes were right.
        const bool bEqual = CryptoPP::VerifyBufsEqual(expected, s.peerProof, kProofLength);
        CryptoPP::SecureWipeArray(expected, kProofLength);
        if (!bEqual) {
            // Stored for GetResult: the channel's own close follows there.
            CApiError refused;
            SetKeyError(refused, kProofErrorType, "QVERR_LINK_PROOF_FAILED");
            s.Fail(refused);
            return true;
        }
        s.nState = PROOF_DONE;
        if (s.onProven)
            s.onProven();
        return true;
    }
    SetKeyError(error, kProofErrorType, "QVERR_INVALID_HANDSHAKE_STATE");
    s.Fail(error);
    return false;
}

// Succeeds once, passing the filter to the caller. A call before the proof is done, or a second
// one after success, counts as out of order and turns the state to failed.
bool CSecretProofHandshake::GetResult(CStreamFilter*& pFilter, CApiError& error)
{
    CState& s = *m_pState;
    if (s.nState == PROOF_DONE && s.pFilter) {
        pFilter = s.pFilter.release();
        return true;
    }
    if (s.nState != PROOF_FAILED) {
        CApiError outOfOrder;
        SetKeyError(outOfOrder, kProofErrorType, "QVERR_INVALID_HANDSHAKE_STATE");
        s.Fail(outOfOrder);
    }
    error = s.stored;
    return false;
}

bool CSecretProofHandshake::GetChannelBinding(std::vector<unsigned char>& binding) const
{
    const CState& s = *m_pState;
    // The binding is known from the end of the exchange, but is given out only after the peer's
    // proof has held; otherwise the caller's vector is emptied.
    if (s.nState != PROOF_DONE) {
        binding.clear();
        return false;
    }
    binding = s.binding;
    return true;
}

CGenericSendReceiveBuffer* NewServerProvenBuffer(VirtualSender* pSender, const unsigned char* pKey,
                                                 unsigned nKeyLength, unsigned nFlags, const unsigned char* pSecret,
                                                 size_t nSecretLength, ChannelRefusalHook onRefused,
                                                 ChannelProvenHook onProven, ChannelPeerProgressHook onPeerProgress)
{
    // Clears just this bit, so that a caller's flags cannot permit an unencrypted channel; the
    // other choices pass through.
    nFlags &= ~static_cast<unsigned>(CHANNEL_ALLOW_NONE);
    auto* pExchange = new CServerHandshake(pKey, nKeyLength, ChannelAlgorithmsFromFlags(nFlags));
    auto* pProof = new CSecretProofHandshake(pExchange, true, pSecret, nSecretLength, std::move(onRefused),
                                             std::move(onProven), std::move(onPeerProgress));
    return new CEncryptionSendReceiveBuffer(true, false, pSender, pProof);
}

CGenericSendReceiveBuffer* NewClientProvenBuffer(VirtualSender* pSender, const unsigned char* pModulus,
                                                 unsigned nModulusLength, const unsigned char* pExponent,
                                                 unsigned nExponentLength, unsigned nFlags,
                                                 const unsigned char* pSecret, size_t nSecretLength,
                                                 ChannelRefusalHook onRefused, ChannelProvenHook onProven,
                                                 ChannelPeerProgressHook onPeerProgress)
{
    nFlags &= ~static_cast<unsigned>(CHANNEL_ALLOW_NONE);
    auto* pExchange = new CClientHandshake(pModulus, nModulusLength, pExponent, nExponentLength,
                                           ChannelAlgorithmsFromFlags(nFlags));
    // The role is false here and true in the server variant. The two must stay opposite, or labels
    // and nonce order no longer match between the ends.
    auto* pProof = new CSecretProofHandshake(pExchange, false, pSecret, nSecretLength, std::move(onRefused),
                                             std::move(onProven), std::move(onPeerProgress));
    return new CEncryptionSendReceiveBuffer(false, false, pSender, pProof);
}

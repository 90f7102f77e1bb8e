// Mutual proof of a shared secret on an encrypted channel.  The proof runs
// inside the channel's start, right after the key exchange and before any
// frame: each end sends a fresh 32-byte nonce, then HMAC-SHA-256 under the
// secret over its side's label, both nonces (connecting side's first) and
// the channel binding of the key exchange (CGenericHandshake::
// GetChannelBinding), and checks the other end's value.  Bound to the
// channel key, a proof cannot be replayed or relayed onto another
// connection; the labels keep one side's proof from serving as the other's.
// A channel whose peer does not prove the secret never reaches its data
// phase: it closes without a frame read or written.
//
// Wire format after the key exchange, both directions alike:
//   32  nonce
//   32  proof
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "api/handshake.h"

class CGenericSendReceiveBuffer;
class VirtualSender;

// Told once when a channel's start fails on this side (the other end proved
// no secret, or the key exchange itself failed), with the cause; called on
// the manager thread that drives the channel, with no transport lock held.
using ChannelRefusalHook = std::function<void(const CApiError&)>;
// Told once when the other end has proved the secret (same thread, no lock).
using ChannelProvenHook = std::function<void()>;
// How far the other end has come, told once per stage as it is reached
// (same thread, no lock): the key exchange is done, its nonce has arrived,
// the first byte of its proof value has arrived.  A peer whose connection
// ends before the last has sent nothing of its proof.
enum : int { PEER_EXCHANGED = 1, PEER_NONCE = 2, PEER_PROOF_BEGUN = 3 };
using ChannelPeerProgressHook = std::function<void(int nStage)>;

class CSecretProofHandshake : public CGenericHandshake {
public:
    static constexpr unsigned kNonceLength = 32;
    static constexpr unsigned kProofLength = 32;

    // Takes the key exchange (owned).  The secret is copied and wiped on
    // destruction; an empty secret makes every proof fail.
    CSecretProofHandshake(CGenericHandshake* pExchange, bool bAccepting, const unsigned char* pSecret,
                          size_t nSecretLength, ChannelRefusalHook onRefused, ChannelProvenHook onProven = {},
                          ChannelPeerProgressHook onPeerProgress = {});
    ~CSecretProofHandshake() override;

    unsigned GetNextStep(int& nDirection, unsigned& nLength) override;
    bool Produce(unsigned char* pOut, CApiError& error) override;
    bool Consume(const unsigned char* pIn, CApiError& error) override;
    bool GetResult(CStreamFilter*& pFilter, CApiError& error) override;
    bool GetChannelBinding(std::vector<unsigned char>& binding) const override;

    // The proof one side sends (exposed for tests of the wire format).
    static void ComputeProof(const unsigned char* pSecret, size_t nSecretLength, bool bAccepting,
                             const unsigned char* pConnectingNonce, const unsigned char* pAcceptingNonce,
                             const std::vector<unsigned char>& binding, unsigned char* pOut);

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

// The encrypted channels of a link whose ends share a secret: plain
// connections are never allowed, and nFlags choose among MARC4 and Salsa20.
CGenericSendReceiveBuffer* NewServerProvenBuffer(VirtualSender* pSender, const unsigned char* pKey,
                                                 unsigned nKeyLength, unsigned nFlags, const unsigned char* pSecret,
                                                 size_t nSecretLength, ChannelRefusalHook onRefused,
                                                 ChannelProvenHook onProven = {},
                                                 ChannelPeerProgressHook onPeerProgress = {});
CGenericSendReceiveBuffer* NewClientProvenBuffer(VirtualSender* pSender, const unsigned char* pModulus,
                                                 unsigned nModulusLength, const unsigned char* pExponent,
                                                 unsigned nExponentLength, unsigned nFlags,
                                                 const unsigned char* pSecret, size_t nSecretLength,
                                                 ChannelRefusalHook onRefused, ChannelProvenHook onProven = {},
                                                 ChannelPeerProgressHook onPeerProgress = {});

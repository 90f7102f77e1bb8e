// What the programs over the encrypted channel share: a throw-away RSA key
// for the key exchange, the channels keyed with it, and Salsa20 with 12
// rounds keyed alike on both ends of a reference that enciphers by itself.
// Header-only; the programs link Crypto++ and the api library.
#pragma once

#include <vector>

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/salsa.h>

#include "api/channelcipher.h"
#include "api/encryptionbuffer.h"
#include "api/socketsender.h"

// The private key (DER) and the public half's modulus and exponent.
struct Keys {
    std::vector<unsigned char> der, modulus, exponent;
};

// A 2048-bit key for this run only.
inline Keys MakeKeys()
{
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSA::PrivateKey key;
    key.GenerateRandomWithKeySize(rng, 2048);
    Keys k;
    CryptoPP::ByteQueue q;
    key.Save(q);
    k.der.resize(q.MaxRetrievable());
    q.Get(k.der.data(), k.der.size());
    k.modulus.resize(key.GetModulus().MinEncodedSize());
    key.GetModulus().Encode(k.modulus.data(), k.modulus.size());
    k.exponent.resize(key.GetPublicExponent().MinEncodedSize());
    key.GetPublicExponent().Encode(k.exponent.data(), k.exponent.size());
    return k;
}

// The connecting end of an encrypted channel over the sender (Salsa20 only).
inline CGenericSendReceiveBuffer* NewClientBenchChannel(const Keys& keys, VirtualSender* pSender)
{
    return NewClientEncryptionBuffer(pSender, keys.modulus.data(), static_cast<unsigned>(keys.modulus.size()),
                                     keys.exponent.data(), static_cast<unsigned>(keys.exponent.size()),
                                     CHANNEL_ALLOW_SALSA20);
}

// The accepting end, allowing what the server allows of the ciphers.
inline CGenericSendReceiveBuffer* NewServerBenchChannel(const Keys& keys, VirtualSender* pSender)
{
    return NewServerEncryptionBuffer(pSender, keys.der.data(), static_cast<unsigned>(keys.der.size()),
                                     CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20);
}

// Salsa20 with 12 rounds under a fixed key and nonce (both ends of a
// reference key theirs alike).
inline void KeySalsa20(CryptoPP::Salsa20::Encryption& cipher)
{
    unsigned char key[32] = {1, 2, 3};
    unsigned char iv[8] = {4, 5, 6};
    const CryptoPP::AlgorithmParameters params =
        CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 12)(
            CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(iv, sizeof(iv), false));
    cipher.SetKey(key, sizeof(key), params);
}

// Encrypted channels keyed with the shared test key (testrsakey.h): the
// connecting side with its public half, the accepting side with its private
// half.  Each channel owns the sender it is given.
#pragma once

#include "api/encryptionbuffer.h"
#include "testrsakey.h"

inline CGenericSendReceiveBuffer* NewTestClientChannel(VirtualSender* pSender, unsigned nFlags)
{
    const CTestRsaKey& key = TestRsaKey();
    return NewClientEncryptionBuffer(pSender, key.m_Modulus.data(), static_cast<unsigned>(key.m_Modulus.size()),
                                     key.m_Exponent.data(), static_cast<unsigned>(key.m_Exponent.size()), nFlags);
}

inline CGenericSendReceiveBuffer* NewTestServerChannel(VirtualSender* pSender, unsigned nFlags)
{
    const CTestRsaKey& key = TestRsaKey();
    return NewServerEncryptionBuffer(pSender, key.m_PrivateKeyDer.data(),
                                     static_cast<unsigned>(key.m_PrivateKeyDer.size()), nFlags);
}

// The self-test gate of the module's object classes.
//
// Every computing operation of an encryptor, decryptor, digester or random
// generator asks Allowed() first: it proceeds when the object serves the
// known-answer tests (setSelfTesting) or when the library's self-test has
// passed, and fails with the library's text otherwise.  The gate is asked on
// every call, so objects made before a failed run stop working with it.
#pragma once

#include "qvcipher/enclib.h"

class CSelfTestGated {
public:
    // Lets this object's operations skip the library's gate.  Only the
    // known-answer tests call it, on objects they build themselves; it is
    // not part of the exported interface.
    void setSelfTesting() { m_bSelfTesting = true; }

protected:
    bool Allowed(const char*& error) const
    {
        return m_bSelfTesting || g_FIPSEncryptionLibrary.SelfTestOK(error);
    }

private:
    bool m_bSelfTesting = false;
};

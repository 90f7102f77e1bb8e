// The gate in front of the encryption module (its self-test runs once per
// process before any object uses it) and the shared random source built on
// the module's ANSI X9.31 generator.
#pragma once

#include <cstdint>
#include <mutex>

class IEncryptionLibrary;
class IEncRandomDataGenerator;

// Base of every object that works through the encryption module.  Building
// one runs the module's self-test the first time in the process; a failed
// self-test is written to the system log and leaves the module refusing
// every later operation, which its users then report as their own errors.
class COmbrixEncClassBase {
public:
    COmbrixEncClassBase();

    // Runs the once-per-process self-test if it has not run yet, then answers
    // the module's self-test status (pszError: the module's failure text).
    // Callers preset pszError, e.g. to "<UNKNOWN>".
    static bool CheckSelfTest(const char*& pszError);

    // The module every user of this base talks to.
    static IEncryptionLibrary* Library();
    // Puts another implementation of the module interface in front of the
    // real one (null: the real one again) and returns the previous
    // replacement.  For tests that must observe or fail module calls.
    static IEncryptionLibrary* ReplaceLibrary(IEncryptionLibrary* pLibrary);

private:
    // The first caller runs the self-test while concurrent callers wait;
    // if the run throws, a later caller runs it again, and once a run has
    // returned it never runs again for that module.  A module put in front
    // with ReplaceLibrary has a run of its own.
    static void RunSelfTestOnce();
};

// Random bytes from the module's generator.  One instance may be shared by
// threads: Generate is serialised.
class CSecureRandom : public COmbrixEncClassBase {
public:
    CSecureRandom();
    ~CSecureRandom();
    CSecureRandom(const CSecureRandom&) = delete;
    CSecureRandom& operator=(const CSecureRandom&) = delete;

    // Fills nLength bytes.  False when the module gives no generator (the
    // next call asks again) or the generator fails; no text is kept.
    bool Generate(unsigned char* pBuffer, uint32_t nLength);

private:
    // Held for each Generate; under it only the module's generator (and its
    // own mutex).
    std::mutex m_Mutex;
    // Made by the first successful Generate, handed back by the destructor.
    IEncRandomDataGenerator* m_pGenerator = nullptr;
};

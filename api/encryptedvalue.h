// Secrets kept at rest (passwords of outside servers, escrowed data keys,
// cookies) in configuration files and database columns, as scheme-prefixed
// encrypted text.
//
//   current forms:  "aes-256-cbc$" (type 4) or "aes-128-cbc$" (type 3)
//                   + upper-case hex of  IV(16) | AES-CBC( L(4, big-endian) | value | pad )
//                   pad: (16 - (L + 4) % 16) % 16 bytes, each the low byte of L
//   older forms (decoded only, then rewritten in the current form):
//                   type 2: hex of AES-256-CBC(value), zero IV, no length field
//                   type 1: hex of DES-CBC(4 ignored bytes | L | value | pad), zero IV
//
// A type-4 object reads an unprefixed text as type 2, a type-3 object as
// type 1.  The AES forms use the installation's 32-byte stored-secrets key
// (type 3 its first 16 bytes), which start-up hands to SetStoredSecretsKey;
// the DES form uses DESEncryption's default key.  Without the key every
// operation that needs it fails.
//
// Every fallible call answers false and fills the caller's CApiError.  Plain
// values pass only through work buffers that are wiped when released; nothing
// here logs.  Objects are for one thread; the process-wide key may be set
// while other threads use objects.
#pragma once

#include <cstddef>
#include <string>

class CApiError;

class CEncryptedValue {
public:
    static constexpr int TYPE_DES = 1;
    static constexpr int TYPE_AES256_ZERO_IV = 2;
    static constexpr int TYPE_AES128 = 3;
    static constexpr int TYPE_AES256 = 4;
    static constexpr size_t PREFIX_LENGTH = 12;

    // nType: TYPE_AES128 or TYPE_AES256 (other values make Encode and Decode
    // fail with "invalid type").  The stored text starts empty.
    explicit CEncryptedValue(int nType);

    // The installation's stored-secrets key (32 bytes), copied process-wide.
    static void SetStoredSecretsKey(const unsigned char key[32]);
    // Wipes and forgets the key.
    static void ClearStoredSecretsKey();

    // SetValueData over the text up to its NUL.
    bool SetValue(const char* pszText, bool bStored, CApiError& error);
    // bStored false: the bytes are a plain value and are encoded.  bStored
    // true: the bytes are a stored text; a text of the object's own current
    // form is kept as it is (its digits are checked only when decoded), an
    // older form is decoded and encoded again in the object's form.  A failed
    // encoding leaves the stored text empty; a failed decoding of an older
    // form leaves it unchanged.
    bool SetValueData(const unsigned char* pBytes, size_t nLength, bool bStored, CApiError& error);

    // sOut is emptied, then gets the stored text (bStored) or the plain value
    // with all its bytes.
    bool GetPlainValue(std::string& sOut, bool bStored, CApiError& error) const;
    // As GetPlainValue into a buffer of nLength bytes; nLength receives the
    // byte count.  The stored text is copied with a NUL behind it (not
    // counted), so the buffer must hold its length + 1.  A value of a current
    // form must fit whole; one of type 2 is cut to the buffer.
    bool GetPlainValueToBuffer(unsigned char* pBuffer, size_t& nLength, bool bStored, CApiError& error) const;

    // Replaces a setting's stored text ("aes-256-cbc$..." or the older type-2
    // form) by its plain text, up to the value's first NUL.  Values of 1024
    // bytes or more are refused ("invalid length").  On failure the text is
    // unchanged.
    static bool DecryptSettingValue(std::string& sText, CApiError& error);

    // The current form of a plain value, in the object's type.
    bool Encode(const unsigned char* pBytes, size_t nLength, std::string& sOut, CApiError& error) const;
    // The plain value of a stored text of any form the object reads, into a
    // buffer of nLength bytes; nLength receives the value's length.
    bool Decode(const std::string& sText, unsigned char* pBuffer, size_t& nLength, CApiError& error) const;

    // The form in which this object reads the text (1 to 4; the object's own
    // type for a type other than 3 or 4).
    int GetEffectiveType(const std::string& sText) const;

    int GetType() const { return m_nType; }
    const std::string& GetStoredText() const { return m_sStored; }

private:
    int m_nType;
    std::string m_sStored;
};

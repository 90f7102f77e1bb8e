// The tool's password text form: scripts hand the tool an operator's
// password without holding it in clear.
//
//   "OMBRIX-TOOL-PASSWORD:" + hex digits (upper case when written, either
//   case read) of  IV(16) | AES-128-CBC( n(4, big-endian) | password | pad )
//   pad: p bytes of value n mod 256, p = (16 - (4 + n) % 16) % 16
//
// The key is the installation's 16-byte "Tool Password Key" (toolconfig.h);
// the form protects the password only as far as that key is kept apart
// from the scripts.  Plain values pass only through work buffers that are
// wiped when released.  Objects are for one thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

class CApiError;

// The text form's marker.
constexpr const char kToolPasswordMarker[] = "OMBRIX-TOOL-PASSWORD:";
constexpr size_t kToolPasswordMarkerLength = sizeof(kToolPasswordMarker) - 1;

using ToolPasswordKey = std::array<unsigned char, 16>;

// True when the text begins with the marker (letter case counts).
bool IsToolPasswordText(const std::string& sText);

class CToolPasswordValue {
public:
    // The stored value starts empty; the key is copied.
    explicit CToolPasswordValue(const ToolPasswordKey& key);
    ~CToolPasswordValue();
    CToolPasswordValue(const CToolPasswordValue&) = delete;
    CToolPasswordValue& operator=(const CToolPasswordValue&) = delete;

    // bAlreadyStored: the text becomes the stored value unchanged; else the
    // stored value becomes Encode of the text's bytes.  False with the error
    // when encoding fails (the stored value is then empty).
    bool SetValue(const std::string& sText, bool bAlreadyStored, CApiError& error);
    bool SetValueData(const unsigned char* pData, size_t nLength, bool bAlreadyStored, CApiError& error);

    // sOut is emptied, then receives the stored value (bStoredIsPlain) or
    // Decode of it.
    bool GetPlainValue(std::string& sOut, bool bStoredIsPlain, CApiError& error) const;
    // The same into pBuffer of nLength bytes; nLength receives the byte
    // count.  A value longer than the buffer is refused ("invalid length"),
    // the buffer untouched.
    bool GetPlainValueToBuffer(char* pBuffer, unsigned& nLength, bool bStoredIsPlain, CApiError& error) const;

    // The text form of nLength bytes (a new random IV each call).  Errors:
    // OUT_OF_MEMORY, the cipher's or the random source's failure.
    bool Encode(const unsigned char* pData, size_t nLength, std::string& sOut, CApiError& error) const;
    // The bytes of a text form into pBuffer of nLength bytes; nLength
    // receives the count.  ERR_DATA_DECODE_ERROR with "wrong start", "not
    // hex data", "invalid length" or "invalid padding"; pBuffer is unchanged
    // on failure.  A wrong key almost always fails the length or the
    // padding check.
    bool Decode(const std::string& sText, unsigned char* pBuffer, unsigned& nLength, CApiError& error) const;

    const std::string& StoredValue() const { return m_sStored; }

private:
    ToolPasswordKey m_Key;
    std::string m_sStored;
};

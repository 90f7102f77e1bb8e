// The error record passed by reference through the system, the exception used
// for framework faults, and the error collectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ApiException;

// Type word: bits 0-7 category, bits 8-10 severity + 1 (0x1xx information,
// 0x2xx warning, 0x3xx error).  A record holds an error exactly when its
// number is non-zero.
class CApiError {
public:
    CApiError() = default;
    // A null text is replaced by CreateClnErrorText.
    CApiError(long nNumber, const char* pszText, short nType);

    // Number 0 and empty text; the type word keeps its value.
    void Clear();

    // A null text is replaced by CreateErrorText.
    void SetError(long nNumber, const char* pszText, short nType);
    // A null text is replaced by CreateClnErrorText; with bTranslate the text is
    // a message key and is replaced by its translation.
    void SetError(long nNumber, bool bTranslate, const char* pszText, short nType);
    // Number and text of the exception; type word = category | 0x300.
    void SetError(ApiException* pException);
    // errno of the calling thread, type word 0x307, strerror text.
    void SetSystemError();

    // Appends " (" + text (or its translation) + ")"; a null text without
    // translation appends " (NULL)".
    void AddErrorText(const char* pszText, bool bTranslate = false);

    void CreateErrorText(std::string& sOut) const;
    void CreateClnErrorText(std::string& sOut) const;

    int Category() const { return m_nType & 0xFF; }
    // Severity class from bits 8-10: 3 error, 2 warning, anything else information.
    int Severity() const { return (m_nType >> 8) & 7; }

    int32_t m_nType = 0;
    int64_t m_nNumber = 0;
    std::string m_sText;
};

// Thrown (as a pointer) by the data ciphers, and built on the stack to turn a
// caught standard exception into a CApiError.
class ApiException {
public:
    ApiException() = default;
    ApiException(const ApiException&) = delete;
    ApiException& operator=(const ApiException&) = delete;
    virtual ~ApiException();

    // A null text: category 7 takes the strerror text of the number, any other
    // category an empty text.
    virtual void setError(int nCategory, long nNumber, char* pszText);
    virtual char* getErrorText();

    void setErrorText(const char* pszText);
    int getErrorCategory() const { return m_nCategory; }
    long getErrorNumber() const { return static_cast<long>(m_nNumber); }
    // Text becomes old text + " (" + argument + ")"; a null argument is "<NULL>".
    void addErrorText(const char* pszText);
    void clearErrorText();

private:
    int64_t m_nNumber = 0;
    int32_t m_nCategory = 0;
    char* m_pszText = nullptr;
};

// Abstract collector of errors.
class CApiErrorHolder {
public:
    virtual ~CApiErrorHolder() = default;
    virtual void AddError(const CApiError& error) = 0;
};

// Keeps copies of every error handed to it, in order.
class CSimpleErrorHolder : public CApiErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Errors.push_back(error); }
    std::vector<CApiError> m_Errors;
};

// Drops every error handed to it (clean-ups whose failures nobody reports).
class CDiscardingErrorHolder : public CApiErrorHolder {
public:
    void AddError(const CApiError&) override {}
};

// Client error numbers mapped to message keys; ended by {-1, nullptr}.  The
// first entry with a matching number wins (a few numbers occur twice).
struct ErrorCodeEntry {
    int64_t nCode;
    const char* pszKey;
};
extern const ErrorCodeEntry g_ErrorCodes[];

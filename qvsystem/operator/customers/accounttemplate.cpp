/*
 * Builds and steps account numbers from a template, and makes a template or a company name for
 * customers that lack one. A caller takes the first number and asks for the next until it finds a
 * free one; the number itself is the only state carried from step to step. Both walks go from
 * right to left, as a written counter does. Failures come back as key errors of one type.
 */
#include "qvsystem/operator/customers/accounttemplate.h"

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kTemplateErrorType = 769;
constexpr size_t kNameTemplateLetters = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool IsPlaceholder(char c) { return c == '#' || c == '?' || c == '@'; }

void SetBadCharacters(CApiError& error)
{
    SetKeyError(error, kTemplateErrorType, "QVERR_WEBPORTAL_ACCOUNT_NUMBER_BAD_CHARACTERS");
}

} // namespace

bool IsAccountNumberTemplate(const std::string& sText)
{
    return sText.find_first_of("#?@") != std::string::npos;
}

bool FirstTemplateAccountNumber(const std::string& sTemplate, std::string& sNumber, CApiError& error)
{
    std::string sFirst(sTemplate.size(), '0');
    bool bSet = false;
    for (size_t i = sTemplate.size(); i-- > 0;) {
        const char c = sTemplate[i];
        if (c == '#' || c == '?') {
            sFirst[i] = bSet ? '0' : '1';
            bSet = true;
        } else if (c == '@') {
            sFirst[i] = 'A';
            bSet = true;
        } else if (IsDigit(c) || IsCapital(c)) {
            sFirst[i] = c;
        } else {
            SetBadCharacters(error);
            return false;
        }
    }
    sNumber = sFirst;
    return true;
}

bool NextTemplateAccountNumber(const std::string& sTemplate, std::string& sNumber, CApiError& error)
{
    // Keeps index i valid in both strings: a shorter number is filled with '0' on the right, a
    // longer one is cut.
    sNumber.resize(sTemplate.size(), '0');
    for (size_t i = sTemplate.size(); i-- > 0;) {
        const char c = sTemplate[i];
        char& n = sNumber[i];
        if (c == '#') {
            if (n >= '0' && n <= '8') {
                ++n;
                return true;
            }
            // '9' wraps to '0' and the loop goes on to the left as the carry: under AB##, AB19
            // becomes AB10 and then AB20.
            n = '0';
        } else if (c == '?') {
            if ((n >= '0' && n <= '8') || (n >= 'A' && n <= 'Y')) {
                ++n;
                return true;
            }
            // The codes of '9' and 'A' are not adjacent, so this step is made by hand; 'Z' falls
            // through to '0' and carries.
            if (n == '9') {
                n = 'A';
                return true;
            }
            n = '0';
        } else if (c == '@') {
            if (n >= 'A' && n <= 'Y') {
                ++n;
                return true;
            }
            n = 'A';
        } else if (IsDigit(c) || IsCapital(c)) {
            // A fixed character passes the carry on: under A#B#, A0B9 goes to A1B0.
            n = c;
        } else {
            SetBadCharacters(error);
            return false;
        }
    }
    SetKeyError(error, kTemplateErrorType, "QVERR_WEBPORTAL_ACCOUNT_NUMBER_TEMPLATE_LIMIT_REACHED");
    return false;
}

std::string TemplateLikePattern(const std::string& sTemplate)
{
    std::string sPattern = sTemplate;
    for (char& c : sPattern)
        if (IsPlaceholder(c))
            c = '_';
    return sPattern;
}

std::string NameAccountTemplate(const std::string& sName)
{
    std::string sKept;
    for (char c : sName) {
        // Tested before the character is looked at, so the built template has at most ten
        // characters.
        if (sKept.size() == kNameTemplateLetters)
            break;
        if (c == ' ')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (IsDigit(c) || IsCapital(c))
            sKept += c;
    }
    if (sKept.empty())
        sKept = "ACCNT";
    return sKept + "#####";
}

std::string CompanyNameFromContact(const std::string& sContact)
{
    const size_t nBlank = sContact.rfind(' ');
    return nBlank == std::string::npos ? sContact : sContact.substr(nBlank);
}

// The error record, the exception object, the error collectors and the client
// error-code table with its texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "common/testlocale.h"

namespace {

// The wording of strerror depends on the platform, so expected texts are fetched at run time and
// not written out.
std::string StrError(int nNumber)
{
    return std::strerror(nNumber);
}

// Looks the key up in the language current at the time of the call, so an expected text must be
// made under the same locale as the text it is compared with.
std::string Translated(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// The catalogue number a client code gets: the code as a signed 32-bit value.
int64_t AsSigned32(int64_t nCode)
{
    // The table holds codes as positive 64-bit values, while a text's number is signed: 0xC000001F
    // is 3221225503 in the table and becomes -1073741793 here.
    return static_cast<int32_t>(static_cast<uint32_t>(nCode));
}

// Every key of the client error-code table has a text in the current
// language, and the text carries the key's code as its number.
void ExpectEveryKeyTranslatedWithItsCode()
{
    const std::string sFailure = "Failed to get translated message";
    // The null key ends the loop, not the code, because 0 is a valid code that occurs in the
    // table.
    for (size_t i = 0; g_ErrorCodes[i].pszKey; ++i) {
        const ErrorCodeEntry& entry = g_ErrorCodes[i];
        SCOPED_TRACE(entry.pszKey);
        const CTranslatedLocalizedString text(entry.pszKey);
        EXPECT_FALSE(text.m_sText.empty());
        // rfind with position 0 can match only at the start of the text, so this rejects a text
        // that begins with the failure message but not one that contains it later.
        EXPECT_EQ(text.m_sText.rfind(sFailure, 0), std::string::npos) << text.m_sText;
        EXPECT_EQ(text.m_nNumber, AsSigned32(entry.nCode));
    }
}

size_t TableSize()
{
    size_t n = 0;
    while (g_ErrorCodes[n].pszKey)
        ++n;
    return n;
}

} // namespace

// ------------------------------------------------------------------ record

TEST(ApiErrorRecord, NewAndClearedRecordHoldNoErrorAndClearKeepsTypeWord)
{
    CApiError err;
    EXPECT_EQ(err.m_nNumber, 0);
    EXPECT_EQ(err.m_nType, 0);
    EXPECT_TRUE(err.m_sText.empty());

    // The type word packs two values: the low byte is the category and the high byte the severity
    // class. Clear resets number and text but leaves this word at 0x305.
    err.SetError(42, "some failure", 0x305);
    err.Clear();
    EXPECT_EQ(err.m_nNumber, 0);
    EXPECT_TRUE(err.m_sText.empty());
    EXPECT_EQ(err.m_nType, 0x305);
}

TEST(ApiErrorRecord, GivenTextIsStoredAndCopiesAreIndependent)
{
    CApiError err;
    err.SetError(-2, "driver said no", 0x304);
    CApiError copy(err);
    CApiError assigned;
    assigned = err;
    // The source is changed only after both copies are made, so a text shared between the records
    // would show up as "(more)" in them.
    err.AddErrorText("more");
    for (const CApiError* p : {&copy, &assigned}) {
        EXPECT_EQ(p->m_nNumber, -2);
        EXPECT_EQ(p->m_nType, 0x304);
        EXPECT_EQ(p->m_sText, "driver said no");
    }
    EXPECT_EQ(err.m_sText, "driver said no (more)");
}

TEST(ApiErrorRecord, NullTextBuildsTheStandardText)
{
    // Category 7 takes the strerror text; every other category the
    // "no error text" message with category, severity class and number.
    struct Case {
        long nNumber;
        short nType;
        std::string sExpected;
    };
    // The message shows the high byte of the type word less one as the type. So 0x301 gives
    // category 1, type 2, and 0x001, with a high byte of 0, gives type -1.
    const Case cases[] = {
        {5, 0x307, StrError(5)},
        {ENOENT, 0x307, StrError(ENOENT)},
        {5, 0x301, "<No error text available: category 1, type 2, errno 5>"},
        {7, 0x201, "<No error text available: category 1, type 1, errno 7>"},
        {9, 0x102, "<No error text available: category 2, type 0, errno 9>"},
        {3, 0x001, "<No error text available: category 1, type -1, errno 3>"},
        {-1, 0x305, "<No error text available: category 5, type 2, errno -1>"},
        // The number is shown as a 32-bit value.
        {0x100000005L, 0x308, "<No error text available: category 8, type 2, errno 5>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "number " << c.nNumber << " type 0x" << std::hex
                                        << c.nType);
        CApiError err;
        err.m_sText = "old text";
        err.SetError(c.nNumber, nullptr, c.nType);
        // The record keeps the number in full even where the text shows only its low 32 bits:
        // 0x100000005 is stored unchanged but printed as 5.
        EXPECT_EQ(err.m_nNumber, c.nNumber);
        EXPECT_EQ(err.m_nType, c.nType);
        EXPECT_EQ(err.m_sText, c.sExpected);
    }
}

TEST(ApiErrorRecord, TranslatedSetErrorTakesTheKeysText)
{
    CApiError err;
    // The caller's number stays in the record. The key supplies only the text, although the table
    // gives this key a code of its own.
    err.SetError(1234, true, "QVERR_RECOVERDB_FAIL_ACTIVITY", 0x301);
    EXPECT_EQ(err.m_nNumber, 1234);
    EXPECT_EQ(err.m_nType, 0x301);
    EXPECT_EQ(err.m_sText, "The database recovery activity failed");

    // Without translation the text is copied as it is.
    err.SetError(77, false, "QVERR_RECOVERDB_FAIL_ACTIVITY", 0x101);
    EXPECT_EQ(err.m_sText, "QVERR_RECOVERDB_FAIL_ACTIVITY");
    EXPECT_EQ(err.m_nType, 0x101);

    // A null text is looked up as a client error number.
    err.SetError(static_cast<long>(0xC0000017), true, nullptr, 0x301);
    EXPECT_EQ(err.m_sText, "The connection was lost");
    err.SetError(static_cast<long>(0xC0000017), false, nullptr, 0x301);
    EXPECT_EQ(err.m_sText, "The connection was lost");
}

TEST(ApiErrorRecord, AddErrorTextAppendsInParentheses)
{
    struct Case {
        const char* pszText;
        bool bTranslate;
        const char* pszAppended;
    };
    // A null detail is written as the word NULL, while an empty one leaves bare parentheses. A key
    // is replaced by its text only when translation is asked for.
    const Case cases[] = {
        {"/tmp/x", false, " (/tmp/x)"},
        {nullptr, false, " (NULL)"},
        {"", false, " ()"},
        {"QVERR_NO_ERROR", false, " (QVERR_NO_ERROR)"},
        {"QVERR_NO_ERROR", true, " (No error)"},
        {"QVERR_CONNECTION_LOST", true, " (The connection was lost)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText ? c.pszText : "(null)");
        CApiError err;
        err.SetError(2, "base", 0x307);
        err.AddErrorText(c.pszText, c.bTranslate);
        EXPECT_EQ(err.m_sText, std::string("base") + c.pszAppended);
        EXPECT_EQ(err.m_nNumber, 2);
    }

    // Appending twice keeps both details in order.
    CApiError err;
    err.AddErrorText("a");
    err.AddErrorText("b");
    // The separating space is added even when there is no text before it, so details on an empty
    // record start with a space.
    EXPECT_EQ(err.m_sText, " (a) (b)");
}

TEST(ApiErrorRecord, SetSystemErrorTakesErrnoOfTheCallingThread)
{
    CApiError err;
    // errno is set directly before the call because any library call in between could change it.
    errno = EACCES;
    err.SetSystemError();
    EXPECT_EQ(err.m_nNumber, EACCES);
    EXPECT_EQ(err.m_nType, 0x307);
    EXPECT_EQ(err.m_sText, StrError(EACCES));
}

// ------------------------------------------------------- client error codes

TEST(ApiErrorCodes, TableHasAllEntriesInOrderAndEndsWithTheMarker)
{
    // ASSERT stops the test on a wrong size, since the checks below index fixed positions and
    // could read past the end of a shorter table.
    ASSERT_EQ(TableSize(), 515u);
    EXPECT_EQ(g_ErrorCodes[515].nCode, -1);
    EXPECT_EQ(g_ErrorCodes[515].pszKey, nullptr);

    struct Case {
        size_t nIndex;
        int64_t nCode;
        const char* pszKey;
    };
    // Positions matter because a lookup takes the first match. Entries 32 and 72 share 0xC000001F,
    // and 511 and 512 share 0xC0300045, so swapping either pair would change the text users see.
    const Case cases[] = {
        {0, 0, "QVERR_NO_ERROR"},
        {31, 33, "QVERR_BACKUP_SET_IN_USE"},
        {32, 0xC000001F, "QVERR_RECOVERDB_FAIL_ACTIVITY"},
        {33, 32, "QVERR_CANNOT_SEND_NOTIF_ERR"},
        {41, 0, "MESSAGE_NOTIFY"},
        {42, 0xC0000001, "BAD_DB_TYPE_ERR"},
        {72, 0xC000001F, "INVALID_ENCRYTION_TYPE_ERR"},
        {444, 0xC0000218, "ON_LOCATION_BILLING_ERR"},
        {445, 52, "QVERR_INVALID_ARG"},
        {501, 0xC030004B, "ZEKERR_INDEXDB_SCHEMA"},
        {511, 0xC0300045, "ZEKERR_INDEXDB_ROW"},
        {512, 0xC0300045, "ZEKERR_INDEXDB_DONE"},
        {513, 0xC0300047, "ZEKERR_UNKNOWN_INDEXDB_ERROR"},
        {514, 0xC00003B9, "NO_LOCAL_STORAGE_ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszKey);
        EXPECT_EQ(g_ErrorCodes[c.nIndex].nCode, c.nCode);
        EXPECT_STREQ(g_ErrorCodes[c.nIndex].pszKey, c.pszKey);
    }
}

TEST(ApiErrorCodes, ClientTextLooksUpTheFirstMatchingEntry)
{
    struct Case {
        int64_t nNumber;
        short nType;
        std::string sExpected;
    };
    // Codes are compared as whole 32-bit values. The sign-extended -1073741793 therefore finds
    // 0xC000001F, while 31, which equals only its low byte, finds nothing. The number -1 must not
    // match the end marker, whose code is also -1.
    const Case cases[] = {
        // Codes that occur twice give the text of the first entry.
        {0xC000001F, 0x301, Translated("QVERR_RECOVERDB_FAIL_ACTIVITY")},
        {0xC0300045, 0x301, Translated("ZEKERR_INDEXDB_ROW")},
        {0, 0x301, Translated("QVERR_NO_ERROR")},
        {0xC00003B9, 0x301, Translated("NO_LOCAL_STORAGE_ERR")},
        {0x40000306, 0x101, Translated("CONFIG_UPDATE_DOWNLOAD")},
        {69, 0x201, Translated("QVERR_MAX_SELFCONTAIN_SET_REACH")},
        // A code read back from the wire sign-extended finds the same text.
        {static_cast<int32_t>(0xC000001F), 0x301, Translated("QVERR_RECOVERDB_FAIL_ACTIVITY")},
        {static_cast<int32_t>(0xC0000001), 0x301, Translated("BAD_DB_TYPE_ERR")},
        // Numbers that no entry carries.
        {31, 0x301, "<No Error Text Available>"},
        {-1, 0x301, "<No Error Text Available>"},
        // Database categories carry no text, whatever the number.
        {0xC000001F, 0x304, ""},
        {123456, 0x304, ""},
        {0, 0x30E, ""},
        {0xC0000017, 0x10E, ""},
        // Operating-system errors take the strerror text.
        {ENOENT, 0x307, StrError(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "number 0x" << std::hex << c.nNumber << " type 0x"
                                        << c.nType);
        // Unlike SetError with the same three arguments, this constructor looks up the client
        // text. The number is kept in the form given, sign-extended or not.
        const CApiError err(static_cast<long>(c.nNumber), nullptr, c.nType);
        EXPECT_EQ(err.m_nNumber, c.nNumber);
        EXPECT_EQ(err.m_nType, c.nType);
        EXPECT_EQ(err.m_sText, c.sExpected);

        // The old content must be replaced even when the result is empty, as it is for the
        // database categories.
        std::string sOut = "stale";
        err.CreateClnErrorText(sOut);
        EXPECT_EQ(sOut, c.sExpected);
    }
    // The expectations above come from the same lookup as the results. These two lines pin one
    // text to fixed words and show that the two keys sharing its code really differ in text.
    EXPECT_EQ(Translated("QVERR_RECOVERDB_FAIL_ACTIVITY"), "The database recovery activity failed");
    EXPECT_NE(Translated("QVERR_RECOVERDB_FAIL_ACTIVITY"), Translated("INVALID_ENCRYTION_TYPE_ERR"));
}

TEST(ApiErrorCodes, EveryKeyHasATextAndItsCodeAsNumber)
{
    ExpectEveryKeyTranslatedWithItsCode();
    const CTranslatedLocalizedString own("QVERR_NO_ERRORTEXT");
    EXPECT_EQ(own.m_nNumber, 100100);
}

TEST(ApiErrorLanguages, TextsFollowTheCurrentLanguage)
{
    struct Case {
        const char* pszWhat;
        // A function and not a finished string, so that each call builds the error anew in the
        // language current at that moment.
        std::string (*pfnMake)();
        const char* pszEnglish;
        const char* pszGerman;
    };
    const Case cases[] = {
        {"no error text",
         [] {
             CApiError err;
             err.SetError(5, nullptr, 0x301);
             return err.m_sText;
         },
         "<No error text available: category 1, type 2, errno 5>",
         "<Kein Fehlertext verfügbar: Kategorie 1, Typ 2, Fehlernummer 5>"},
        {"translated key",
         [] {
             CApiError err;
             err.SetError(1, true, "QVERR_CONNECTION_LOST", 0x301);
             return err.m_sText;
         },
         "The connection was lost", "Die Verbindung wurde unterbrochen"},
        {"client code, first match",
         [] { return CApiError(static_cast<long>(0xC000001F), nullptr, 0x301).m_sText; },
         "The database recovery activity failed",
         "Die Aktivität zur Datenbankwiederherstellung ist fehlgeschlagen"},
        {"translated detail",
         [] {
             CApiError err;
             err.SetError(2, "Failure", 0x301);
             err.AddErrorText("QVERR_INVALID_ARG", true);
             return err.m_sText;
         },
         "Failure (Invalid argument)", "Failure (Ungültiges Argument)"},
        {"unknown client code",
         [] { return CApiError(31, nullptr, 0x301).m_sText; }, "<No Error Text Available>",
         "<No Error Text Available>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(c.pfnMake(), c.pszEnglish);
        {
            // The German locale lasts as long as this object. The inner block ends it, and the
            // comparison after the block checks that English is back.
            CTestLocale german(CTestLocale::German);
            EXPECT_EQ(c.pfnMake(), c.pszGerman);
        }
        EXPECT_EQ(c.pfnMake(), c.pszEnglish);
    }
}

TEST(ApiErrorLanguages, EveryKeyHasAGermanTextWithTheSameNumber)
{
    // The object needs a name: an unnamed temporary would be destroyed at the end of this line,
    // and the check would run in the previous language.
    CTestLocale german(CTestLocale::German);
    ExpectEveryKeyTranslatedWithItsCode();
}

// --------------------------------------------------------------- exception

TEST(ApiExceptionObject, SetErrorWithoutTextDependsOnCategory)
{
    ApiException ex;
    EXPECT_EQ(ex.getErrorText(), nullptr);

    // Without a text, category 7 takes the strerror text of the number. Category 5 below gets an
    // empty string, which is not the null pointer that a new exception returns.
    ex.setError(7, -1, nullptr);
    EXPECT_EQ(ex.getErrorCategory(), 7);
    EXPECT_EQ(ex.getErrorNumber(), -1);
    ASSERT_NE(ex.getErrorText(), nullptr);
    EXPECT_EQ(std::string(ex.getErrorText()), StrError(-1));

    ex.setError(5, 12, nullptr);
    ASSERT_NE(ex.getErrorText(), nullptr);
    EXPECT_STREQ(ex.getErrorText(), "");

    char szText[] = "given";
    ex.setError(3, 4, szText);
    szText[0] = 'X';  // the exception keeps its own copy
    EXPECT_STREQ(ex.getErrorText(), "given");
}

TEST(ApiExceptionObject, TextOperations)
{
    ApiException ex;
    ex.addErrorText("first");  // no text yet counts as empty
    EXPECT_STREQ(ex.getErrorText(), " (first)");
    ex.addErrorText(nullptr);
    EXPECT_STREQ(ex.getErrorText(), " (first) (<NULL>)");

    ex.setErrorText("replaced");
    EXPECT_STREQ(ex.getErrorText(), "replaced");
    // Its own text as argument: the copy is made before the old one is freed.
    ex.setErrorText(ex.getErrorText());
    EXPECT_STREQ(ex.getErrorText(), "replaced");
    // The argument points into the buffer that is being replaced, so the new text has to be
    // complete before the old one is freed.
    ex.addErrorText(ex.getErrorText());
    EXPECT_STREQ(ex.getErrorText(), "replaced (replaced)");

    // A null argument removes the text, with the same result as clearErrorText, whereas
    // addErrorText turns null into "<NULL>".
    ex.setErrorText(nullptr);
    EXPECT_EQ(ex.getErrorText(), nullptr);
    ex.setErrorText("again");
    ex.clearErrorText();
    EXPECT_EQ(ex.getErrorText(), nullptr);
}

TEST(ApiExceptionObject, EmptyDetailLeavesEmptyParentheses)
{
    ApiException ex;
    ex.setError(7, -1, nullptr);
    ex.addErrorText("");
    EXPECT_EQ(std::string(ex.getErrorText()), StrError(-1) + " ()");
}

TEST(ApiExceptionObject, RecordFromExceptionAlwaysHasErrorSeverity)
{
    struct Case {
        int nCategory;
        long nNumber;
        int32_t nType;
    };
    // The record's type word is 0x300 plus the category, so category 5 becomes 0x305, and category
    // 0 still carries the severity byte.
    const Case cases[] = {{5, -1, 0x305}, {7, 2, 0x307}, {1, 100, 0x301}, {0, 9, 0x300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCategory);
        ApiException ex;
        char szText[] = "cipher failed";
        ex.setError(c.nCategory, c.nNumber, szText);
        CApiError err;
        err.SetError(&ex);
        EXPECT_EQ(err.m_nType, c.nType);
        EXPECT_EQ(err.m_nNumber, c.nNumber);
        EXPECT_EQ(err.m_sText, "cipher failed");
    }

    // An exception without text gives an empty record text.
    ApiException ex;
    CApiError err;
    err.m_sText = "old";
    // getErrorText returns null for this exception. The conversion has to turn that into an empty
    // string and must not leave the old text in place.
    err.SetError(&ex);
    EXPECT_TRUE(err.m_sText.empty());
}

TEST(ApiExceptionObject, CaughtStandardExceptionBecomesSystemError)
{
    // The conversion used where a standard exception is caught: category 7,
    // number -1, the exception's text appended when there is one.
    auto convert = [](const std::exception& e) {
        ApiException ex;
        ex.setError(7, -1, nullptr);
        // An empty detail would still append " ()", so an exception without a message is left with
        // the strerror text alone.
        if (*e.what())
            ex.addErrorText(e.what());
        CApiError err;
        err.SetError(&ex);
        return err;
    };

    const CApiError err = convert(std::runtime_error("bad frame"));
    EXPECT_EQ(err.m_nNumber, -1);
    EXPECT_EQ(err.m_nType, 0x307);
    EXPECT_EQ(err.m_sText, StrError(-1) + " (bad frame)");

    const CApiError errEmpty = convert(std::runtime_error(""));
    EXPECT_EQ(errEmpty.m_sText, StrError(-1));

    // The data ciphers throw the exception as a pointer; the catcher copies
    // and deletes it.
    CApiError errThrown;
    try {
        auto* p = new ApiException;
        p->setError(7, EINVAL, nullptr);
        p->addErrorText("aes");
        throw p;
    } catch (ApiException* p) {
        // The record takes its own copy of the text before the exception is deleted. It is
        // declared outside the try block so that it can be read afterwards.
        errThrown.SetError(p);
        delete p;
    }
    EXPECT_EQ(errThrown.m_nType, 0x307);
    EXPECT_EQ(errThrown.m_nNumber, EINVAL);
    EXPECT_EQ(errThrown.m_sText, StrError(EINVAL) + " (aes)");
}

// ---------------------------------------------------------------- holders

TEST(ApiErrorHolder, SimpleHolderKeepsCopiesInOrder)
{
    CSimpleErrorHolder holder;
    // Errors are added through the base interface, as code that knows only CApiErrorHolder would
    // do, and then read from the derived class's list.
    CApiErrorHolder& base = holder;
    CApiError err;
    err.SetError(1, "one", 0x301);
    base.AddError(err);
    // The same record is reused for the second error and cleared at the end, so a holder that kept
    // pointers to it would lose both entries.
    err.SetError(2, "two", 0x201);
    base.AddError(err);
    err.Clear();

    ASSERT_EQ(holder.m_Errors.size(), 2u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, 1);
    EXPECT_EQ(holder.m_Errors[0].m_sText, "one");
    EXPECT_EQ(holder.m_Errors[1].m_nNumber, 2);
    EXPECT_EQ(holder.m_Errors[1].m_nType, 0x201);
    EXPECT_EQ(holder.m_Errors[1].m_sText, "two");
}

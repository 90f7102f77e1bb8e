// Account-number templates: an account number with placeholders, walked in
// order to find the first number not yet taken.  "#" is a digit 0-9, "?" a
// digit or a capital letter (0-9 then A-Z), "@" a capital letter A-Z; every
// other character of a template must be 0-9 or A-Z and stands for itself.
// Pure text work: no database, no locks, any thread.
#pragma once

#include <string>

class CApiError;

// True when the text holds "#", "?" or "@".
bool IsAccountNumberTemplate(const std::string& sText);

// The template's first number, walked from the last position to the first:
// "#" and "?" give "1" when no placeholder to their right was set yet, else
// "0"; "@" gives "A"; 0-9 and A-Z are copied.  AB### gives AB001, AB@# ABA1,
// AB#@ AB0A.  False with "QVERR_WEBPORTAL_ACCOUNT_NUMBER_BAD_CHARACTERS"
// (type 769) for any other character; sNumber is then unchanged.
bool FirstTemplateAccountNumber(const std::string& sTemplate, std::string& sNumber, CApiError& error);

// Steps sNumber (a number of the template, as long as it) to the next one:
// the rightmost placeholder that can still count up does, those right of
// it start again ("#" at 0, "?" at 0, "@" at A); fixed positions take the
// template's character.  False with "QVERR_WEBPORTAL_ACCOUNT_NUMBER_TEMPLATE_
// LIMIT_REACHED" (769) when every placeholder is at its last value (AB## ends
// after AB99, A? after AZ), or with the bad-characters error as above; the
// number may then be partly stepped.
bool NextTemplateAccountNumber(const std::string& sTemplate, std::string& sNumber, CApiError& error);

// The SQL LIKE pattern of every number of the template (each placeholder
// "_"); only meaningful for a template that FirstTemplateAccountNumber
// accepts, whose other characters have no LIKE meaning.
std::string TemplateLikePattern(const std::string& sTemplate);

// The template built for a customer without a usable account number: the
// first five of the name's characters that are 0-9 or A-Z once blanks are
// skipped and letters upper-cased ("ACCNT" when there are none), followed
// by "#####".  Acme Widgets Ltd gives ACMEW#####.
std::string NameAccountTemplate(const std::string& sName);

// The company name made from a contact when the customer has none: the
// contact from its last blank on, the blank included, or the whole contact
// without a blank (John Smith gives " Smith").
std::string CompanyNameFromContact(const std::string& sContact);

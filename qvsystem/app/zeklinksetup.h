// The archiving link's installation settings, taken at the start of each
// run: the archiving server's RSA public key from the configuration file
// ("Zek Public Key File": a DER SubjectPublicKeyInfo file; or "Zek RSA
// Public Key Modulus", "Zek RSA Public Key Exponent": hexadecimal DER
// INTEGERs) into SetZekArchiverPublicKey (system/links/
// zekarchiverconnection.h).  A key that cannot be read is logged
// ("QVERR_ZEK_LINK_KEY_UNUSABLE", naming its file or lines) and leaves no
// key set: the link is then refused, never opened with another key.  No key is built in.
#pragma once

#include <string>
#include <vector>

// Decodes a hexadecimal text (blanks and colons between bytes allowed);
// false for anything else or an odd number of digits.
bool DecodeZekKeyHex(const std::string& sText, std::vector<unsigned char>& bytes);

// Sets the link's key from the two texts: true when both are empty (no key)
// or both decode to DER INTEGERs of a key.  Otherwise the key is cleared,
// "QVERR_ZEK_LINK_KEY_UNUSABLE" logged, and false.
bool ApplyZekArchiverKeyTexts(const std::string& sModulus, const std::string& sExponent);

// The key from a DER SubjectPublicKeyInfo file (the configuration file's
// "Zek Public Key File"): true with the key set; otherwise (a missing or
// unreadable file, no RSA public key) no key is set, the file's path is
// the link's key problem (its links are refused naming the file) and
// "QVERR_ZEK_LINK_KEY_UNUSABLE" with the path is logged; false.
bool ApplyZekArchiverKeyFile(const std::string& sPath);

// ApplyZekArchiverKeyFile with g_Configure's "Zek Public Key File" when it
// names one, else ApplyZekArchiverKeyTexts with g_Configure's two values;
// and the
// configuration file's "Allow Plain Archiver Link" into
// SetZekPlainLinkAllowed.
void ConfigureZekArchiverLink();

// The same for the standby-VM servers' key ("VUV RSA Public Key Modulus",
// "VUV RSA Public Key Exponent") into SetVuvServerPublicKey (vuv/vuvlink.h);
// an unusable key logs "QVERR_VUV_LINK_KEY_UNUSABLE" and leaves none set.
bool ApplyVuvServerKeyTexts(const std::string& sModulus, const std::string& sExponent);
// The key from a file of DER SubjectPublicKeyInfo ("VUV Public Key File");
// a file that cannot be read or holds no RSA public key logs
// "QVERR_VUV_LINK_KEY_UNUSABLE" with the file's name and leaves none set.
bool ApplyVuvServerKeyFile(const std::string& sKeyFile);
// "Allow Plain VUV Link": sets whether links offer the plain cipher; when
// allowed, the warning "QVERR_VUV_PLAIN_LINK_ALLOWED" is logged.
void ApplyVuvPlainLinkSetting(bool bAllowed);
// The key file when one is named, else the two texts; then the plain-link
// setting.
void ConfigureVuvServerLink();

// Records of the server's administration settings: the password change of
// an operating-system login and the notification settings (pager, mail and
// SMTP access, dial-up access; table notification_settings).
//
// Password fields travel as the bytes the sender put there: wfixed arrays
// whose bytes the consoles and administration programs scramble with a
// reversible transformation that the handlers share with them; the records
// do not know it.  Nothing may write the contents of a password field to a
// log or a trace.  Message ids and versions come with the protocols' tables.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apirecord.h"

// ---- ChangePsw: change the password of an operating-system login ----
// Each password is 64 UTF-16 units (128 bytes) on the wire, whatever its
// length.  The handler restores the bytes and converts the text to UTF-8 in
// a buffer of its own (up to 192 bytes and the NUL).  The new password comes
// first: it answers every prompt of the change but the one for the login
// password, which the current one answers.  Both are secrets: never logged,
// and wiped when the record goes (so with the message that holds it).
struct ChangePswReq {
    ChangePswReq() = default;
    ChangePswReq(const ChangePswReq&) = default;
    ChangePswReq& operator=(const ChangePswReq&) = default;
    ~ChangePswReq();

    uint16_t m_wCurrentPassword[64] = {};  // scrambled; never logged
    uint16_t m_wNewPassword[64] = {};      // scrambled; never logged
    char m_szUserName[63] = {};            // the login; up to 20 characters
    std::string m_sField4;                 // sent with the user name; the password change does not use it
    static const ApiRecordLayout& Layout();
};
struct ChangePswResp {
    static const ApiRecordLayout& Layout();
};
struct ChangePswList {
    static const ApiRecordLayout& Layout();
};

// ---- PagerSettings: the server's notification settings ----
// The request frame's operation code: 0 stores the first item's settings,
// 2 reads them into one item, 3 sends a test e-mail, 1 does nothing.
struct PagerSettingsReq {
    char m_szField1[66] = {};  // up to 21 characters
    int32_t m_nField2 = 0;
    int32_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    std::string m_sField5;
    static const ApiRecordLayout& Layout();
};
struct PagerSettingsResp {
    static const ApiRecordLayout& Layout();
};
// The settings row.  The three passwords are UTF-16 units, high byte first,
// scrambled byte by byte; their fields always take 128, 68 and 132 bytes on
// the wire.  They are wiped when the record goes (and so with the message
// that holds it).
struct PagerSettingsList {
    PagerSettingsList() = default;
    PagerSettingsList(const PagerSettingsList&) = default;
    PagerSettingsList& operator=(const PagerSettingsList&) = default;
    ~PagerSettingsList();

    char m_szPagerNumber[66] = {};   // pager_nr; up to 21 characters
    int32_t m_nRetryInterval = 0;    // retry_int
    int32_t m_nField3 = 0;
    int32_t m_nField4 = 0;
    int32_t m_nField5 = 0;
    int32_t m_nField6 = 0;
    int32_t m_nField7 = 0;
    int32_t m_nField8 = 0;
    int32_t m_nField9 = 0;
    int32_t m_nField10 = 0;
    int32_t m_nField11 = 0;
    int32_t m_nField12 = 0;
    int32_t m_nField13 = 0;
    int32_t m_nField14 = 0;
    int32_t m_nMonitorFrequency = 0;  // mon_freq
    int32_t m_nField16 = 0;
    int32_t m_nField17 = 0;
    int32_t m_nRetryTimes = 0;        // retrytimes
    int32_t m_nMaxDialSeconds = 0;    // maxdialsec
    int32_t m_nFlags = 0;             // flag
    std::string m_sEmailAddress;      // email_addr
    uint16_t m_wMailPassword[64] = {};  // mail_psw; scrambled, never logged
    char m_szMailAccount[195] = {};   // mail_account; up to 64 characters
    char m_szSmtpAddress[768] = {};   // smtp_addr; up to 255 characters
    char m_szSmtpUser[99] = {};       // smtp_user; up to 32 characters
    uint16_t m_wSmtpPassword[33] = {};  // smtp_pwd; scrambled, never logged
    std::string m_sPhonebookEntry;    // phonebook_entry of the dial-up connection
    char m_szModem[243] = {};         // modem; up to 80 characters
    char m_szDialUser[195] = {};      // smtpdialuser; up to 64 characters
    uint16_t m_wDialPassword[65] = {};  // smtpdialpwd; scrambled, never logged
    int32_t m_nField31 = 0;
    int32_t m_nField32 = 0;
    int32_t m_nField33 = 0;
    int32_t m_nField34 = 0;
    static const ApiRecordLayout& Layout();
};

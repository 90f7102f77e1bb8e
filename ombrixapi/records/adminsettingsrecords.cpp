// Layouts of the password change and notification settings records.
#include "ombrixapi/records/adminsettingsrecords.h"

#include <string.h>

ChangePswReq::~ChangePswReq()
{
    explicit_bzero(m_wNewPassword, sizeof m_wNewPassword);
    explicit_bzero(m_wCurrentPassword, sizeof m_wCurrentPassword);
}

PagerSettingsList::~PagerSettingsList()
{
    explicit_bzero(m_wMailPassword, sizeof m_wMailPassword);
    explicit_bzero(m_wSmtpPassword, sizeof m_wSmtpPassword);
    explicit_bzero(m_wDialPassword, sizeof m_wDialPassword);
}

QV_RECORD_FIELDS(ChangePswReq, QV_WFIXED(m_wCurrentPassword), QV_WFIXED(m_wNewPassword), QV_WCHAR(m_szUserName),
                 QV_WSTRING(m_sField4));
QV_RECORD_FIELDS(ChangePswResp);
QV_RECORD_FIELDS(ChangePswList);

QV_RECORD_FIELDS(PagerSettingsReq, QV_WCHAR(m_szField1), QV_INT32(m_nField2), QV_INT32(m_nField3), QV_INT32(m_nField4),
                 QV_WSTRING(m_sField5));
QV_RECORD_FIELDS(PagerSettingsResp);
QV_RECORD_FIELDS(PagerSettingsList, QV_WCHAR(m_szPagerNumber), QV_INT32(m_nRetryInterval), QV_INT32(m_nField3),
                 QV_INT32(m_nField4), QV_INT32(m_nField5), QV_INT32(m_nField6), QV_INT32(m_nField7),
                 QV_INT32(m_nField8), QV_INT32(m_nField9), QV_INT32(m_nField10), QV_INT32(m_nField11),
                 QV_INT32(m_nField12), QV_INT32(m_nField13), QV_INT32(m_nField14), QV_INT32(m_nMonitorFrequency),
                 QV_INT32(m_nField16), QV_INT32(m_nField17), QV_INT32(m_nRetryTimes), QV_INT32(m_nMaxDialSeconds),
                 QV_INT32(m_nFlags), QV_WSTRING(m_sEmailAddress), QV_WFIXED(m_wMailPassword),
                 QV_WCHAR(m_szMailAccount), QV_WCHAR(m_szSmtpAddress), QV_WCHAR(m_szSmtpUser),
                 QV_WFIXED(m_wSmtpPassword), QV_WSTRING(m_sPhonebookEntry), QV_WCHAR(m_szModem),
                 QV_WCHAR(m_szDialUser), QV_WFIXED(m_wDialPassword), QV_INT32(m_nField31), QV_INT32(m_nField32),
                 QV_INT32(m_nField33), QV_INT32(m_nField34));

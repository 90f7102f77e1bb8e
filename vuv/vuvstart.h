// The start of a standby-machine restore of a client's backup set (activity
// type 166, "VUV_REMOTE"): the one door through which such an activity is
// made and started.  The activities themselves live above this library
// (activity/vdractivity/); the program installs their maker and the
// activity manager that runs them at start-up (SetVUVActivityStarter).
#pragma once

#include <cstdint>
#include <memory>

class CActivityManager;
class CApiError;
class CGenericActivity;

// The standby restore activity of a set of type nSetType (29 ESX; 24 and
// 32 Hyper-V) for (client, request, restore point, only valid machines),
// not yet started.  Null with the reason in error when that type cannot be
// restored here.
using VUVActivityMaker = std::shared_ptr<CGenericActivity> (*)(int64_t nSetType, int64_t nClientId,
                                                               int64_t nSetNumber, int64_t nRestorePoint,
                                                               bool bSkipInvalid, CApiError& error);
// The activity manager that runs standby restores and the maker of their
// activities.  Null (the default): a set of a standby type is refused with
// "QVERR_VUV_RESTORE_UNAVAILABLE".  Installed once at start-up; tests may
// install their own.
void SetVUVActivityStarter(CActivityManager* pManager, VUVActivityMaker pfnMaker);

// set_type of the set's first backup_sets row; 0 when there is none, -1
// with the database's error in error when the statement fails.
int64_t GetVuvBackupSetType(int64_t nClientId, int64_t nSetNumber, CApiError& error);

// Makes and starts the standby restore that fits the set's type: 29, 24
// and 32 go to the installed maker, any other type (0 included: no row)
// starts nothing and returns true with error and the out activity
// untouched.  False when the type cannot be read (the database's error),
// the maker refuses (its error) or the
// activity manager refuses the start (its error; the activity is then
// released and never runs).  Started: true, and *ppActivity (when given)
// holds the activity.  So true with an empty out pointer means that the set
// is no standby set.  nRestorePoint: a backup time (0: the newest);
// bSkipInvalid: a machine that fails its check is not restored.
bool StartVUVActivity(int64_t nClientId, int64_t nSetNumber, int64_t nRestorePoint, bool bSkipInvalid,
                      CApiError& error, std::shared_ptr<CGenericActivity>* ppActivity);

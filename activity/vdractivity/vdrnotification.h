// The notification mail of a finished standby-VM restore: the subject says
// how the restore of the set went (by its error and warning counts), the
// body gives this server's host name, the start and completion times
// (local time, "%Y-%m-%d %X") and one line per machine, and the attached
// text file holds every event_log row of the activity (ex_long = its id),
// one line each: time, user, category name, error number in upper-case hex
// (64-bit two's complement), extra text, text; tab-separated, "\r\n".
//
// Recipient: the e-mail address of the client's location, else of the
// customer's location, else the system's notification address; failed
// look-ups count as empty.  Nothing is mailed unless the operator wants
// standby-VM restore reports (IsVuvNotifyEnabled) and type 12 is due
// (IsNotificationDue); then nothing at all happens, no file, no query.
//
// The attachment is a new file of its own in the given temporary directory,
// created exclusively (never through a link, never over an existing file),
// mode 0600, named "<milliseconds>.txt" (the next number when the name is
// taken), and removed on every path once the mail has been sent or given
// up.  Sending is synchronous on the caller's thread.  Failures are not
// reported and change no count of the activity; the outcome is returned
// for the caller's log and for tests.
//
// Called once per restore, on the activity's own thread, after its machine
// threads have ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IVDRClock;
class SmtpSender;

// What the mail of one restore tells.
struct VDRNotification {
    int64_t nActivityId = 0;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    std::string sSetName;
    int64_t tStart = 0;          // seconds since 1970
    int64_t nErrors = 0;
    int64_t nWarnings = 0;
    // The machines' result lines, in the order the machine threads ended.
    std::vector<std::string> machineLines;
};

enum class VDRMailOutcome {
    kNotWanted,     // notifications of type 12 off or not due
    kNoFile,        // the attachment could not be created: no mail
    kNoRecipient,   // no address anywhere: no mail
    kSendFailed,    // the mail server refused or could not be reached
    kSent,
};

// The subject of a restore's mail in the current language (set name,
// error and warning counts).
std::string VDRMailSubject(const std::string& sSetName, int64_t nErrors, int64_t nWarnings);
// The localised name of an event_log category ("Unknown" for 13, negative
// ones and those above 16).
std::string VDREventCategoryName(int64_t nCategory);

// Mails the notification through the sender (queue flag false) with the
// attachment in sTempDir (with a trailing slash: the server's temporary
// directory); the clock gives the completion time and the attachment's
// name.
VDRMailOutcome SendVDRNotification(const VDRNotification& notification, const std::string& sTempDir,
                                   IVDRClock& clock, SmtpSender& sender);

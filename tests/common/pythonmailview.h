// Python's email package as an independent reader of a mail: the mail
// is written into the test's directory and read back by the distribution's
// python3, whose view comes back as text, one item a line:
// "subject=", "from=", "to=" (decoded), then per leaf part
// "part=<type>|<filename>|<base64 of the decoded bytes>".
//
//   EXPECT_EQ(PythonMailView(dir, sMail), "subject=...\n" ...);
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "common/tempdir.h"

inline std::string MailViewFile(const CTestDir& dir, const std::string& sName, const std::string& sContent)
{
    const std::string sPath = dir.Path(sName);
    std::ofstream(sPath, std::ios::binary) << sContent;
    return sPath;
}

// Python's email package's reading of a mail: one line per item,
// "subject=", "from=", "to=", then per leaf part "part=<type>|<filename>|<base64 of the decoded bytes>".
inline std::string PythonMailView(const CTestDir& dir, const std::string& sMail)
{
    const std::string sMailPath = MailViewFile(dir, "view.eml", sMail);
    const std::string sScript = MailViewFile(dir, "view.py", R"(import base64, email, sys
from email import policy
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
print('subject=' + str(m['subject']))
print('from=' + str(m['from']))
print('to=' + str(m['to']))
for p in m.walk():
    if p.is_multipart():
        continue
    print('part=%s|%s|%s' % (p.get_content_type(), p.get_filename() or '',
          base64.b64encode(p.get_payload(decode=True) or b'').decode()))
)");
    const std::string sCommand = "/usr/bin/python3 " + sScript + " " + sMailPath + " 2>&1";
    std::string sOut;
    if (FILE* p = popen(sCommand.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            sOut.append(buffer, n);
        pclose(p);
    }
    return sOut;
}


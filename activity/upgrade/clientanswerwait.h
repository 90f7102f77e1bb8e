// How long a download to a backup client (the installer and the
// application packages) waits for the client's answer to a request it must
// see answered: the installer's last block, the application's end or error
// request.  A client that never answers then no longer holds its download:
// the download ends with "QVERR_CLIENT_ANSWER_TIMEOUT" among its errors.
// 300 seconds unless set; any thread.
#pragma once

#include <chrono>

std::chrono::milliseconds ClientAnswerWait();
// Tests shorten it; a wait below 1 ms counts as 1 ms.
void SetClientAnswerWait(std::chrono::milliseconds wait);

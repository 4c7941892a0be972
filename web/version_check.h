// The check for newer firmware: one GET of the version finder's page, whose plain-text reply is a
// version number, one separator character and the address of the download or information page.
#pragma once

#include <cstdint>
#include <string>

#include "web/http_client.h"
#include "web/web_ui.h"

namespace web {

struct VersionReply {
  int status = 0;   // 0, or kVersionReplyUnreadable
  int version = 0;  // as found; compared as an unsigned number
  std::string url;  // from the first "http", at most 999 characters, trailing blanks cut
  bool directDownload = false;  // the address names a ".exe"
};

// decimalPoint: the separator of the user's regional settings, for versions such as "1.26".
// A reply without "http", with a version text that is no number, or holding a NUL is unreadable.
VersionReply ParseVersionReply(const std::string& reply, char decimalPoint);

// True for an http:// or https:// address with a host and no blank or control character:
// the only kind of address handed to the browser.
bool IsWebUrl(const std::string& url);

// Returns 0 when skipped (empty path or current version 0) or failed (every failure is told to
// the user unless quiet); otherwise the version found. A newer version is offered also when quiet.
int CheckVersion(HttpClient& http, WebUi& ui, uint32_t currentVersion, const std::string& path,
                 const std::string& title, bool quiet, char decimalPoint);

}  // namespace web

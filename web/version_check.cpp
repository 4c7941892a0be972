/*
 * Reads the version finder's reply and acts on it. ParseVersionReply splits the text at its first
 * "http" into a version number and an address. CheckVersion fetches that text with one GET and
 * turns failures into error dialogs unless quiet. It then compares the found version with the
 * running one as unsigned numbers to choose between offering the page, confirming the latest
 * version, or noting that the running one is newer. Only an address IsWebUrl accepts is passed to
 * OpenUrl.
 */
#include "web/version_check.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include "base/codes.h"
#include "base/text_scan.h"

namespace web {

namespace {

constexpr size_t kMaxUrlLength = 999;

std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

// The whole text as an int, or nothing (the integer reading that gives 0 for "not a number").
std::optional<int> WholeInt(const std::string& s) {
  int n = 0;
  const char* end = text::ReadInt(s.c_str(), INT_MIN, INT_MAX, &n);
  // Text left after the number, as in "1.26", makes the whole reading fail.
  if (!end || *end != '\0') return std::nullopt;
  return n;
}

// The whole text as a decimal number written with the given separator (sign, digits, fraction,
// exponent), or nothing.
std::optional<double> WholeDecimal(const std::string& s, char decimalPoint) {
  // The user's separator is rewritten to '.' so that from_chars, which reads only the "C"
  // notation, can convert it; with ',' as separator "1,26" becomes "1.26".
  const char* p = text::SkipSpace(s.c_str());
  std::string c;  // the same number in "C" notation
  if (*p == '+' || *p == '-') c += *p++;
  size_t digits = 0;
  while (text::IsDigit(*p)) c += *p++, ++digits;
  if (*p == decimalPoint) {
    c += '.';
    ++p;
    while (text::IsDigit(*p)) c += *p++, ++digits;
  }
  // At least one digit is needed before or after the separator; an exponent without digits fails
  // too.
  if (digits == 0) return std::nullopt;
  if (*p == 'e' || *p == 'E') {
    c += *p++;
    if (*p == '+' || *p == '-') c += *p++;
    if (!text::IsDigit(*p)) return std::nullopt;
    while (text::IsDigit(*p)) c += *p++;
  }
  if (*p != '\0') return std::nullopt;
  double x = 0;
  // from_chars takes a leading '-' but not '+', so a plus sign is stepped over; an exponent too
  // large for a double fails at this call.
  const char* first = c.c_str() + (c[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, c.c_str() + c.size(), x);
  if (ec != std::errc() || end != c.c_str() + c.size()) return std::nullopt;
  return x;
}

}  // namespace

VersionReply ParseVersionReply(const std::string& reply, char decimalPoint) {
  VersionReply r;
  // A NUL would end the text for every reader after this one ("9.99\0junk" reads as 9.99).
  if (reply.find('\0') != std::string::npos) {
    r.status = halv::kVersionReplyUnreadable;
    return r;
  }
  size_t at = reply.find("http");
  if (at == std::string::npos) {
    r.status = halv::kVersionReplyUnreadable;
    return r;
  }
  // The address keeps at most kMaxUrlLength characters counted from the first "http".
  r.url = TrimTrailingBlanks(reply.substr(at, kMaxUrlLength));
  r.directDownload = r.url.find(".exe") != std::string::npos;
  // Everything before the address less the one separator just before it.
  std::string versionText = TrimTrailingBlanks(at >= 1 ? reply.substr(0, at - 1) : std::string());

  int n = WholeInt(versionText).value_or(0);
  // The unsigned cast sends any negative whole number down this path as well; only 0 to 9 and
  // texts that are not whole numbers go on to the decimal reading.
  if (static_cast<uint32_t>(n) >= 10) {
    r.version = n;
    return r;
  }
  std::optional<double> x = WholeDecimal(versionText, decimalPoint);
  if (!x) {
    r.status = halv::kVersionReplyUnreadable;
    return r;
  }
  // Values below 100 are taken as hundredths: "1.26" gives 126 and "2" gives 200, while "126.4" is
  // kept and rounds to 126.
  double v = *x < 100 ? *x * 100 : *x;
  // A number beyond an int cannot be a version; it is unreadable rather than wrapped.
  if (!(std::fabs(v) < 2147483647.5)) {
    r.status = halv::kVersionReplyUnreadable;
    return r;
  }
  r.version = static_cast<int>(std::lround(v));
  return r;
}

bool IsWebUrl(const std::string& url) {
  size_t hostAt;
  if (url.rfind("http://", 0) == 0) {
    hostAt = 7;
  } else if (url.rfind("https://", 0) == 0) {
    hostAt = 8;
  } else {
    return false;
  }
  // A scheme with nothing after it, or followed straight by a path, query or fragment, has no
  // host.
  if (hostAt >= url.size() || url[hostAt] == '/' || url[hostAt] == '?' || url[hostAt] == '#') {
    return false;
  }
  for (char c : url) {
    // Bytes above 0x7F pass; only spaces, control characters and DEL are refused.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

int CheckVersion(HttpClient& http, WebUi& ui, uint32_t currentVersion, const std::string& path,
                 const std::string& title, bool quiet, char decimalPoint) {
  // Nothing is fetched in these cases. The GET runs the installed pump while it waits, so the
  // window keeps handling events before any dialog here appears.
  if (path.empty() || currentVersion == 0) return 0;

  HttpReply got = http.Get(path);
  VersionReply reply;
  if (!got.ok) {
    // Any failed GET, an error status included, counts as unreachable; libcurl's text or the
    // status line is then added to the message.
    reply.status = halv::kVersionServiceUnreachable;
  } else {
    reply = ParseVersionReply(got.body, decimalPoint);
  }

  if (reply.status == halv::kVersionServiceUnreachable ||
      reply.status == halv::kVersionReplyUnreadable) {
    if (quiet) return 0;
    std::string text;
    if (reply.status == halv::kVersionServiceUnreachable) {
      text = std::string("Error connecting to Halvorn's version check service.\n") +
             "This feature requires your computer to be connected \n" + "to the internet.\n" +
             "\n\nPlease make a connection to the internet and try again.";
      if (!got.error.empty()) text += "\n\nError: " + got.error;
    } else {
      text = std::string("Error parsing the version information returned by \n") +
             "Halvorn's version check service.\n" + "[error " + std::to_string(reply.status) + "]" +
             "\n\nPlease try again or contact Halvorn for help.";
    }
    ui.AskUser(text, "Version Check Error", DialogKind::kError, Buttons::kOk);
    return 0;
  }

  // A negative version becomes a large unsigned value here and so compares as newer.
  const uint32_t found = static_cast<uint32_t>(reply.version);
  if (found > currentVersion) {
    if (!IsWebUrl(reply.url)) {
      // The reply travels unprotected: an address that is not a web page is never opened.
      ui.AskUser("There is a newer version of " + title + " available, but the address\n" +
                     "given for it is not a web address (http or https) and was not opened:\n" +
                     reply.url,
                 "New Version Available", DialogKind::kWarning, Buttons::kOk);
      // The found version is still returned, so the caller learns of it though nothing was opened.
      return reply.version;
    }
    std::string offer;
    if (reply.directDownload) {
      offer = "There is newer version of " + title + " available for download." +
              "\n\nWould you like to download this new version with your web browser now?";
    } else {
      offer = "There is information about a newer version of " + title + "\navailable at " +
              reply.url + "\n\nWould you like to visit this page with your web browser now?";
    }
    // OpenUrl runs only after Yes; No ends the offer without a further dialog.
    if (ui.AskUser(offer, "New Version Available", DialogKind::kInformation, Buttons::kYesNo) &&
        !ui.OpenUrl(reply.url)) {
      ui.AskUser(title + " had trouble launching your web browser.\n" +
                     "Please try manually going to:\n" + reply.url,
                 "Web Browser Launch Error", DialogKind::kWarning, Buttons::kOk);
    }
  } else if (found == currentVersion) {
    if (!quiet) {
      ui.AskUser("You are using the latest version of " + title + ".", "Version Finder",
                 DialogKind::kInformation, Buttons::kOk);
    }
  } else if (!quiet) {
    ui.AskUser("You are running a newer version of " + title +
                   "\nthan is available from Halvorn's web site.",
               "Version Finder", DialogKind::kInformation, Buttons::kOk);
  }
  // Equal or older versions also return the found version, not 0.
  return reply.version;
}

}  // namespace web

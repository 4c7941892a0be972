// Splits a multipart/form-data body the way a receiving script would, checking its frame.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webtest {

struct BodyPart {
  std::vector<std::string> headers;
  std::string content;
};

// Checks the frame with non-fatal expectations and goes on either way: each part is header lines
// up to the blank line, then content up to the next CR LF and boundary. It stops quietly, keeping
// the parts read so far, when a header end or a following boundary is missing.
inline std::vector<BodyPart> ReadMultipart(const std::string& body, const std::string& boundary) {
  std::vector<BodyPart> parts;
  const std::string open = "--" + boundary + "\r\n";
  const std::string next = "\r\n--" + boundary;
  const std::string last = "--" + boundary + "--\r\n";
  EXPECT_EQ(body.rfind(open, 0), 0u) << "body does not start with the boundary";
  EXPECT_TRUE(body.size() >= last.size() &&
              body.compare(body.size() - last.size(), last.size(), last) == 0)
      << "body does not end with the closing boundary";
  size_t at = open.size();
  while (at < body.size()) {
    size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) break;
    BodyPart p;
    // Each header line ends at a CR LF no later than headEnd, because the blank-line marker itself
    // begins with one. A part with no headers leaves the list empty.
    for (size_t l = at; l < headEnd;) {
      size_t e = body.find("\r\n", l);
      p.headers.push_back(body.substr(l, e - l));
      l = e + 2;
    }
    size_t contentAt = headEnd + 4;
    size_t end = body.find(next, contentAt);
    if (end == std::string::npos) break;
    p.content = body.substr(contentAt, end - contentAt);
    parts.push_back(p);
    at = end + next.size();
    // With boundary B, after "\r\n--B" a "--" marks the closing delimiter. Anything else is taken
    // as the CR LF that begins the next part.
    if (body.compare(at, 2, "--") == 0) break;
    at += 2;  // CR LF after the boundary
  }
  return parts;
}

}  // namespace webtest

// The feedback to the maker without its window: the entries' checks, the lists' texts, the
// connectivity test and the one multipart POST that carries everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "web/http_client.h"
#include "web/web_ui.h"

namespace web {

constexpr int64_t kMaxAttachmentBytes = 8388608;     // 8 MiB, accepted
constexpr int64_t kProgressBarAboveBytes = 2097152;  // uploads larger than this show the bar
constexpr const char* kFeedbackPath = "/php-bin/app_feedback.php";
constexpr const char* kFeedbackConfirmation = "Script Completed";

// The nine texts the main window hands the form.
struct FeedbackContext {
  std::string appName;
  std::string appVersion;
  std::string registeredName;
  std::string registeredCompany;
  std::string defaultEmailTo;
  std::string attachFile1;
  std::string attachFile2;
  std::string attachFile3;
  std::string initialDir;
};

// What the user entered; -1 for a list with nothing selected.
struct FeedbackEntries {
  std::string name;
  std::string company;
  std::string email;
  std::string telephone;
  std::string emailTo;  // the representative's address
  std::string description;
  int respondVia = 1;
  int feedbackType = 0;
  std::string userFile;  // full path, empty when no file is attached
};

// The feedback type's name as it is sent, and the prompt above the description.
std::string FeedbackTypeName(int item);
std::string DescriptionPrompt(int item);
std::string RespondViaText(int item);

enum class EntryField { kName, kTelephone, kEmailTo, kEmail };
struct SendRefusal {
  std::string text;
  std::string caption;
  EntryField focus;
};
// The first check the entries fail, in the order the user is told of them; nothing when Send may
// go.
std::optional<SendRefusal> ValidateSend(const FeedbackEntries& e);

// The message for a picked file above kMaxAttachmentBytes.
std::string FileTooBigMessage(const std::string& fileName, int64_t size);

// "Internet Access Error" text after a failed connectivity test.
std::string ConnectionErrorMessage(const std::string& webSiteHost, const std::string& error);
// GET "/" of the software host; false (with the failure's text) when it did not answer.
bool CheckConnection(HttpClient& http, std::string* error);

// Everything one POST carries beside the entries.
struct FeedbackSource {
  FeedbackContext context;
  std::string programPath;
  std::string computerInformation;
};

// 1 confirmed; 0 the user's file could not be read and nothing was sent (the user was told);
// kFeedbackNotSent when the POST failed or its reply lacked the confirmation (lastErrorText then
// holds the failure's text, when there was one).
int SendFeedback(HttpClient& http, WebUi& ui, const FeedbackSource& source,
                 const FeedbackEntries& entries, std::string* lastErrorText);

}  // namespace web

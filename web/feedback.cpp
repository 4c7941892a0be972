/*
 * Builds and checks a feedback form and sends it to the web service as a multipart HTTP post,
 * together with the texts shown for its choices and errors. ValidateSend is for the caller to run
 * on the entries before sending, and it returns the first problem it finds. SendFeedback then
 * fills the body from the entries and the source context, attaches files, posts, and decides
 * success by looking for a confirmation text in the reply. CheckConnection is a bare GET of the
 * site root, whose error text can go into ConnectionErrorMessage.
 */
#include "web/feedback.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/codes.h"
#include "web/multipart.h"

namespace web {

namespace {

// Whether the user is told of a file that could not be added.
enum class FileErrors { kSilent, kShow };

// Returns true when the file was added; on failure with kShow it shows one OK error dialog and
// then returns false, and with kSilent it returns false without telling the user.
bool AddFilePart(MultipartBody& body, WebUi& ui, const std::string& path, FileErrors show) {
  FileError error;
  if (body.AddFile(path, &error)) return true;
  if (show == FileErrors::kShow) {
    std::string text = "Error sending the file \"" + BaseName(path) + "\". ";
    // The advice depends on errno: a missing file gets the check-the-name advice, a lock or busy
    // error gets the close-the-file advice, and any other error gets a generic retry plus the
    // library's message when there is one.
    if (error.errnum == ENOENT) {
      text += "\nThe file is empty or can't be found on the system.";
      text += "\n\nPlease check your file name and try again.";
    } else if (error.errnum == EWOULDBLOCK || error.errnum == EBUSY || error.errnum == ETXTBSY) {
      text += "\nThe file is open and in use with another application.";
      text += "\n\nPlease close the file and try again.";
    } else {
      text += "\n\nPlease try again.";
      if (!error.message.empty()) text += "\n\nError: " + error.message;
    }
    ui.AskUser(text, "Error Reading File", DialogKind::kError, Buttons::kOk);
  }
  return false;
}

}  // namespace

// Items 1 to 3 have their own names, and 0 or any other value falls to "General Feedback"; this
// name also goes into the email subject.
std::string FeedbackTypeName(int item) {
  switch (item) {
    case 1:
      return "Feature Suggestion";
    case 2:
      return "Bug Report";
    case 3:
      return "Other Feedback";
    default:
      return "General Feedback";
  }
}

std::string DescriptionPrompt(int item) {
  switch (item) {
    case 1:
      return "Please describe the feature suggestion below";
    case 2:
      return "Please describe the bug or issue below";
    case 3:
      return "Please describe the other feedback below";
    default:
      return "Please describe the feedback below";
  }
}

// Item 0 means no response is wanted, and ValidateSend relies on that 0 to skip its contact check.
std::string RespondViaText(int item) {
  switch (item) {
    case 0:
      return "No response necessary";
    case 1:
      return "Email";
    case 2:
      return "Telephone (morning is best)";
    case 3:
      return "Telephone (mid day is best)";
    case 4:
      return "Telephone (afternoon is best)";
    default:
      return "Unknown RespondVia";
  }
}

// Checks run in a fixed order and only the first refusal is returned, with the field to focus;
// nullopt means the entries may be sent.
std::optional<SendRefusal> ValidateSend(const FeedbackEntries& e) {
  if (e.name.empty()) {
    return SendRefusal{"Please enter your name in the name field", "Missing Information",
                       EntryField::kName};
  }
  // The contact check applies only when a response is asked for, and either an email or a
  // telephone number alone is enough.
  if (e.email.empty() && e.telephone.empty() && e.respondVia != 0) {
    return SendRefusal{std::string("Please enter your phone number or email address so Halvorn ") +
                           "can respond to your feedback.",
                       "Missing Information", EntryField::kTelephone};
  }
  // The representative address only needs an '@'; it may be empty because SendFeedback then uses
  // the context's default address.
  if (!e.emailTo.empty() && e.emailTo.find('@') == std::string::npos) {
    return SendRefusal{std::string("The email address you entered for your Halvorn\n") +
                           "Representative isn't complete.\n\n" +
                           "Please enter a complete email address including\n" +
                           "the '@' symbol and domain name.",
                       "Bad Email Address", EntryField::kEmailTo};
  }
  const bool space = e.email.find(' ') != std::string::npos;
  // An email containing a space is refused even when it has an '@', and only then is the line
  // about spaces added.
  if (!e.email.empty() && (e.email.find('@') == std::string::npos || space)) {
    std::string text =
        std::string("The email address you entered doesn't seem to be correct.\n\n") +
        "Please enter a complete email address including\n" + "the '@' symbol and domain name.";
    if (space) text += "\n\nPlease remove any space characters in the email address.";
    return SendRefusal{text, "Bad Email Address", EntryField::kEmail};
  }
  return std::nullopt;
}

std::string FileTooBigMessage(const std::string& fileName, int64_t size) {
  // One decimal, halves away from zero, and always a point: the size is written the same for
  // every user.
  double tenths = std::round(static_cast<double>(size) / 1048576.0 * 10.0);
  // Example: 8,441,037 bytes is 8.0500002 MiB, which is 80.5 tenths and rounds to 81, so it is
  // printed as "8.1"; 9,437,184 bytes gives exactly 90 tenths, printed as "9.0".
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%lld.%lld", static_cast<long long>(tenths) / 10,
                static_cast<long long>(tenths) % 10);
  return "The file \"" + fileName + "\" is too big.\n\n" +
         "The maximun file size you can send with your feedback\n" +
         "is 8 megabytes (this file is " + megabytes + " MB)." +
         "\n\nPlease choose a different file to send.";
}

std::string ConnectionErrorMessage(const std::string& webSiteHost, const std::string& error) {
  std::string text =
      std::string("Error connecting to Halvorn's customer feedback internet service.\n\n") +
      "This feature requires your computer to be connected to the internet\n" +
      "and be able to contact Halvorn's Web Site (" + webSiteHost + ")." +
      "\n\nPlease make a connection to the internet and try again.";
  if (!error.empty()) text += "\n\nError: " + error;
  return text;
}

// Only the ok flag decides the result; the error text is copied even on success, so the caller may
// receive an empty string.
bool CheckConnection(HttpClient& http, std::string* error) {
  HttpReply reply = http.Get("/");
  if (error) *error = reply.error;
  return reply.ok;
}

// Returns 1 when the server confirms the post, 0 when the user's own file could not be added, and
// kFeedbackNotSent when the post fails or is not confirmed.
int SendFeedback(HttpClient& http, WebUi& ui, const FeedbackSource& source,
                 const FeedbackEntries& entries, std::string* lastErrorText) {
  const FeedbackContext& c = source.context;
  const std::string typeName = FeedbackTypeName(entries.feedbackType);
  MultipartBody body;
  body.AddField("EmailTo", entries.emailTo.empty() ? c.defaultEmailTo : entries.emailTo);
  body.AddField("EmailSubject", c.appName + " " + typeName);
  body.AddField("Name", entries.name);
  body.AddField("Company Name", entries.company);
  body.AddField("Email", entries.email);
  body.AddField("Telephone", entries.telephone);
  body.AddField("Respond Via", RespondViaText(entries.respondVia));
  body.AddField("Registered Name", c.registeredName);
  body.AddField("Registered Company", c.registeredCompany);
  body.AddField("Software Version", c.appName + " version " + c.appVersion);
  body.AddField("Installation Path", source.programPath);
  body.AddField("Computer Information", source.computerInformation);
  body.AddField("Feedback", entries.description);

  // A context file that is missing is only left out.
  for (const std::string* path : {&c.attachFile1, &c.attachFile2, &c.attachFile3}) {
    // Context attachments that fail are left out silently, and the send goes on without them.
    if (!path->empty()) AddFilePart(body, ui, *path, FileErrors::kSilent);
  }
  // A user file that cannot be added stops the send after its dialog, so nothing is posted.
  if (!entries.userFile.empty() && !AddFilePart(body, ui, entries.userFile, FileErrors::kShow)) {
    return 0;
  }

  const std::string bytes = body.Finish();
  HttpReply reply = http.Post(kFeedbackPath, body.ContentType(), bytes);
  if (!reply.ok) {
    if (lastErrorText) *lastErrorText = reply.error;
    return halv::kFeedbackNotSent;
  }
  // A reply that arrives without the confirmation text is also not sent, but it leaves
  // lastErrorText untouched.
  return reply.body.find(kFeedbackConfirmation) != std::string::npos ? 1 : halv::kFeedbackNotSent;
}

}  // namespace web

#include "sim/logger_sim.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {

const char* const kOk = "\rOK\r>";
const char* const kPrompt = "\r>";

}  // namespace

LoggerSim::LoggerSim(LoggerProfile profile) : profile_(std::move(profile)) {}

std::string LoggerSim::Name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.name;
}

void LoggerSim::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.name = name;
}

std::string LoggerSim::Setting(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = settings_.find(key);
  return it == settings_.end() ? std::string() : it->second;
}

bool LoggerSim::HasSetting(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.count(key) != 0;
}

void LoggerSim::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_[key] = value;
}

bool LoggerSim::Answer(const std::string& line, SimReply* reply) {
  if (StartsWith(line, "login")) {
    reply->text = kPrompt;
    return true;
  }
  if (line.empty()) {
    reply->text = kPrompt;
    return true;
  }
  return profile_.newFirmware ? AnswerNew(line, reply) : AnswerOld(line, reply);
}

bool LoggerSim::AnswerNew(const std::string& line, SimReply* reply) {
  if (line == "get -ver") {
    reply->text = "\r" + profile_.versionLine + "\r>";
    return true;
  }
  if (line == "get -i") {
    reply->text = profile_.name.empty() ? std::string("\r\r>") : "\r" + profile_.name + "\r>";
    return true;
  }
  if (StartsWith(line, "set -i ")) {
    profile_.name = line.substr(7);
    reply->text = kOk;
    return true;
  }
  if (AnswerSpeed(line, reply) || AnswerClock(line, reply, false) ||
      AnswerErase(line, reply, kOk, "\rDataFlash FAIL\r>"))
    return true;
  if (StartsWith(line, "get -")) {
    auto it = settings_.find(line.substr(5));
    if (it == settings_.end()) return false;
    reply->text = "\r" + it->second + "\r>";
    return true;
  }
  if (StartsWith(line, "set -")) {
    std::string rest = line.substr(5);
    size_t blank = rest.find(' ');
    std::string key = rest.substr(0, blank);
    if (key.empty()) return false;
    settings_[key] = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    reply->text = kOk;
    return true;
  }
  return false;
}

bool LoggerSim::AnswerOld(const std::string& line, SimReply* reply) {
  if (line == "show") {
    if (!profile_.showText.empty()) {
      reply->text = profile_.showText;
      return true;
    }
    char text[180];
    snprintf(text, sizeof text, "\rID: %s\rVersion: %s\rRadio: %d\rWake: %d\rResets: %d\r>",
             profile_.name.c_str(), profile_.showVersion.c_str(), profile_.radio, profile_.wake,
             profile_.resets);
    reply->text = text;
    return true;
  }
  if (AnswerClock(line, reply, true) || AnswerErase(line, reply, "\rData erased OK!", "\rDataFlash FAIL!"))
    return true;
  if (line == "hertz") {
    auto it = settings_.find("p");
    reply->text = "\r" + (it == settings_.end() ? std::string("1000") : it->second) + "\r>";
    return true;
  }
  // The few settings the old command set has, acknowledged by the prompt alone.
  for (const char* key : {"i", "w", "r", "p"}) {
    std::string prefix = std::string("set -") + key + " ";
    if (StartsWith(line, prefix)) {
      std::string value = line.substr(prefix.size());
      if (std::string(key) == "i")
        profile_.name = value;
      else if (std::string(key) == "w")
        profile_.wake = atoi(value.c_str());
      else if (std::string(key) == "r")
        profile_.radio = atoi(value.c_str());
      settings_[key] = value;
      reply->text = kPrompt;
      return true;
    }
  }
  return false;
}

namespace {
const bool kLoggerRegistered = RegisterPersonality(
    {"logger",
     std::string("logger [firmware=new|old] [ver=LINE] [name=NAME] [showver=X.YZ] [show=TEXT] "
                 "[set:KEY=VALUE] ") +
         SimCommandLine::OptionsHelp() + ": a data logger (new firmware answers \"RK70 2.05\")",
     [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
       LoggerProfile profile;
       std::vector<std::string> rest;
       std::vector<std::pair<std::string, std::string>> settings;
       for (const auto& o : options) {
         if (o == "firmware=new" || o == "firmware=old")
           profile.newFirmware = o == "firmware=new";
         else if (StartsWith(o, "ver="))
           profile.versionLine = o.substr(4);
         else if (StartsWith(o, "name="))
           profile.name = o.substr(5);
         else if (StartsWith(o, "showver="))
           profile.showVersion = o.substr(8);
         else if (StartsWith(o, "show="))
           profile.showText = Unescape(o.substr(5));
         else if (StartsWith(o, "set:") && o.find('=') != std::string::npos)
           settings.emplace_back(o.substr(4, o.find('=') - 4), o.substr(o.find('=') + 1));
         else
           rest.push_back(o);
       }
       auto sim = std::make_shared<LoggerSim>(profile);
       for (const auto& [k, v] : settings) sim->SetSetting(k, v);
       for (const auto& o : rest)
         if (!sim->ApplyOption(o)) return {};
       return [sim](PeerLink& link) { sim->Serve(link); };
     }});
}  // namespace

}  // namespace halvsim

// Saving an instrument's settings before its firmware is replaced and restoring them after.
#include "instrument/save_restore.h"

#include <cstring>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halv_sdi12.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "instrument/halv_protocol.h"
#include "instrument/instrument_settings.h"
#include "instrument/settings_file.h"
#include "platform/regular_file.h"

namespace {

constexpr uint32_t kSerialMax = 15;

// Type 15 keeps its sensor-type setting out of the saved values: it is reset first.
void ResetSensorType(Halv_protocol* p) {
  char reply[32] = {};
  uint32_t length = sizeof reply;
  uint32_t ms = 0;
  int r = DeviceCommand(p->connection, "set -sensor 0\r", '>', 2000, reply, &length, &ms);
  if (r > 0 && !strstr(reply, "OK")) r = halv::kUnexpectedReply;
  if (r > 0)
    LogMessage(p->log, kLogSummary, kHalvProtocolTag,
               "HPSaveInfo set VMS4 sensor type to '0' (%d ms)", static_cast<int>(ms));
  else
    LogMessage(p->log, kLogSummary, kHalvProtocolTag,
               "HPSaveInfo received error %d setting VMS4 sensor type to '0' (%d ms)", r,
               static_cast<int>(ms));
}

template <size_t N>
void CopySerial(char (&field)[N], const char* serial) {
  static_assert(N > kSerialMax);
  size_t n = 0;
  while (n < kSerialMax && serial[n]) ++n;
  memcpy(field, serial, n);
  field[n] = '\0';
}

}  // namespace

uint32_t LoggerSaveMask(int8_t type) {
  switch (type) {
    case 3:
    case 18:
    case 19:
      return 0x7FFEFFF;
    case 2:
      return 0x8000077;
    case 4:
      return 0xD07;
    default:
      return 0;
  }
}

namespace {
// The loggers are the types with a logger save mask.
bool IsLogger(int8_t type) { return LoggerSaveMask(type) != 0; }

// The logger text the settings file carries and a restore sends back that its set command would
// refuse: the setting's name, or null. Every text setting but the identity and the radio version
// (which no set command writes) is carried; the build text only when it was read.
const char* LoggerRefusal(const DeviceInfo& d) {
  for (size_t i = 0; i < devinfo::kFieldCount; ++i) {
    const devinfo::Field& f = devinfo::kFields[i];
    if (!f.text || f.bit == 0 || f.bit == devinfo::kVersion || f.bit == devinfo::kRver) continue;
    if (f.bit == devinfo::kHalvBuild && !(d.validMask & f.bit)) continue;
    if (!SettingTextSendable(reinterpret_cast<const char*>(&d) + f.offset))
      return devinfo::SettingName(f.bit);
  }
  return nullptr;
}

// What of the held settings the restore would refuse to send: the file keeps every value, but a
// value its set command refuses would not get back into the device once the flash is erased.
// The name of the first such setting, or null.
const char* RestoreRefusal(Halv_protocol* p, bool sensor, uint32_t mask) {
  if (IsLogger(p->connectedType)) return LoggerRefusal(p->deviceInfo);
  if (sensor) return SDISensorInfoSendable(p->sdi12) ? nullptr : "digital sensor settings";
  // The settings of this save, and those a restore from the file alone would read.
  const uint32_t restored = (mask | InstrumentFileMask(p->connectedType)) & ~instset::kNoSetCommand;
  return InstInfoRefusal(p, restored);
}
}  // namespace

uint32_t InstrumentSaveMask(int8_t type, uint32_t firmwareVersion, int32_t firmwareNumber) {
  switch (type) {
    case 6:
      return 0x4000007A;
    case 7:
      return 0x100192;
    case 8:
      return firmwareVersion >= 200 ? 0x7000C12 : 0x7000400;
    case 9:
      return 0xB2;
    case 11:
      return 0x80027402;
    case 12:
      return 0xC00;
    case 13:
      return 0x3;
    case 14:
      return 0x2C0013;
    case 15:
      return firmwareNumber > 204 ? 0x38000842 : 0x38000802;
    case 16:
      return 0x28400802;
    case 17:
    case 20:
      return 0x802;
    case 21:
      return 0x8002;
    case 22:
      return 0x38000802;
    case 23:
      return 0x20C08012;
    case 24:
      return 0x2;
    default:
      return 0;
  }
}

int HPSaveInfo(Halv_protocol* p, const char* path) {
  if (!p) return halv::kMissingArgument;
  const int8_t type = p->connectedType;
  int result = halv::kNotForThisType;
  uint32_t mask = 0;
  bool sensor = false;
  if (IsLogger(type)) {
    mask = LoggerSaveMask(type);
    // A logger that stops answering is logged in again and identified anew; should that
    // identity name another class, the file would carry a type no restore accepts.
    const uint8_t connectedClass = p->connection->deviceInfo.classCode;
    const bool identified = p->connection->deviceInfo.firmwareNumber != 0;
    result = DeviceSettings(p->connection, &p->deviceInfo, &mask, kGet);
    if (result == halv::kNoName) {
      p->settingsHeld = 0;
      p->savedMask = 0;
      LogMessage(p->log, kLogSummary, kHalvProtocolTag,
                 "HPSaveInfo does not save data for an uninitialized device");
      return result;
    }
    if (identified && p->deviceInfo.classCode != connectedClass) {
      LogMessage(p->log, kLogError, kHalvProtocolTag,
                 "HPSaveInfo found the device re-identified as class %d, not %d: nothing saved",
                 p->deviceInfo.classCode, connectedClass);
      result = halv::kIdentityMismatch;
    }
  } else if (type == 10) {
    sensor = true;
    result = p->sdi12 ? SDIGetSensorInfo(p->sdi12) : halv::kMissingArgument;
  } else if (const uint32_t instMask = InstrumentSaveMask(type, p->instrumentInfo.firmwareVersion,
                                                         p->deviceInfo.firmwareNumber)) {
    if (type == 15) ResetSensorType(p);
    result = GetInstInfo(p, instMask);
    mask = p->instSettings.settingMask;
  }
  if (result < 0 && result != halv::kPartialSuccess) {
    LogMessage(p->log, kLogError, kHalvProtocolTag,
               "HPSaveInfo received error %d trying to collect device settings", result);
    return result;
  }
  p->settingsHeld = 1;
  if (!sensor) p->savedMask = mask;
  // Refused as a file that cannot be written is: the run stops before anything is erased.
  if (const char* refused = RestoreRefusal(p, sensor, mask)) {
    LogMessage(p->log, kLogError, kHalvProtocolTag,
               "HPSaveInfo refused to save the %s: the device would refuse it on the restore",
               refused);
    result = halv::kOutOfRange;
  } else {
    result = WriteInfoFile(p, path);
  }
  if (result < 0) {
    LogMessage(p->log, kLogError, kHalvProtocolTag,
               "HPSaveInfo received error %d trying to save device settings to a temp file", result);
    return result;
  }
  LogMessage(p->log, kLogSummary, kHalvProtocolTag,
             "HPSaveInfo successfully retrieved and saved device settings to a temp file");
  return 1;
}

int HPRestoreInfo(Halv_protocol* p, const char* path, const char* newSerial) {
  if (!p) return halv::kMissingArgument;
  if (newSerial && text::HasControl(newSerial)) {
    LogMessage(p->log, kLogError, kHalvProtocolTag,
               "HPRestoreInfo refused a new serial number holding a control character");
    return halv::kOutOfRange;
  }
  if (!p->settingsHeld) {
    const int r = ReadInfoFile(p, path);
    if (r < 0) {
      LogMessage(p->log, kLogError, kHalvProtocolTag,
                 "HPRestoreInfo received error %d trying to read device settings from %s", r,
                 path ? path : "");
      return r;
    }
    p->settingsHeld = 1;
    p->deviceInfo.validMask = p->savedMask;
  }
  const int8_t type = p->connectedType;
  int result;
  if (type < 0 || type >= kInstrumentTypeCount || type == 0 || type == 1 || type == 5) {
    result = halv::kNotForThisType;
  } else if (IsLogger(type)) {
    DeviceInfo& d = p->deviceInfo;
    if (newSerial) {
      CopySerial(d.sn, newSerial);
      d.validMask |= devinfo::kSn;
    }
    // A logger whose device ID is restored keeps the serial number that goes with it.
    if (d.validMask & devinfo::kDeviceId) d.validMask &= ~devinfo::kSn;
    uint32_t mask = d.validMask;
    result = DeviceSettings(p->connection, &d, &mask, kSet);
    d.validMask = mask;
    if (!((result >= 0 || result == halv::kPartialSuccess) && mask != 0)) {
      LogMessage(p->log, kLogError, kHalvProtocolTag,
                 "HPRestoreInfo received error %d trying to upload device settings", result);
      return result;
    }
  } else if (type == 10) {
    result = p->sdi12 ? SDISetSensorInfo(p->sdi12) : halv::kMissingArgument;
  } else {
    InstrumentSettings& s = p->instSettings;
    if (newSerial) {
      CopySerial(s.sn, newSerial);
      s.settingMask |= instset::kSn;
    }
    // Bits without a set command (the file's type marker among them) are not settings to write.
    result = SetInstInfo(p, s.settingMask & ~instset::kNoSetCommand);
  }
  if (result >= 0 || result == halv::kPartialSuccess)
    LogMessage(p->log, kLogSummary, kHalvProtocolTag,
               "HPRestoreInfo successfully restored device setting");
  return result;
}

int HPReadSerialNumber(Halv_protocol* p, std::string* sn) {
  if (!p || !sn) return halv::kMissingArgument;
  sn->clear();
  const int8_t type = p->connectedType;
  if (IsLogger(type)) {
    DeviceInfo scratch{};
    uint32_t mask = devinfo::kSn;
    const int r = DeviceSettings(p->connection, &scratch, &mask, kGet);
    if ((r < 0 && r != halv::kPartialSuccess) || !(mask & devinfo::kSn))
      return r < 0 ? r : halv::kUnexpectedReply;
    *sn = scratch.sn;
    return 1;
  }
  if (type == 10 || InstrumentSaveMask(type, 0, 0) == 0) return halv::kNotForThisType;
  // The get writes into the held record; what it held before comes back afterwards.
  const InstrumentSettings held = p->instSettings;
  const int r = GetInstInfo(p, instset::kSn);
  const bool read = r >= 0 && (p->instSettings.settingMask & instset::kSn);
  if (read) *sn = p->instSettings.sn;
  p->instSettings = held;
  // An instrument without a serial number answers with an empty line.
  if (r == halv::kEmptyAnswer) return 1;
  return read ? 1 : (r < 0 ? r : halv::kUnexpectedReply);
}

int HPCheckSettingsFile(const char* path, UnfinishedUpdate* found, HalvLog* log) {
  if (!found) return halv::kMissingArgument;
  *found = {};
  settingsfile::Record record;
  const int r = settingsfile::ReadRecord(path, &record);
  found->exists = r != 0;
  if (r < 0) {
    found->verdict = FileVerdict::kUnreadable;
    found->code = r;
    found->problem = record.problem.empty() ? "error " + std::to_string(r) : record.problem;
    found->damaged = record.damaged;
    if (r == halv::kSettingsFileDenied) found->owner = platform::OwnerName(path);
    LogMessage(log, kLogError, kHalvProtocolTag,
               "The settings file %s cannot be read or checked (%d: %s): it is neither written "
               "over nor deleted",
               path ? path : "", r, found->problem.c_str());
    return 1;
  }
  if (r == 0 || !record.erased) return 1;
  found->verdict = FileVerdict::kRestore;
  found->type = record.type;
  found->serial = record.sn;
  found->newSerial = record.newSerial;
  return 1;
}

int HPFindUnfinishedUpdate(Halv_protocol* p, const char* path, UnfinishedUpdate* found) {
  if (!p || !found) return halv::kMissingArgument;
  HPCheckSettingsFile(path, found, p->log);
  if (found->verdict != FileVerdict::kRestore) return 1;

  std::string why;
  const std::string type = InfoFileType(p);
  std::string& sn = found->instrumentSerial;
  if (found->type != type) {
    found->verdict = FileVerdict::kAnother;
    why = "it holds the settings of a " + found->type + ", this is a " + type;
  } else if (HPReadSerialNumber(p, &sn) < 0) {
    found->verdict = FileVerdict::kAsk;
    found->serialUnreadable = true;
    why = "this instrument's serial number cannot be read";
  } else if (sn.empty()) {
    found->verdict = FileVerdict::kAsk;
    why = "this instrument's serial number is empty";
  } else if (sn == found->serial) {
    why = "this instrument has the file's serial number";
  } else if (!found->newSerial.empty() && sn == found->newSerial) {
    why = "this instrument has the serial number that update gave it";
  } else {
    found->verdict = FileVerdict::kAnother;
    why = "this instrument has another serial number (" + sn + ")";
  }
  const char* verdict = found->verdict == FileVerdict::kRestore ? "restores the settings of"
                        : found->verdict == FileVerdict::kAsk   ? "asks whether to restore the settings of"
                                                                : "keeps the settings of";
  LogMessage(p->log, kLogError, kHalvProtocolTag,
             "HPFindUnfinishedUpdate %s %s \"%s\" %s %s, left by an update that erased the "
             "instrument and did not finish: %s",
             verdict, found->type.c_str(), found->serial.c_str(),
             found->verdict == FileVerdict::kAnother ? "in" : "from", path, why.c_str());
  return 1;
}

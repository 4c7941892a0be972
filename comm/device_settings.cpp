// Moves the settings of a mask between a data logger and a DeviceInfo block: one setting command
// per setting in a fixed order, a new login when the logger stops answering, one result for all.
#include <bit>
#include <cstring>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"

namespace {

using namespace devinfo;

constexpr uint32_t kRadioItems = kRch | kRsch | kRver;
constexpr uint32_t kShowItems = kName | kWake | kRmode;  // what an old logger's "show" reports
constexpr uint32_t kFailurePauseMs = 100;
constexpr uint8_t kClassOldLogger = 2;
constexpr int kProgressRunning = 1;
constexpr int kProgressDone = 2;
constexpr const char* kReloginTag = "******";

// What one row did: the bits that leave remaining and those that join done on success.
struct Step {
  int result;
  uint32_t removes;
  uint32_t doneOnSuccess;
  uint32_t doneAlways = 0;  // join done whatever the result
};

using Handler = Step (*)(TAV3N_Protocol* c, int set, uint32_t remaining);

enum RowFlags : uint8_t {
  kAnyDirection = 0,
  kGetOnly = 1,
  kOldFirmwareOnly = 2,
  kClearValidOnFailure = 4,  // a failed read leaves the block's value marked as not valid
};

struct DispatchRow {
  uint32_t bits;
  uint8_t flags;
  Handler run;
};

// The identity: nothing is sent when the block already holds it. An old logger's "show" report
// also gives its name, interval and radio mode (but no serial number).
Step Identity(TAV3N_Protocol* c, int set, uint32_t) {
  if (set == kSet) return {0, kVersion, 0};  // the identity is not written
  DeviceInfo& d = c->deviceInfo;
  int r = 1;
  if (!(d.classCode && d.newFirmware && d.versionLine[0] && d.firmwareNumber)) {
    // A logger already known to be old is identified by its "show" report alone, which
    // VerCommand then reads itself; otherwise the report is read here rather than inside the
    // identification, which succeeds whatever the report says. Either way the report's own
    // result counts: a failed one leaves nothing valid, an unserved old model ends the run.
    const bool knownOld = d.classCode == kClassOldLogger && !d.newFirmware;
    r = VerCommand(c, kSkipShow);
    if (r > 0 && !d.newFirmware && !knownOld) r = ParseShowCommand(c, nullptr);
  }
  if (d.newFirmware) return {r, kVersion, kVersion};
  return {r, kShowItems | kSn | kVersion, kShowItems | kVersion};
}

Step Show(TAV3N_Protocol* c, int, uint32_t) {
  return {ParseShowCommand(c, nullptr), kShowItems | kSn, kShowItems | kVersion};
}

Step Radio(TAV3N_Protocol* c, int set, uint32_t remaining) {
  DeviceInfo& d = c->deviceInfo;
  if (set == kGet && HasRadio(c) == 0) return {halv::kRadioModemFailed, kRadioItems, 0};
  uint32_t items = remaining;
  int r =
      MSRadioCommand(c, &d.rch, &d.rsch, d.rver, set == kSet ? kRadioProgram : kRadioRead, &items);
  return {r, kRadioItems, 0, items & kRadioItems};
}

#define HALV_SETTING(bit, call) \
  [](TAV3N_Protocol* c, int set, uint32_t) -> Step { return {call, bit, bit}; }

const DispatchRow kDispatch[] = {
    {kVersion, kAnyDirection, Identity},
    {kShowItems, kGetOnly | kOldFirmwareOnly, Show},
    {kName, kAnyDirection, HALV_SETTING(kName, NameCommand(c, c->deviceInfo.name, set))},
    {kDeviceId, kAnyDirection,
     HALV_SETTING(kDeviceId, DeviceIDCommand(c, c->deviceInfo.deviceid, set))},
    {kReport, kAnyDirection, HALV_SETTING(kReport, ReportCommand(c, &c->deviceInfo.report, set))},
    {kDepth, kAnyDirection, HALV_SETTING(kDepth, DepthCommand(c, c->deviceInfo.depth, set))},
    {kLat, kClearValidOnFailure, HALV_SETTING(kLat, LatitudeCommand(c, &c->deviceInfo.lat, set))},
    {kLon, kClearValidOnFailure, HALV_SETTING(kLon, LongitudeCommand(c, &c->deviceInfo.lon, set))},
    {kTimezone, kAnyDirection,
     HALV_SETTING(kTimezone, TimeZoneCommand(c, &c->deviceInfo.timezone, set))},
    {kSite, kClearValidOnFailure, HALV_SETTING(kSite, SiteCommand(c, c->deviceInfo.site, set))},
    {kSn, kAnyDirection, HALV_SETTING(kSn, SNCommand(c, c->deviceInfo.sn, set))},
    {kWake, kAnyDirection, HALV_SETTING(kWake, WakeCommand(c, &c->deviceInfo.wake, set))},
    {kPadc, kAnyDirection, HALV_SETTING(kPadc, PADCCommand(c, &c->deviceInfo.padc, set))},
    {kPorts, kAnyDirection, HALV_SETTING(kPorts, PortsCommand(c, c->deviceInfo.ports, set))},
    {kTrait, kAnyDirection, HALV_SETTING(kTrait, TraitCommand(c, &c->deviceInfo.trait, set))},
    {kRmode, kAnyDirection, HALV_SETTING(kRmode, RmodeCommand(c, &c->deviceInfo.rmode, set))},
    {kRadioItems, kAnyDirection, Radio},
    {kData, kAnyDirection, HALV_SETTING(kData, DataParameterCommand(c, &c->deviceInfo.data, set))},
    {kHalvBuild, kAnyDirection,
     HALV_SETTING(kHalvBuild, HalvBuildCommand(c, c->deviceInfo.HalvBuild, set))},
    {kAdc30, kAnyDirection,
     HALV_SETTING(kAdc30, ADCcalCommand(c, kAdc30Set, c->deviceInfo.adc30Slopes,
                                        c->deviceInfo.adc30Offsets, set))},
    {kAdc15, kAnyDirection,
     HALV_SETTING(kAdc15, ADCcalCommand(c, kAdc15Set, c->deviceInfo.adc15Slopes,
                                        c->deviceInfo.adc15Offsets, set))},
    {kApn, kAnyDirection, HALV_SETTING(kApn, APNCommand(c, c->deviceInfo.apn, set))},
    {kUser, kAnyDirection, HALV_SETTING(kUser, APNUserCommand(c, c->deviceInfo.user, set))},
    {kPasswd, kAnyDirection, HALV_SETTING(kPasswd, APNPasswdCommand(c, c->deviceInfo.passwd, set))},
    {kAuthkey, kAnyDirection,
     HALV_SETTING(kAuthkey, AuthKeyCommand(c, c->deviceInfo.authkey, set))},
    {kHost, kAnyDirection, HALV_SETTING(kHost, HostCommand(c, c->deviceInfo.host, set))},
    {kIpport, kAnyDirection, HALV_SETTING(kIpport, IPPortCommand(c, &c->deviceInfo.ipport, set))},
};
#undef HALV_SETTING

const DispatchRow* FirstRow(const TAV3N_Protocol* c, uint32_t remaining, int set) {
  for (const DispatchRow& row : kDispatch) {
    if (!(row.bits & remaining)) continue;
    if ((row.flags & kGetOnly) && set != kGet) continue;
    if ((row.flags & kOldFirmwareOnly) && c->deviceInfo.newFirmware) continue;
    return &row;
  }
  return nullptr;
}

int Bits(uint32_t v) { return std::popcount(v); }

}  // namespace

int DeviceSettings(TAV3N_Protocol* c, DeviceInfo* block, uint32_t* mask, int set) {
  if (!c || !block || !mask) return halv::kMissingArgument;
  if (set != kGet && set != kSet) return halv::kOutOfRange;
  const char* tag = c->portName;
  DeviceInfo& d = c->deviceInfo;
  const uint32_t wanted = *mask;  // may be block->validMask: read once, written once
  const uint32_t total = static_cast<uint32_t>(Bits(wanted));
  uint32_t remaining = wanted;
  uint32_t done = 0;

  if (set == kSet) {
    d = *block;
  } else {
    if (d.firmwareNumber != 0)
      done |= kVersion;  // identified at login
    else
      remaining |= kVersion;
    // The radio items depend on the trait, which comes earlier in the order.
    if ((remaining & kRadioItems) && !(d.validMask & kTrait)) remaining |= kTrait;
  }

  int result = 1;
  bool havePrevious = false;
  int previous = 0;
  bool haveSnapshot = false;
  uint32_t snapshotRemaining = 0;
  int snapshotResult = 1;
  uint32_t relogins = 0;
  const bool progress = c->linkOptions.progress != 0;

  for (;;) {
    // Unsigned on purpose: the identity and trait added above count in remaining.
    const uint32_t handled = total - static_cast<uint32_t>(Bits(remaining));
    if (progress && !ProgressCallback(total, handled, kProgressRunning)) {
      LogMessage(c->log, kLogProgress, tag,
                 "DeviceSettings canceled by user after getting %d of %d settings",
                 static_cast<int>(handled), static_cast<int>(total));
      ProgressCallback(total, handled, kProgressDone);
      return halv::kCancelled;
    }

    bool retry = false;
    if (havePrevious) {
      if (previous == halv::kEchoes || previous == halv::kRelayRequired ||
          previous == halv::kNoName) {
        result = previous;
        break;
      }
      if (previous < 0) {
        result = halv::kPartialSuccess;
        HSDelay(kFailurePauseMs);
      }
      if (previous == halv::kNoAnswer) {
        if (relogins >= c->currentTries || c->params.connectionType == kConnectionRadio) {
          result = halv::kNoAnswer;
          break;
        }
        ++relogins;
        int r = DeviceLogin(c, c->params.deviceName, c->params.reserved, &c->params.baudIndex);
        if (r > 0) {
          LogMessage(c->log, kLogProgress, kReloginTag, "DeviceSettings re-connected to device");
          remaining = snapshotRemaining;  // the setting that got no answer is tried again
          result = snapshotResult;
          retry = true;
        } else if (r == halv::kNoConnection) {
          result = halv::kNoAnswer;
          break;
        }
        // Any other failure: the setting that got no answer stays dropped.
      }
    }
    if (!retry) {
      if (remaining == 0 || (haveSnapshot && remaining == snapshotRemaining)) break;
      snapshotRemaining = remaining;
      snapshotResult = result;
      haveSnapshot = true;
      relogins = 0;
    }

    havePrevious = false;
    const DispatchRow* row = FirstRow(c, remaining, set);
    if (!row) continue;  // only bits that name no setting are left: the next pass stops
    const Step step = row->run(c, set, remaining);
    remaining &= ~step.removes;
    done |= step.doneAlways;
    if (row->run == Identity && set == kSet) continue;  // dropped without a command
    if (step.result == halv::kNotForThisType && row->run == Identity) {
      LogMessage(c->log, kLogProgress, tag,
                 "DeviceSettings: old Vaultkeeper model 007 not supported");
      return halv::kNotForThisType;
    }
    if (step.result > 0) done |= step.doneOnSuccess;
    if (step.result <= 0 && (row->flags & kClearValidOnFailure)) d.validMask &= ~row->bits;
    havePrevious = true;
    previous = step.result;
  }

  if (done == 0 && result == 1 && wanted != 0)
    result = halv::kNotSupported;  // nothing done although asked
  if (set == kGet) {
    d.validMask |= done;
    *block = d;
  }
  *mask = done;
  if (progress) ProgressCallback(total, total, kProgressDone);
  return result;
}

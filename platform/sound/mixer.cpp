/*
 * Serves a mixer interface from a table of devices, in which each device has destination lines,
 * each destination has source lines, and lines carry controls. Open hands out a handle for a
 * device; later calls turn it back into a device index and decode line and control ids, which are
 * positions packed into bits, to reach the entry. The public calls hold m_mu while they touch the
 * table, while the lookup helpers take no lock and rely on their caller's. Configure replaces the
 * table and closes all handles, so an open handle always refers to a device in the current table.
 */
#include "platform/sound/mixer.h"

#include <algorithm>

namespace platform {
namespace sound {
namespace {

// Destination in the low 16 bits, source plus one in the high ones, so a high half of zero means
// the destination line itself. Source 0 of destination 1 is 0x10001.
uint32_t SourceLineId(uint32_t dest, uint32_t source) { return ((source + 1) << 16) | dest; }
uint32_t ControlId(uint32_t lineId, size_t index) { return (lineId << 8) | static_cast<uint32_t>(index + 1); }

}  // namespace

void LegacyMixer::Configure(std::vector<Device> devices, int waveOutDevice, int waveInDevice) {
  std::lock_guard<std::mutex> g(m_mu);
  m_devices = std::move(devices);
  m_waveOut = waveOutDevice;
  m_waveIn = waveInDevice;
  // Opened entries hold indices into the old table. m_nextHandle is not set back, so a handle from
  // before doesn't come to name a newly opened device.
  m_open.clear();
}

// Copies the device under the lock, so the caller can read the result while others change
// controls.
bool LegacyMixer::Snapshot(int device, Device* out) {
  std::lock_guard<std::mutex> g(m_mu);
  if (!out || device < 0 || device >= static_cast<int>(m_devices.size())) return false;
  *out = m_devices[device];
  return true;
}

uint32_t LegacyMixer::DeviceCount() {
  std::lock_guard<std::mutex> g(m_mu);
  return static_cast<uint32_t>(m_devices.size());
}

uint32_t LegacyMixer::Open(uint32_t device, uint32_t* handle) {
  if (!handle) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  if (device >= m_devices.size()) return kMixerBadDeviceId;
  *handle = m_nextHandle++;
  // Each call adds its own entry: a device can be open several times, and Close ends just the one
  // handle.
  m_open.push_back({*handle, static_cast<int>(device)});
  return kMixerOk;
}

uint32_t LegacyMixer::OpenForWave(Flow flow, const WaveFormat& format, uint32_t* handle) {
  if (!handle) return kMixerInvalidParam;
  if (SampleTypeOf(format) != SampleType::kPcm16 || format.sampleRate < 8000 || format.sampleRate > 192000)
    return kMixerInvalidParam;
  int device;
  {
    // Held for this block only: Open locks m_mu itself, and a std::mutex can't be locked twice by
    // one thread. Open checks the index again, as Configure may run in between.
    std::lock_guard<std::mutex> g(m_mu);
    device = flow == Flow::kRender ? m_waveOut : m_waveIn;
    if (device < 0 || device >= static_cast<int>(m_devices.size())) return kMixerBadDeviceId;
  }
  return Open(static_cast<uint32_t>(device), handle);
}

uint32_t LegacyMixer::Close(uint32_t handle) {
  std::lock_guard<std::mutex> g(m_mu);
  auto it = std::find_if(m_open.begin(), m_open.end(), [&](const Opened& o) { return o.handle == handle; });
  if (it == m_open.end()) return kMixerInvalidHandle;
  m_open.erase(it);
  return kMixerOk;
}

// The caller holds m_mu. -1 stands for a handle that is closed or was never given out.
int LegacyMixer::DeviceOf(uint32_t handle) const {
  for (const Opened& o : m_open)
    if (o.handle == handle) return o.device;
  return -1;
}

void LegacyMixer::Describe(const Device& dev, const Line& line, uint32_t dest, uint32_t source, bool isSource,
                           MixerLineInfo* out) {
  *out = MixerLineInfo();
  out->destination = dest;
  // A destination reports source 0, just as its first source does; lineId tells the two apart.
  out->source = isSource ? source : 0;
  out->lineId = isSource ? SourceLineId(dest, source) : dest;
  out->componentType = line.componentType;
  out->channels = 2;
  out->connections = isSource ? 0 : static_cast<uint32_t>(line.sources.size());
  out->controls = static_cast<uint32_t>(line.controls.size());
  out->name = line.name;
  out->shortName = line.name.substr(0, 15);
  out->targetProduct = dev.productName;
}

uint32_t LegacyMixer::GetDestinationCount(uint32_t handle, uint32_t* count) {
  if (!count) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  *count = static_cast<uint32_t>(m_devices[d].destinations.size());
  return kMixerOk;
}

uint32_t LegacyMixer::GetDestination(uint32_t handle, uint32_t destination, MixerLineInfo* out) {
  if (!out) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  const Device& dev = m_devices[d];
  if (destination >= dev.destinations.size()) return kMixerInvalidLine;
  Describe(dev, dev.destinations[destination], destination, 0, false, out);
  return kMixerOk;
}

uint32_t LegacyMixer::GetSource(uint32_t handle, uint32_t destination, uint32_t source, MixerLineInfo* out) {
  if (!out) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  const Device& dev = m_devices[d];
  // The destination is tested first because the second test indexes with it.
  if (destination >= dev.destinations.size() || source >= dev.destinations[destination].sources.size())
    return kMixerInvalidLine;
  Describe(dev, dev.destinations[destination].sources[source], destination, source, true, out);
  return kMixerOk;
}

// The caller holds m_mu and passes a valid device index. The pointer leads into m_devices, so it
// must not be used once the lock is released. *dest is set as soon as the destination exists, even
// if the source then doesn't.
LegacyMixer::Line* LegacyMixer::FindLine(int device, uint32_t lineId, uint32_t* dest) {
  Device& dev = m_devices[device];
  uint32_t d = lineId & 0xFFFF;
  uint32_t s = lineId >> 16;
  if (d >= dev.destinations.size()) return nullptr;
  *dest = d;
  Line& line = dev.destinations[d];
  if (s == 0) return &line;
  if (s - 1 >= line.sources.size()) return nullptr;
  return &line.sources[s - 1];
}

LegacyMixer::Control* LegacyMixer::FindControl(int device, uint32_t controlId, uint32_t* dest, Line** lineOut) {
  uint32_t index = controlId & 0xFF;
  Line* line = FindLine(device, controlId >> 8, dest);
  if (!line || index == 0 || index > line->controls.size()) return nullptr;
  if (lineOut) *lineOut = line;
  return &line->controls[index - 1];
}

uint32_t LegacyMixer::GetLineControls(uint32_t handle, uint32_t lineId, std::vector<MixerControlInfo>* out) {
  if (!out) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  uint32_t dest;
  Line* line = FindLine(d, lineId, &dest);
  if (!line) return kMixerInvalidLine;
  // Cleared only after handle and line have proved valid, so a failed call leaves the list as it
  // was.
  out->clear();
  for (size_t i = 0; i < line->controls.size(); ++i) {
    MixerControlInfo c;
    c.controlId = ControlId(lineId, i);
    c.type = line->controls[i].type;
    c.name = line->controls[i].name;
    // A mux chooses among the sources of the destination, so its item count comes from there, even
    // if the control sits on a source line.
    if (c.type == kControlMux) c.items = static_cast<uint32_t>(m_devices[d].destinations[dest].sources.size());
    out->push_back(c);
  }
  return kMixerOk;
}

uint32_t LegacyMixer::GetControlValue(uint32_t handle, uint32_t controlId, int32_t* value) {
  if (!value) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  uint32_t dest;
  Control* c = FindControl(d, controlId, &dest, nullptr);
  // A mux is read through GetMuxValues, which gives one value per source.
  if (!c || c->type == kControlMux) return kMixerInvalidControl;
  // failReads makes just the reading fail; SetControlValue still stores a value.
  if (c->failReads) return kMixerError;
  *value = c->value;
  return kMixerOk;
}

uint32_t LegacyMixer::SetControlValue(uint32_t handle, uint32_t controlId, int32_t value) {
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  uint32_t dest;
  Control* c = FindControl(d, controlId, &dest, nullptr);
  if (!c || c->type == kControlMux) return kMixerInvalidControl;
  // Volume takes 0..65535; the other types that get here are switches and take 0 or 1. A refused
  // value leaves the old one in place.
  if (c->type == kControlVolume) {
    if (value < 0 || value > 65535) return kMixerInvalidParam;
  } else if (value != 0 && value != 1) {
    return kMixerInvalidParam;
  }
  c->value = value;
  return kMixerOk;
}

// Items come in source order, the order GetMuxValues and SetMuxValues use for their values. Each
// id is a line id that GetLineControls accepts.
uint32_t LegacyMixer::GetMuxItems(uint32_t handle, uint32_t controlId, std::vector<MixerItem>* items) {
  if (!items) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  uint32_t dest;
  Control* c = FindControl(d, controlId, &dest, nullptr);
  if (!c || c->type != kControlMux) return kMixerInvalidControl;
  const Line& line = m_devices[d].destinations[dest];
  items->clear();
  for (size_t s = 0; s < line.sources.size(); ++s)
    items->push_back({line.sources[s].name, SourceLineId(dest, static_cast<uint32_t>(s))});
  return kMixerOk;
}

uint32_t LegacyMixer::GetMuxValues(uint32_t handle, uint32_t controlId, std::vector<int32_t>* values) {
  if (!values) return kMixerInvalidParam;
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  uint32_t dest;
  Control* c = FindControl(d, controlId, &dest, nullptr);
  if (!c || c->type != kControlMux) return kMixerInvalidControl;
  if (c->failReads) return kMixerError;
  size_t n = m_devices[d].destinations[dest].sources.size();
  values->assign(n, 0);
  // With three sources and a stored value of 1 the result is 0, 1, 0. A stored value outside the
  // sources selects none, and all stay 0.
  if (c->value >= 0 && static_cast<size_t>(c->value) < n) (*values)[c->value] = 1;
  return kMixerOk;
}

uint32_t LegacyMixer::SetMuxValues(uint32_t handle, uint32_t controlId, const std::vector<int32_t>& values) {
  std::lock_guard<std::mutex> g(m_mu);
  int d = DeviceOf(handle);
  if (d < 0) return kMixerInvalidHandle;
  uint32_t dest;
  Control* c = FindControl(d, controlId, &dest, nullptr);
  if (!c || c->type != kControlMux) return kMixerInvalidControl;
  if (values.size() != m_devices[d].destinations[dest].sources.size()) return kMixerInvalidParam;
  // Only one source can be selected, so the first nonzero entry wins: 0, 1, 1 stores 1. All zeros
  // is refused and keeps the present choice.
  auto it = std::find_if(values.begin(), values.end(), [](int32_t v) { return v != 0; });
  if (it == values.end()) return kMixerInvalidParam;
  c->value = static_cast<int32_t>(it - values.begin());
  return kMixerOk;
}

}  // namespace sound
}  // namespace platform

// One sound device as the device lists describe it: display name and GUID text.
#pragma once

namespace ZorvanKiv {

struct DeviceDesc {
  wchar_t name[256];
  wchar_t id[256];
};

}  // namespace ZorvanKiv

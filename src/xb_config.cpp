#include "src/xb_config.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/seam.h"
#include "utils/src/common/platform_info.h"
#include "utils/src/log/log.h"

namespace zorvan {
namespace {

cJSON* Item(void* node, const char* key) { return cJSON_GetObjectItem(static_cast<cJSON*>(node), key); }

// A JSON number's integer value; anything else counts as 0.
int IntOf(const cJSON* item) { return cJSON_IsNumber(item) ? item->valueint : 0; }

}  // namespace

XBConfig& XBConfig::GetInstance() {
  static XBConfig config;
  return config;
}

bool XBConfig::SetServerInfoUrl(const std::string& url) {
  std::lock_guard<std::mutex> g(m_mu);
  m_serverInfoUrl = url;
  return true;
}

std::string XBConfig::GetServerInfoUrl() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_serverInfoUrl;
}
std::string XBConfig::GetDefaultIp() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_defaultIp;
}
std::string XBConfig::GetEmbedModelPath() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_embedModelPath;
}
std::string XBConfig::GetNsModelPath() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_nsModelPath;
}
std::string XBConfig::GetReportUrl() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_reportUrl;
}

void XBConfig::ResetForTest() {
  std::lock_guard<std::mutex> g(m_mu);
  volume_scala = 200;
  delay_min = 300;
  delay_max = 1200;
  delay_default = 300;
  std::memset(file_text, 0, sizeof(file_text));
  std::memset(device_settings, 0, sizeof(device_settings));
  device_settings_found = false;
  m_defaultIp.clear();
  m_serverInfoUrl.clear();
  m_embedModelPath.clear();
  m_nsModelPath.clear();
  m_reportUrl.clear();
}

bool XBConfig::Init() {
  const std::string folder = platform::GetBaseDir();
  const std::string configPath = platform::JoinPath(folder, "config.json");
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_embedModelPath = platform::JoinPath(folder, "liblumovoiceembed.bin");
    m_nsModelPath = platform::JoinPath(folder, "libnimvoicensmodel.bin");
  }
  LOGI("ConfigFile full path is %s", configPath.c_str());
  std::FILE* f = std::fopen(configPath.c_str(), "r");
  if (!f) {
    // No config.json is the normal case: the built-in settings apply.
    if (errno == ENOENT) {
      LOGI("no config file (%s): the built-in settings apply.", configPath.c_str());
    } else {
      LOGE("configfile fileopen file (%s) failed: %s.", configPath.c_str(), std::strerror(errno));
    }
    m_bFileFound.store(false);
    return false;
  }
  std::fclose(f);
  m_bFileFound.store(true);
  return InitFromFile(configPath.c_str());
}

bool XBConfig::InitFromFile(const char* path) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  std::memset(file_text, 0, sizeof(file_text));
  size_t n = std::fread(file_text, 1, kFileTextSize, f);
  if (std::ferror(f)) {
    LOGE(" LoadAudioFile Read File failed!!!");
    std::fclose(f);
    return false;
  }
  std::fclose(f);

  cJSON* root = cJSON_ParseWithLength(file_text, n);
  if (!root) return false;
  cJSON* kiv = cJSON_GetObjectItem(root, "kiv");
  if (!kiv || !ParseKiv(kiv)) {
    cJSON_Delete(root);
    return false;
  }
  cJSON* cdnv = cJSON_GetObjectItem(root, "cdnvister");
  if (!cdnv) {
    cJSON_Delete(root);
    return false;
  }
  ParseCDNVister(cdnv);
  bool voice = cJSON_GetObjectItem(root, "zorvan_voice") != nullptr;
  cJSON_Delete(root);
  return voice;
}

bool XBConfig::ParseKiv(void* kiv) {
  cJSON* vs = Item(kiv, "volume_scala");
  if (!vs) {
    LOGE("Get node volume_scala error");
    return false;
  }
  ParseVolumeScala(vs);
  cJSON* dt = Item(kiv, "delay_time");
  if (!dt) {
    LOGE("Get delay_time node error!");
    return false;
  }
  ParseDelayTime(dt);
  cJSON* dc = Item(kiv, "device_config");
  if (!dc) {
    LOGE("Get Device config error!");
    return false;
  }
  ParseDeviceConfig(dc);
  return true;
}

void XBConfig::ParseVolumeScala(void* node) {
  cJSON* e = Item(node, GetOsDescription());
  if (!e) {
    LOGD("No such device config!");
    return;
  }
  volume_scala = IntOf(e);
}

void XBConfig::ParseDelayTime(void* node) {
  const std::string net = GetNetworkTypeText();
  cJSON* e = Item(node, net.c_str());
  if (!e) {
    LOGE("No such Net %s Config", net.c_str());
    return;
  }
  cJSON* v = Item(e, "min");
  if (!v) {
    LOGE("Get Delay min Error");
    return;
  }
  delay_min = IntOf(v);
  v = Item(e, "default");
  if (!v) {
    LOGE("Get Delay default Error");
    return;
  }
  delay_default = IntOf(v);
  v = Item(e, "max");
  if (!v) {
    LOGE("Get Delay max Error");
    return;
  }
  delay_max = IntOf(v);
}

void XBConfig::ParseDeviceConfig(void* node) {
  cJSON* e = Item(node, GetOsDescription());
  if (!e) {
    LOGD("InvokCmd_SetDeviceId No such device config!");
    return;
  }
  // The thirteenth value is read from the same key as the twelfth.
  static const char* const kKeys[kDeviceValues] = {"capSource", "micSource",   "rndSource", "isvoip",
                                                   "delayTime", "isAec",       "updateSpeed", "nlp",
                                                   "nVAD",      "nNs",         "nAdjNe",    "nAdjRefOvrf",
                                                   "nAdjRefOvrf", "nAgcTarget"};
  static const char* const kErrors[kDeviceValues] = {
      "InvokCmd_SetDeviceId Get CapSource error!", "InvokCmd_SetDeviceId Get MicSource error!",
      "InvokCmd_SetDeviceId Get RndSource error!", "InvokCmd_SetDeviceId Get voip error!",
      "InvokCmd_SetDeviceId Get delayTime error!", "InvokCmd_SetDeviceId Get aec error!",
      "InvokCmd_SetDeviceId Get update error!",    "InvokCmd_SetDeviceId Get nlp error!",
      "InvokCmd_SetDeviceId Get vad error!",       "InvokCmd_SetDeviceId Get ns error!",
      "InvokCmd_SetDeviceId Get ne error!",        "InvokCmd_SetDeviceId Get ref error!",
      "InvokCmd_SetDeviceId Get fe error!",        "InvokCmd_SetDeviceId Get agc error!"};
  for (int i = 0; i < kDeviceValues; ++i) {
    cJSON* v = Item(e, kKeys[i]);
    if (!v) {
      LOGE("%s", kErrors[i]);
      return;
    }
    device_settings[i] = IntOf(v);
  }
  device_settings_found = true;
}

void XBConfig::ParseCDNVister(void* node) {
  cJSON* di = Item(node, "default_ip");
  if (!di) {
    LOGE("Get node default_ip error");
    return;
  }
  const std::string server = GetServerInfoUrl();
  cJSON* e = Item(di, server.c_str());
  if (!cJSON_IsString(e) || !e->valuestring) {
    LOGD("No such default ip config!, svrinfo=%s", server.c_str());
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_defaultIp = e->valuestring;
  }
  LOGI("config file svrinfourl is %s , is default ip is:%s", server.c_str(), e->valuestring);
}

}  // namespace zorvan

// The FE_ calls: the process-wide base configuration, its list of feature types, and the handles.
#include "kws/FeatureExtract.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kws/SpeechFeature.h"
#include "kws/prop_tree.h"

namespace {

using UL_SR::FeatExtractor::FeatBroker;

// Process-wide state, constructed when the library is loaded.
std::string g_basePath;
base_tools::prop_tree g_baseTree;
std::vector<std::string> g_names;

FeatBroker* Broker(HSEG_HANDLE handle) { return static_cast<FeatBroker*>(handle); }

}  // namespace

int FE_Init(const char* path) {
  try {
    if (!path || !*path) {
      g_basePath.clear();
    } else {
      g_basePath.assign(path);
    }
    base_tools::configure::clear(&g_baseTree);
    const bool loaded =
        g_basePath.empty()
            ? base_tools::configure::load_configure_str(&g_baseTree, UL_SR::FeatExtractor::BaseConfigText())
            : base_tools::configure::load_configure(&g_baseTree, g_basePath.c_str());
    if (!loaded) {
      std::fprintf(stderr, "[ERROR] FE_Init failed ,load configure file : failed \n");
    } else {
      g_names.clear();
      base_tools::configure::select_category(&g_baseTree, "/");
      base_tools::prop_iterator it = nullptr;
      base_tools::configure::first_child(&g_baseTree, &it);
      while (const char* name = g_baseTree.next_child(it)) g_names.emplace_back(name);
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "[ERROR] FE_Init failed ,alloc memory failed \n");
    return 1;
  }
  if (g_names.empty()) {
    std::fprintf(stderr, "[ERROR] FeatureExtract: FE_Init failed or read empty base configure file\n");
    return 1;
  }
  return 0;
}

int FE_GetHandle(HSEG_HANDLE* handle, const char* name, base_tools::prop_tree* userTree, const char* userCategory,
                 kws::ResourceFile* resource) {
  if (!handle) {
    std::fprintf(stderr, "[ERROR] FE_GetHandle failed,Invalid handle slot\n");
    return 1;
  }
  *handle = nullptr;
  bool known = false;
  for (const std::string& n : g_names) {
    if (name && n == name) {
      known = true;
      break;
    }
  }
  if (!known) {
    std::fprintf(stderr, "[ERROR] FE_GetHandle failed,Unknown feature name %s \n", name ? name : "");
    return 1;
  }
  FeatBroker* broker = new (std::nothrow) FeatBroker;
  if (!broker) {
    std::fprintf(stderr, "[ERROR] FE_GetHandle failed,alloc memory failed\n");
    return 1;
  }
  std::fprintf(stderr, "[INFO ] Feature name : %s \n", name);
  bool ok = false;
  try {
    broker->SetName(name);
    *handle = broker;
    base_tools::configure::select_category(&g_baseTree, "/");
    if (userTree) {
      base_tools::configure::select_category(userTree, userCategory && *userCategory ? userCategory : "/");
    }
    ok = broker->init(&g_baseTree, userTree, resource);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "[ERROR] FE_GetHandle failed,FeatBroker init failed\n");
    return 1;
  }
  return 0;
}

int FE_Extract(HSEG_HANDLE handle, const void* pcm, int bytes, const FeatFrames** frames, int last) {
  if (frames) *frames = nullptr;
  if (!handle) {
    std::fprintf(stderr, "[ERROR] FeatureExtract FE_Extract failed ,Invalid HSEG_HANDLE\n");
    return 1;
  }
  if (bytes < 0) {
    std::fprintf(stderr, "[ERROR] FeatureExtract FE_Extract failed ,Invalid length %d\n", bytes);
    return 1;
  }
  FeatBroker* broker = Broker(handle);
  if (!broker->Extract(pcm, bytes, last)) return 1;
  if (frames) *frames = &broker->Frames();
  return 0;
}

int FE_GetFeatParam(HSEG_HANDLE handle, FeatParam* param) {
  if (!handle) {
    std::fprintf(stderr, "[ERROR] FeatureExtract FE_GetFeatType failed ,Invalid handle used\n");
    return 1;
  }
  if (!param) {
    std::fprintf(stderr, "[ERROR] FeatureExtract FE_GetFeatParam failed ,Invalid param res used\n");
    return 1;
  }
  *param = Broker(handle)->Param();
  return 0;
}

int FE_GetFeatType(HSEG_HANDLE handle, FeatParam* param) { return FE_GetFeatParam(handle, param); }

int FE_InitHandle(HSEG_HANDLE handle) {
  if (!handle) {
    std::fprintf(stderr, "[ERROR] FeatureExtract FE_InitHandle failed ,Invalid handle used\n");
    return 1;
  }
  return Broker(handle)->Reset() ? 0 : 1;
}

int FE_ReleaseHandle(HSEG_HANDLE* handle) {
  if (!handle || !*handle) {
    std::fprintf(stderr, "[ERROR] FeatureExtract FE_ReleaseHandle failed ,Invalid handle used\n");
    return 1;
  }
  FeatBroker* broker = Broker(*handle);
  if (!broker->Release(&g_baseTree)) return 1;
  delete broker;
  *handle = nullptr;
  return 0;
}

int FE_ReleaseNames() {
  g_names.clear();
  return 0;
}

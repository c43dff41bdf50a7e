// The configuration loader and the front end's configuration checks: the input is a base
// configuration text, then (after a NUL) the caller's tree, then (after another NUL) the
// front-end data of the model file. Both loaders read the text; every feature type it defines
// that initialises is then run over a short utterance in uneven chunks, flushed and reset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kws/SpeechFeature.h"
#include "kws/prop_tree.h"
#include "kws/resource_file.h"

namespace {

const std::string& Speech() {
  static const std::string pcm = [] {
    std::string b;
    uint32_t s = 7;
    for (int i = 0; i < 6000; ++i) {
      s = s * 1664525u + 1013904223u;
      const int v = static_cast<int>((i % 97) * 300 - 14000) + static_cast<int>(s >> 22) - 512;
      b.push_back(static_cast<char>(v & 0xff));
      b.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return b;
  }();
  return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  const char* cut1 = static_cast<const char*>(std::memchr(text, '\0', size));
  const std::string baseText(text, cut1 ? cut1 : end);
  std::string userText;
  const uint8_t* resource = data + size;
  if (cut1) {
    const char* u = cut1 + 1;
    const char* cut2 = static_cast<const char*>(std::memchr(u, '\0', static_cast<size_t>(end - u)));
    userText.assign(u, cut2 ? cut2 : end);
    if (cut2) resource = reinterpret_cast<const uint8_t*>(cut2 + 1);
  }

  // The file loader over the same bytes.
  if (FILE* f = fmemopen(const_cast<char*>(baseText.data()), baseText.size() + 1, "rb")) {
    base_tools::prop_tree fromFile;
    base_tools::configure::load_configure_stream(&fromFile, f);
    std::fclose(f);
  }

  base_tools::prop_tree base, user;
  base_tools::configure::load_configure_str(&base, baseText.c_str());
  const bool haveUser = base_tools::configure::load_configure_str(&user, userText.c_str());
  base_tools::configure::select_category(&user, "/Feature.feature");
  int n = 0;
  float x = 0;
  base_tools::configure::get_int(&user, "remove_zero", &n);
  base_tools::configure::get_float(&user, "cms_scale", &x);

  std::vector<std::string> names;
  base_tools::configure::select_category(&base, "/");
  base_tools::prop_iterator it;
  base_tools::configure::first_child(&base, &it);
  while (const char* name = base.next_child(it)) {
    if (names.size() < 3) names.emplace_back(name);
  }
  const std::string& pcm = Speech();
  for (const std::string& name : names) {
    kws::ResourceFile file;
    file.Assign(resource, static_cast<size_t>(data + size - resource));
    UL_SR::FeatExtractor::FeatBroker broker;
    broker.SetName(name.c_str());
    if (!broker.init(&base, haveUser ? &user : nullptr, &file)) continue;
    for (int pass = 0; pass < 2; ++pass) {
      size_t at = 0, step = 1;
      while (at < pcm.size()) {
        const size_t len = std::min(pcm.size() - at, step);
        broker.Extract(pcm.data() + at, static_cast<int>(len), 0);
        at += len;
        step = step * 3 + 1;
      }
      broker.Extract(nullptr, 0, 1);
      broker.Reset();
    }
  }
  return 0;
}

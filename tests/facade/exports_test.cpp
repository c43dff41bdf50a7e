// The library's dynamic symbol table holds the public surface and nothing else.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Allowed beside the C functions: the getters, the notify base class, the plug-in interfaces'
// type information and the codec's own functions.
bool AllowedBesideTheCFunctions(const std::string& name) {
  const std::string notify = "nimbrel_voice::INimbrelVoiceNotify";
  if (StartsWith(name, "nimbrel_voice::INimbrelVoiceNotify::") || StartsWith(name, "opus_codec::")) return true;
  if (name == "vtable for " + notify || name == "typeinfo for " + notify || name == "typeinfo name for " + notify) {
    return true;
  }
  for (const char* prefix : {"typeinfo for Nimbrel::ExtensionPlugin::I", "typeinfo name for Nimbrel::ExtensionPlugin::I"}) {
    if (StartsWith(name, prefix)) {
      const std::string rest = name.substr(std::string(prefix).size());
      return rest.empty() || IsIdentifier(rest);
    }
  }
  return false;
}

// "NIMBREL_VOICE_API int NimbrelVoice_Init(void);" -> "NimbrelVoice_Init"; empty for other lines.
std::string DeclaredFunction(const std::string& text) {
  const size_t api = text.find("NIMBREL_VOICE_API ");
  if (api == std::string::npos) return {};
  const size_t paren = text.find('(', api);
  if (paren == std::string::npos) return {};
  size_t begin = paren;
  while (begin > api && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) {
    --begin;
  }
  const std::string name = text.substr(begin, paren - begin);
  return StartsWith(name, "NimbrelVoice_") ? name : std::string();
}

}  // namespace

TEST(Exports, OnlyThePublicSurfaceIsExported) {
  std::string command = std::string("nm -D --defined-only -C '") + NV_LIBRARY_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> cFunctions;
  std::set<std::string> unexpected;
  bool getter = false, getterOrNull = false, notifyVtable = false;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    // "<address> <type> <name>"
    size_t first = entry.find(' ');
    size_t second = entry.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string name = entry.substr(second + 1);
    if (name.rfind("NimbrelVoice_", 0) == 0) {
      cFunctions.insert(name);
    } else if (name == "GetVoiceEngine") {
      getter = true;
    } else if (name == "GetVoiceEngine_OrNull") {
      getterOrNull = true;
    } else if (!AllowedBesideTheCFunctions(name)) {
      unexpected.insert(name);
    }
    if (name == "vtable for nimbrel_voice::INimbrelVoiceNotify") notifyVtable = true;
  }
  ASSERT_EQ(pclose(pipe), 0);
  // Exactly the functions that the C header declares.
  std::ifstream header(NV_C_HEADER);
  ASSERT_TRUE(header.good());
  std::set<std::string> declared;
  for (std::string text; std::getline(header, text);) {
    const std::string name = DeclaredFunction(text);
    if (!name.empty()) declared.insert(name);
  }
  EXPECT_EQ(declared.size(), 97u);
  EXPECT_EQ(cFunctions, declared);
  EXPECT_TRUE(getter);
  EXPECT_TRUE(getterOrNull);
  EXPECT_TRUE(notifyVtable);
  std::string extra;
  for (const std::string& name : unexpected) extra += name + "\n";
  EXPECT_TRUE(unexpected.empty()) << extra;
}

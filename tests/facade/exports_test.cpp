// The library's dynamic symbol table holds the public surface and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

TEST(Exports, OnlyThePublicSurfaceIsExported) {
  std::string command = std::string("nm -D --defined-only -C '") + NV_LIBRARY_FILE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> cFunctions;
  std::set<std::string> unexpected;
  bool getter = false, getterOrNull = false, notifyVtable = false;
  char line[4096];
  // Allowed beside the C functions: the getters, the notify base class, the plug-in interfaces'
  // type information and the codec's own functions.
  const std::regex allowed(
      R"((nimbrel_voice::INimbrelVoiceNotify::.*|(vtable|typeinfo|typeinfo name) for nimbrel_voice::INimbrelVoiceNotify|)"
      R"(typeinfo( name)? for Nimbrel::ExtensionPlugin::I\w+|opus_codec::.*))");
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
    } else if (!std::regex_match(name, allowed)) {
      unexpected.insert(name);
    }
    if (name == "vtable for nimbrel_voice::INimbrelVoiceNotify") notifyVtable = true;
  }
  ASSERT_EQ(pclose(pipe), 0);
  // Exactly the functions that the C header declares.
  std::ifstream header(NV_C_HEADER);
  ASSERT_TRUE(header.good());
  std::set<std::string> declared;
  const std::regex declaration(R"(NIMBREL_VOICE_API [^(]*\b(NimbrelVoice_\w+)\()");
  for (std::string text; std::getline(header, text);) {
    std::smatch m;
    if (std::regex_search(text, m, declaration)) declared.insert(m[1]);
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

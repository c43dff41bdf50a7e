/*
 * Builds the reply as text from the inside out: JsonQuote escapes strings through cJSON,
 * ConfigItem wraps a quoted pair, and ConfigReply joins finished items into the envelope.
 */
#include "tests/support/config_service.h"

#include <cjson/cJSON.h>

namespace nvtest {

std::string JsonQuote(const std::string& text) {
  cJSON* str = cJSON_CreateString(text.c_str());
  char* printed = cJSON_PrintUnformatted(str);
  std::string out = printed ? printed : "\"\"";
  cJSON_free(printed);
  cJSON_Delete(str);
  return out;
}

std::string ConfigItem(const std::string& name, const std::string& value) {
  return "{\"name\":{\"str\":" + JsonQuote(name) + "},\"value\":{\"str\":" + JsonQuote(value) + "}}";
}

std::string ConfigReply(const std::vector<std::string>& items) {
  // The count precedes the items, so two items a and b give ["rec",2,a,b] and an empty list gives
  // ["rec",0].
  std::string inner = "[\"rec\"," + std::to_string(items.size());
  for (const auto& e : items) inner += "," + e;
  inner += "]";
  return "[1,\"ConfigService:GetConfig\",2,1,{\"success\":{\"rec\":{\"config_items\":{\"lst\":[\"rec\",1,"
         "{\"items\":{\"lst\":" + inner + "}}]}}}}]";
}

std::string ConfigReply3A(const std::string& value) { return ConfigReply({ConfigItem("3AConfig", value)}); }

}  // namespace nvtest

// Canned answers of the configuration service (the "ConfigService:GetConfig" reply envelope), for
// tests that serve them from an HttpFixture or hand them to the configuration fetcher directly.
#pragma once
#include <string>
#include <vector>

namespace nvtest {

// A JSON text quoted and escaped as a JSON string.
std::string JsonQuote(const std::string& text);
// One configuration item {"name":{"str":name},"value":{"str":value}}.
std::string ConfigItem(const std::string& name, const std::string& value);
// The reply envelope whose item list holds the given items (the fetcher reads only the first).
std::string ConfigReply(const std::vector<std::string>& items);
// The reply carrying one "3AConfig" item with the given JSON object text as its value.
std::string ConfigReply3A(const std::string& value);

}  // namespace nvtest

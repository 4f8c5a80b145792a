// Log lines of the library as "LEVEL message", without the time stamp and
// source location, so tests can compare them exactly.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> log_messages(const std::string& text) {
    static const std::regex head(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] (\w+) *(?:\[[^\]]*:\d+\])?: )");
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, head))
            out.push_back(m[1].str() + " " + m.suffix().str());
        else
            out.push_back("?? " + line);
    }
    return out;
}

inline bool has_message(const std::string& text, const std::string& message) {
    for (const auto& m : log_messages(text)) {
        if (m == message) return true;
    }
    return false;
}

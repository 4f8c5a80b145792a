// Reading JSON output in tests with the real jq.
#pragma once

#include <string>

namespace qv::testing {

// The result of a jq filter on json, raw (-r: strings come out without
// quotes), without its last line feed. Fails the test when jq cannot parse
// the text or the filter.
std::string jq(const std::string& json, const std::string& filter);

}  // namespace qv::testing

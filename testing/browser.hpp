// Headless chromium for the page tests and the tour, driven over its
// DevTools protocol on a pipe: with --remote-debugging-pipe the browser reads
// commands on its descriptor 3 and writes replies and events on 4, each
// message one JSON text ended by a NUL byte. One tab per browser.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/fd.hpp"
#include "common/process.hpp"
#include "testing/temp_project.hpp"

namespace qv::testing {

class Browser {
  public:
    // Starts chromium with a new empty profile and opens a blank tab. None
    // when chromium is not installed or did not start; *why says which.
    static std::unique_ptr<Browser> start(std::string* why);
    // Closes the browser; every process it started ends with it.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Loads url in the tab and waits until the document has loaded.
    bool open(const std::string& url, std::string* err = nullptr);
    // The value of a JavaScript expression in the tab (promises awaited), as
    // JSON text; none when it threw or the browser did not answer.
    std::optional<std::string> eval(const std::string& expression);
    // Evaluates the expression until it is true; false after the timeout.
    bool wait_for(const std::string& expression,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A PNG of the tab's viewport, written to path.
    bool screenshot(const std::string& path);

    // One protocol command; in_tab sends it to the tab rather than the
    // browser. The reply's "result" as JSON text; none on an error reply or
    // when no reply came within the timeout.
    std::optional<std::string> call(const std::string& method, const std::string& params_json,
                                    bool in_tab = true,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

  private:
    Browser() = default;

    TempProject profile_;
    Child child_;
    UniqueFd to_browser_, from_browser_;
    std::string received_;  // bytes after the last whole message
    std::string tab_session_;
    long next_id_ = 1;
};

}  // namespace qv::testing

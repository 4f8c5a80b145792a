// qv-page-shot: opens a page of the gateway in headless chromium, waits for
// its first session row and prints how long that took after the navigation
// began (as the browser measured it); optionally writes a screenshot. Used by
// the tour and by bench/gateway-page.
//
//   qv-page-shot URL [--runs N] [--screenshot FILE] [--eval EXPRESSION]
//
// --eval prints the value of a JavaScript expression in the page at the end
// (as JSON), e.g. its resource timings.
// Exit status 0; 1 when the page did not show a session row; 2 when chromium
// is missing or did not start.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/browser.hpp"

namespace {

// The time from the navigation's start to the page's first session row, ms.
constexpr const char* kFirstRow =
    "performance.getEntriesByName('first-session-row').map(e => e.startTime)[0]";

}  // namespace

int main(int argc, char** argv) {
    std::string url, shot, expression;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--screenshot" && i + 1 < argc) {
            shot = argv[++i];
        } else if (a == "--eval" && i + 1 < argc) {
            expression = argv[++i];
        } else if (url.empty() && !a.starts_with("-")) {
            url = a;
        } else {
            std::fprintf(stderr,
                         "usage: qv-page-shot URL [--runs N] [--screenshot FILE] [--eval EXPRESSION]\n");
            return 2;
        }
    }
    if (url.empty()) {
        std::fprintf(stderr, "usage: qv-page-shot URL [--runs N] [--screenshot FILE] [--eval EXPRESSION]\n");
        return 2;
    }
    std::string why;
    auto browser = qv::testing::Browser::start(&why);
    if (!browser) {
        std::fprintf(stderr, "qv-page-shot: %s\n", why.c_str());
        return 2;
    }
    // Every load fetches the page anew, as a first visit would.
    browser->call("Network.setCacheDisabled", R"({"cacheDisabled":true})");
    for (int run = 1; run <= runs; ++run) {
        std::string err;
        if (!browser->open(url, &err)) {
            std::fprintf(stderr, "qv-page-shot: %s: %s\n", url.c_str(), err.c_str());
            return 1;
        }
        if (!browser->wait_for(std::string(kFirstRow) + " !== undefined")) {
            std::fprintf(stderr, "qv-page-shot: no session row appeared\n");
            return 1;
        }
        std::printf("first session row: %s ms\n", browser->eval(kFirstRow).value_or("?").c_str());
    }
    if (!shot.empty()) {
        // Let the recent events and the timeline fill in before the picture.
        browser->wait_for(
            "document.querySelector('#events tbody tr') && document.querySelector('#timeline rect.state')",
            std::chrono::seconds(10));
        if (!browser->screenshot(shot)) {
            std::fprintf(stderr, "qv-page-shot: cannot write %s\n", shot.c_str());
            return 1;
        }
    }
    if (!expression.empty()) std::printf("%s\n", browser->eval(expression).value_or("(threw)").c_str());
    return 0;
}

/*
 * Checks reading and assembling the prompt with tables of cases. The reading cases go through a
 * real pipe, so they compare both the text returned and the bytes left behind; the assembling
 * cases call the function directly.
 */
#include "sdk/prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/fd.hpp"
#include "common/io.hpp"

namespace sdk {
namespace {

// What read_prompt_input makes of data written into a pipe, and what it
// left unread.
std::pair<std::string, std::string> through_pipe(const std::string& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    qv::UniqueFd r(fds[0]), w(fds[1]);
    // The longest inputs exceed the 65536 bytes a Linux pipe holds by default, so writing them
    // before reading, on one thread, would block.
    std::thread writer([&] {
        qv::write_all(w.get(), data);
        // Closing the write end gives the reader its end of file; without it read_all would never
        // finish.
        w.reset();
    });
    std::string text = read_prompt_input(r.get());
    std::string rest;
    qv::read_all(r.get(), &rest);
    writer.join();
    return {text, rest};
}

TEST(PromptInput, TrailingLineEndsGoAndTheRestStaysUnread) {
    // In the last case the limit admits the letters and one line feed, which is trimmed, so the
    // second line feed and the z stay in the pipe.
    const struct {
        std::string in, text, rest;
    } cases[] = {
        {"hello\n", "hello", ""},
        {"a\r\nb\r\n\n\r", "a\r\nb", ""},
        {"\n\n\n", "", ""},
        {"", "", ""},
        {"  spaced  \n", "  spaced  ", ""},
        {std::string("cut\0here\n", 9), "cut", ""},
        {std::string(kStdinPromptMax, 'x') + "tail", std::string(kStdinPromptMax, 'x'), "tail"},
        {std::string(kStdinPromptMax - 1, 'y') + "\n\nz", std::string(kStdinPromptMax - 1, 'y'), "\nz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 20));
        auto [text, rest] = through_pipe(c.in);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(PromptInput, ClosedDescriptorReadsNothing) {
    // The read fails at once, which ends the loop with empty text.
    EXPECT_EQ(read_prompt_input(-1), "");
}

TEST(AssemblePrompt, InputAndTextCombine) {
    using P = std::optional<std::string>;
    // An empty p beside real input still adds the separator, as the last case shows.
    const struct {
        std::string input;
        P p, want;
    } cases[] = {
        {"hello", P("summarise"), P("hello\n\nsummarise")},
        {"hello", std::nullopt, P("hello")},
        {"", P("just this"), P("just this")},
        {"", std::nullopt, std::nullopt},
        {"", P(""), std::nullopt},
        {"in", P(""), P("in\n\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + "|" + c.p.value_or("(none)"));
        EXPECT_EQ(assemble_prompt(c.input, c.p), c.want);
    }
}

}  // namespace
}  // namespace sdk

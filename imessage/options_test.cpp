#include "imessage/options.hpp"

#include <gtest/gtest.h>

namespace imessage {
namespace {

using Action = CommandLine::Action;

TEST(ParseCommandLine, CommandsTheirArgumentsAndOptions) {
    const struct {
        std::vector<std::string> words;
        Action action;
        int limit = 0;
        std::string handle = {}, to = {}, text = {};
        std::optional<std::string> session = std::nullopt;
        std::string word = {};
    } cases[] = {
        {{}, Action::usage},
        {{"-h"}, Action::help},
        {{"--help", "status"}, Action::help},
        {{"-v"}, Action::version},
        {{"--version"}, Action::version},
        {{"Status"}, Action::unknown, 0, {}, {}, {}, std::nullopt, "Status"},  // commands compare exactly
        {{"--limit", "5"}, Action::unknown, 0, {}, {}, {}, std::nullopt, "--limit"},
        {{"status", "extra"}, Action::status},
        {{"chats"}, Action::chats, 10},
        {{"chats", "--limit", "20"}, Action::chats, 20},
        {{"chats", "--limit", "3", "--limit", "7x"}, Action::chats, 7},  // the last pair, read as atoi
        {{"chats", "--limit"}, Action::chats, 10},                       // a name without its value
        {{"chats", "--limit", "-4"}, Action::chats, -4},
        {{"chats", "--limit", "none"}, Action::chats, 0},
        {{"chats", "--limit", "99999999999"}, Action::chats, 2147483647},
        {{"history"}, Action::history_usage},
        {{"history", "+15551234567"}, Action::history, 20, "+15551234567"},
        {{"history", "+15551234567", "--limit", "30"}, Action::history, 30, "+15551234567"},
        // The handle is the first word whatever it looks like.
        {{"history", "--limit", "30"}, Action::history, 20, "--limit"},
        {{"send"}, Action::send_usage},
        {{"send", "+15551234567"}, Action::send_usage},
        {{"send", "+15551234567", "Hello!", "ignored"}, Action::send, 0, {}, "+15551234567", "Hello!"},
        {{"listen"}, Action::listen},
        {{"listen", "--session", "my-project"}, Action::listen, 0, {}, {}, {}, "my-project"},
        {{"listen", "--session", "a", "x", "--session", "b"}, Action::listen, 0, {}, {}, {}, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        CommandLine got = parse_command_line(c.words);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.limit, c.limit);
        EXPECT_EQ(got.handle, c.handle);
        EXPECT_EQ(got.to, c.to);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.session, c.session);
        EXPECT_EQ(got.word, c.word);
    }
}

}  // namespace
}  // namespace imessage

/*
 * Checks parse_command_line with a table of word lists and the CommandLine expected from each. One
 * loop parses every row and compares all the result's fields, so a row also proves that fields
 * which don't belong to its command keep their defaults. A new case needs only a new row.
 */
#include "imessage/options.hpp"

#include <gtest/gtest.h>

namespace imessage {
namespace {

using Action = CommandLine::Action;

TEST(ParseCommandLine, CommandsTheirArgumentsAndOptions) {
    const struct {
        // Rows are filled by position, so the order of these members is part of the table.
        // Inserting a member in the middle would shift the values of existing rows.
        std::vector<std::string> words;
        Action action;
        // The defaults match those of CommandLine, so a row can stop after its last interesting
        // value: {"listen"} alone expects limit 0, no session and no resume.
        int limit = 0;
        std::string handle = {}, to = {}, text = {};
        std::optional<std::string> session = std::nullopt;
        std::string word = {};
        // Stands last because few rows set it; a row that does must fill the places before it,
        // with {} for an empty word.
        bool resume = false;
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
        {{"chats", "--limit", "3", "--limit", "7"}, Action::chats, 7},  // the last pair counts
        {{"chats", "--limit"}, Action::chats, 10},                      // a name without its value
        {{"chats", "--limit", "2147483647"}, Action::chats, 2147483647},
        // A limit is a positive whole number, nothing else.
        {{"chats", "--limit", "abc"}, Action::bad_limit, 0, {}, {}, {}, std::nullopt, "abc"},
        {{"chats", "--limit", "7x"}, Action::bad_limit, 0, {}, {}, {}, std::nullopt, "7x"},
        {{"chats", "--limit", "0"}, Action::bad_limit, 0, {}, {}, {}, std::nullopt, "0"},
        {{"chats", "--limit", "-4"}, Action::bad_limit, 0, {}, {}, {}, std::nullopt, "-4"},
        {{"chats", "--limit", ""}, Action::bad_limit, 0, {}, {}, {}, std::nullopt, ""},
        {{"chats", "--limit", "99999999999"}, Action::bad_limit, 0, {}, {}, {}, std::nullopt, "99999999999"},
        {{"history", "+1", "--limit", "x"}, Action::bad_limit, 0, "+1", {}, {}, std::nullopt, "x"},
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
        {{"listen", "--resume", "--session", "s"}, Action::listen, 0, {}, {}, {}, "s", {}, true},
        {{"listen", "--session", "--resume"}, Action::listen, 0, {}, {}, {}, "--resume"},  // the session's
                                                                                           // name
    };
    for (const auto& c : cases) {
        // The expectations below are shared by all rows, so a failure's line number does not tell
        // which row it was; the trace adds the words of that row.
        SCOPED_TRACE(testing::PrintToString(c.words));
        CommandLine got = parse_command_line(c.words);
        // EXPECT rather than ASSERT lets a failing row report all its differences and the later
        // rows still run.
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.limit, c.limit);
        // The handle is compared for failed parses too: "history +1 --limit x" becomes bad_limit
        // but keeps "+1", because the handle is stored before the limit is read.
        EXPECT_EQ(got.handle, c.handle);
        EXPECT_EQ(got.to, c.to);
        EXPECT_EQ(got.text, c.text);
        // Compares optionals, so a missing session differs from an empty name.
        EXPECT_EQ(got.session, c.session);
        EXPECT_EQ(got.word, c.word);
        EXPECT_EQ(got.resume, c.resume);
    }
}

}  // namespace
}  // namespace imessage

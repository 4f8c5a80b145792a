// The example agent's script: one command per line (the format is described
// at the top of main.cpp).
#pragma once

#include <string>
#include <vector>

namespace qv_example {

struct Command {
    std::string name;               // the first word
    std::vector<std::string> args;  // the words the command takes; the last holds the rest of the line
    int line = 0;
};

// Parses a script. False with err naming the line on an unknown command or
// a missing argument.
bool parse_script(const std::string& text, std::vector<Command>* out, std::string* err);

// Parses one command line (no comments, no blank lines).
bool parse_command(const std::string& line, int line_no, Command* out, std::string* err);

// Decodes \n \t \r \\ \e \0 \xHH in a text; any other escaped character
// stands for itself.
std::string unescape(const std::string& text);

}  // namespace qv_example

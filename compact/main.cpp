/*
 * Passes the words after the program name to compact::run and exits with its result.
 */
#include <string>
#include <vector>

#include "compact/compact.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return compact::run(argc > 0 ? argv[0] : "quelvane-compact", args);
}

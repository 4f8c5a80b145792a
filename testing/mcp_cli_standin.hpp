// Driving the mcp-cli stand-in (mcp_cli_standin_main.cpp) from a test:
// installing it where quelvane-mcp looks for mcp-cli, scripting its answers
// and reading back what each run received.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

class McpCliStandin {
public:
    // Uses (and creates) control_dir for the answers and the records.
    explicit McpCliStandin(std::string control_dir);

    // The built stand-in program.
    static std::string program();
    // Copies the program to <home>/.quelvane/bin/mcp-cli, mode 0755.
    void install(const std::string& home) const;

    const std::string& dir() const { return dir_; }
    // The variable that points the stand-in at its control folder; put it
    // into the environment of the program under test.
    std::pair<std::string, std::string> env() const { return {"MCP_STANDIN_DIR", dir_}; }

    // The answer to a verb: "list" ("-d"), "info" or "call".
    void reply(const std::string& verb, const std::string& out, int status = 0, const std::string& err = "") const;
    // The answer to "info" for one tool.
    void reply_info(const std::string& tool, const std::string& out, int status = 0) const;
    // The answer to "info" for a whole server (by default a usage error).
    void reply_server_info(const std::string& out, int status = 0) const;
    // Prints the answer, then dies by sig.
    void die_by_signal(const std::string& verb, int sig) const;
    // Waits ms milliseconds (after recording the run) before answering.
    void delay(const std::string& verb, int ms) const;

    struct Call {
        std::vector<std::string> argv;  // without the program name
        std::string input;              // standard input (call only)
        std::string config;             // the -c file's content when readable
        int pid = 0;                    // the process that ran
    };
    // Every run so far, in order.
    std::vector<Call> calls() const;

private:
    void put(const std::string& name, const std::string& data) const;
    std::string dir_;
};

}  // namespace qv::testing

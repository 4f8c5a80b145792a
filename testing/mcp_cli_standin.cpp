/*
 * Scripts a fake mcp-cli through files in a control folder and reads back the records its runs
 * leave there. The reply methods and their siblings write small files named after a verb, which
 * the fake looks up when it runs, so answers must be in place before the program under test calls
 * it. calls then turns the numbered record folders into Call values.
 */
#include "testing/mcp_cli_standin.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "common/io.hpp"
#include "common/text.hpp"

namespace qv::testing {

namespace fs = std::filesystem;

McpCliStandin::McpCliStandin(std::string control_dir) : dir_(std::move(control_dir)) {
    fs::create_directories(dir_);
}

std::string McpCliStandin::program() { return std::string(QV_TEST_BINARY_DIR) + "/tests/mcp-cli-standin"; }

void McpCliStandin::install(const std::string& home) const {
    std::string bin = home + "/.quelvane/bin";
    fs::create_directories(bin);
    std::string err;
    auto data = read_file(program());
    if (!data) throw std::runtime_error("cannot read " + program());
    if (!write_file_atomic(bin + "/mcp-cli", *data, &err, 0755)) throw std::runtime_error(err);
}

void McpCliStandin::put(const std::string& name, const std::string& data) const {
    std::string err;
    if (!write_file_atomic(dir_ + "/" + name, data, &err)) throw std::runtime_error(err);
}

void McpCliStandin::reply(const std::string& verb, const std::string& out, int status, const std::string& err) const {
    put(verb + ".out", out);
    put(verb + ".status", std::to_string(status));
    if (!err.empty()) put(verb + ".err", err);
}

void McpCliStandin::reply_info(const std::string& tool, const std::string& out, int status) const {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Hex keeps any tool name usable in a file name, even one with a slash: "ab" becomes "6162".
    // unsigned char keeps the shifted value within 0 to 15.
    for (unsigned char c : tool) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    put("info." + hex + ".out", out);
    put("info." + hex + ".status", std::to_string(status));
}

void McpCliStandin::reply_server_info(const std::string& out, int status) const {
    put("info-server.out", out);
    put("info-server.status", std::to_string(status));
}

void McpCliStandin::delay(const std::string& verb, int ms) const { put(verb + ".sleep", std::to_string(ms)); }

void McpCliStandin::die_by_signal(const std::string& verb, int sig) const { put(verb + ".signal", std::to_string(sig)); }

std::vector<McpCliStandin::Call> McpCliStandin::calls() const {
    std::vector<Call> out;
    for (int n = 1;; ++n) {
        std::string rec = dir_ + strprintf("/calls/%04d", n);
        // Records are numbered from 0001 without gaps, so the first absent folder ends the list.
        if (!fs::exists(rec)) break;
        Call c;
        std::string packed = read_file(rec + "/argv").value_or("");
        std::size_t start = 0;
        // Each argument is ended by a NUL, so an empty argument survives as an empty string and
        // text after the last NUL is dropped.
        for (std::size_t i = 0; i < packed.size(); ++i)
            if (packed[i] == '\0') {
                c.argv.push_back(packed.substr(start, i - start));
                start = i + 1;
            }
        c.input = read_file(rec + "/stdin").value_or("");
        c.config = read_file(rec + "/config").value_or("");
        c.pid = static_cast<int>(leading_int(read_file(rec + "/pid").value_or("0")));
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace qv::testing

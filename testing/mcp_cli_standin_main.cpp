// A scriptable stand-in for mcp-cli, the outside MCP client that
// quelvane-mcp drives. It records every run and answers from files in the
// folder named by MCP_STANDIN_DIR:
//
//   <verb>.out      what to print (verb: list for "-d", info, call)
//   <verb>.status   the exit status (default 0)
//   <verb>.err      what to print on standard error
//   <verb>.signal   a signal number to die by after printing
//   <verb>.sleep    milliseconds to wait after recording, before answering
//   info.<hex>.out, info.<hex>.status
//                   the answer of "info" for one tool (hex: the tool name's
//                   bytes in lower-case hexadecimal)
//   info-server.out, info-server.status
//                   the answer of "info" with a server and no tool
//
// Without call.out, "call" echoes its standard input; without info.out,
// "info" prints a small schema inside other text; without info-server.out,
// "info" with a server alone is a usage error (status 2), as in a client
// that only describes one tool at a time. Each run leaves
// calls/NNNN/ with "argv" (the arguments, each ended by a NUL byte), "pid",
// "stdin" (for call) and "config" (a copy of the -c file when readable).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> slurp(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) data.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return data;
}

std::string read_stdin() {
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) data.append(buf, static_cast<std::size_t>(n));
    return data;
}

void put(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void emit(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int status_from(const std::optional<std::string>& text) { return text ? std::atoi(text->c_str()) : 0; }

}  // namespace

int main(int argc, char** argv) {
    const char* dir_env = std::getenv("MCP_STANDIN_DIR");
    if (!dir_env || !*dir_env) {
        std::fprintf(stderr, "mcp-cli stand-in: MCP_STANDIN_DIR is not set\n");
        return 3;
    }
    std::string dir = dir_env;
    std::vector<std::string> args(argv + 1, argv + argc);

    std::size_t i = 0;
    std::string config_path;
    bool has_config = false;
    if (i + 1 < args.size() && args[i] == "-c") {
        config_path = args[i + 1];
        has_config = true;
        i += 2;
    }
    std::string verb = i < args.size() ? args[i] : "";
    if (verb == "-d") verb = "list";
    else if (verb != "info" && verb != "call") verb = "other";

    std::string input;
    if (verb == "call") input = read_stdin();

    ::mkdir((dir + "/calls").c_str(), 0755);
    std::string record;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/calls/%04d", n);
        record = dir + name;
        if (::mkdir(record.c_str(), 0755) == 0) break;
        if (errno != EEXIST) return 4;
    }
    std::string packed;
    for (const auto& a : args) {
        packed += a;
        packed += '\0';
    }
    put(record + "/argv", packed);
    put(record + "/pid", std::to_string(::getpid()));
    if (verb == "call") put(record + "/stdin", input);
    if (has_config)
        if (auto c = slurp(config_path)) put(record + "/config", *c);

    std::string base = dir + "/" + verb;
    if (auto ms = slurp(base + ".sleep")) ::usleep(static_cast<useconds_t>(std::atoi(ms->c_str())) * 1000);
    if (verb == "info" && i + 2 == args.size()) {
        if (auto out = slurp(dir + "/info-server.out")) {
            emit(1, *out);
            return status_from(slurp(dir + "/info-server.status"));
        }
        emit(2, "Error: usage: mcp-cli info SERVER TOOL\n");
        return 2;
    }
    if (verb == "info" && i + 2 < args.size()) {
        std::string own = dir + "/info." + hex(args[i + 2]);
        if (auto out = slurp(own + ".out")) {
            emit(1, *out);
            return status_from(slurp(own + ".status"));
        }
    }
    if (auto err = slurp(base + ".err")) emit(2, *err);
    if (auto out = slurp(base + ".out")) {
        emit(1, *out);
    } else if (verb == "call") {
        emit(1, input);
    } else if (verb == "info") {
        emit(1, "Tool: " + (i + 2 < args.size() ? args[i + 2] : std::string()) +
                    "\nInput schema:\n{\n  \"type\": \"object\",\n  \"properties\": {\n"
                    "    \"path\": { \"type\": \"string\" }\n  }\n}\n");
    }
    if (auto sig = slurp(base + ".signal")) {
        ::signal(std::atoi(sig->c_str()), SIG_DFL);
        ::raise(std::atoi(sig->c_str()));
    }
    return status_from(slurp(base + ".status"));
}

/*
 * Drives the helper scripts in the source tree's testing folder and turns their results into
 * values for tests. build_test_image() translates its options into script arguments and throws on
 * failure, while debian_image() and subordinate_user() need root and yield an empty result
 * instead. Those two share script_output() and keep what it gave for the life of the process.
 */
#include "testing/test_image.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "common/io.hpp"
#include "common/process.hpp"

namespace qv::testing {

namespace fs = std::filesystem;

std::string test_image_script() { return std::string(QV_SOURCE_DIR) + "/testing/make-test-image"; }

void build_test_image(const std::string& out, const TestImageOptions& opts) {
    std::vector<std::string> argv{test_image_script(), out};
    // Owned by the function, not the lambda, so the temporary files stay alive until the builder
    // has run.
    std::vector<TempFile> scripts;
    auto script_file = [&](const std::string& text) {
        scripts.emplace_back(temp_dir(), "qv-image-script-");
        if (!scripts.back().valid() || !write_all(scripts.back().fd(), text))
            throw std::runtime_error("build_test_image: cannot write script");
        return scripts.back().path();
    };
    if (!opts.entrypoint.empty()) argv.insert(argv.end(), {"--entrypoint", script_file(opts.entrypoint)});
    if (!opts.gui.empty()) argv.insert(argv.end(), {"--gui", script_file(opts.gui)});
    // The pair {"/t/x", "opt/x"} becomes "--add /t/x:opt/x".
    for (const auto& [src, dest] : opts.add) argv.insert(argv.end(), {"--add", src + ":" + dest});
    for (const auto& [target, dest] : opts.links) argv.insert(argv.end(), {"--link", target + ":" + dest});
    if (opts.device_nodes) argv.push_back("--device-nodes");
    SpawnOptions so;
    so.in = Stdio::null();
    so.out = Stdio::pipe();
    // Merged so that r.out holds the script's error messages for the exception.
    so.err_to_out = true;
    RunResult r;
    std::string err;
    if (!run(argv, so, {}, &r, &err) || !r.status.exited() || r.status.code() != 0)
        throw std::runtime_error("build_test_image failed: " + err + r.out);
}

namespace {

// Runs one of the testing/ scripts and returns its last output line.
std::optional<std::string> script_output(const char* name, std::string* why) {
    SpawnOptions so;
    so.in = Stdio::null();
    so.out = Stdio::pipe();
    so.err = Stdio::pipe();
    RunResult r;
    std::string err;
    std::string script = std::string(QV_SOURCE_DIR) + "/testing/" + name;
    if (!run({script}, so, {}, &r, &err) || !r.status.exited() || r.status.code() != 0) {
        if (why) *why = std::string(name) + " failed: " + err + r.err;
        return std::nullopt;
    }
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // "log\n/a.tar\n" is first trimmed to "log\n/a.tar" and then yields "/a.tar"; output of a
    // single line is returned whole.
    return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
}

}  // namespace

std::string debian_image(std::string* why) {
    if (::geteuid() != 0) {
        *why = "building the Debian image needs root";
        return {};
    }
    // Initialized once per process, so a failure is kept too and later calls do not run the script
    // again.
    static std::optional<std::string> path = script_output("make-debian-image", why);
    return path.value_or("");
}

std::optional<unsigned> subordinate_user() {
    if (::geteuid() != 0) return std::nullopt;
    static std::optional<unsigned> uid = []() -> std::optional<unsigned> {
        auto name = script_output("make-test-user", nullptr);
        if (!name) return std::nullopt;
        auto id = command_output({"id", "-u", *name});
        if (!id) return std::nullopt;
        // stoul stops at the first character that is not a digit, so a trailing newline does no
        // harm.
        return static_cast<unsigned>(std::stoul(*id));
    }();
    return uid;
}

std::vector<std::string> unshare_leftovers(const std::string& runtime_home) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a missing work folder gives an empty iteration and so counts as no
    // leftovers.
    for (const auto& e : std::filesystem::directory_iterator(runtime_home + "/work", ec))
        if (e.path().filename() != "spare") out.push_back(e.path());
    return out;
}

}  // namespace qv::testing

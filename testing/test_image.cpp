#include "testing/test_image.hpp"

#include <filesystem>
#include <stdexcept>

#include "common/io.hpp"
#include "common/process.hpp"

namespace qv::testing {

namespace fs = std::filesystem;

std::string test_image_script() { return std::string(QV_SOURCE_DIR) + "/testing/make-test-image"; }

void build_test_image(const std::string& out, const TestImageOptions& opts) {
    std::vector<std::string> argv{test_image_script(), out};
    std::vector<TempFile> scripts;
    auto script_file = [&](const std::string& text) {
        scripts.emplace_back(temp_dir(), "qv-image-script-");
        if (!scripts.back().valid() || !write_all(scripts.back().fd(), text))
            throw std::runtime_error("build_test_image: cannot write script");
        return scripts.back().path();
    };
    if (!opts.entrypoint.empty()) argv.insert(argv.end(), {"--entrypoint", script_file(opts.entrypoint)});
    if (!opts.gui.empty()) argv.insert(argv.end(), {"--gui", script_file(opts.gui)});
    for (const auto& [src, dest] : opts.add) argv.insert(argv.end(), {"--add", src + ":" + dest});
    for (const auto& [target, dest] : opts.links) argv.insert(argv.end(), {"--link", target + ":" + dest});
    if (opts.device_nodes) argv.push_back("--device-nodes");
    SpawnOptions so;
    so.in = Stdio::null();
    so.out = Stdio::pipe();
    so.err_to_out = true;
    RunResult r;
    std::string err;
    if (!run(argv, so, {}, &r, &err) || !r.status.exited() || r.status.code() != 0)
        throw std::runtime_error("build_test_image failed: " + err + r.out);
}

}  // namespace qv::testing

/*
 * Turns the command line into one action and its exit status. run first fills the shared
 * settings() object with the argument span, the verbose flag and the base URL, then walks the
 * arguments from left to right. The first word without a leading dash, unless an option takes it
 * as its value, is the image: run_image resolves it, prepares its root file system and starts the
 * container with the request gathered so far. Apart from --verbose, an option therefore counts
 * only when it stands before the image or action it is meant for.
 */
#include "unshare/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "unshare/image_store.hpp"
#include "unshare/listing.hpp"
#include "unshare/messages.hpp"
#include "unshare/sandbox.hpp"
#include "unshare/settings.hpp"
#include "unshare/signals.hpp"

namespace unshare {

namespace {

void usage() {
    report(msg::kUsage, QV_VERSION_STAMP, runtime_home().c_str());
}

int unknown_option(const char* arg) {
    report(msg::kUnknownOption, arg);
    usage();
    return 1;
}

int run_image(const RunRequest& base, const std::string& image) {
    debug(msg::kImageCommand, image.c_str(),
          base.command || !base.words.empty() ? shown_command(base).c_str() : "(interactive)");
    if (!system_check()) return 1;
    // From here on a stop signal ends whatever runs (a download, tar, the
    // container) and the program with 128 plus its number.
    watch_signals();
    step(2, msg::kResolving, image.c_str());
    Image img;
    // A step cut short by a stop signal returns false like one that failed; stop_signal tells them
    // apart. Signal 15 gives 143, an ordinary failure 1.
    auto failed = [] { return stop_signal() ? 128 + stop_signal() : 1; };
    if (!resolve_image(image, &img)) return failed();
    if (!prepare_rootfs(img)) return failed();
    RunRequest req = base;
    req.rootfs = img.rootfs;
    req.name = img.name;
    return run_container(req);
}

}  // namespace

int run(int argc, char** argv) {
    Settings& s = settings();
    // The kernel lays the arguments out one after the other; only then is
    // the span theirs alone.
    bool laid_out = argc > 0;
    // Each argument must start right after the NUL of the one before: if "ab" lies at address 100,
    // its NUL is at 102 and the next must start at 103.
    for (int i = 0; laid_out && i + 1 < argc; ++i)
        laid_out = argv[i + 1] == argv[i] + std::strlen(argv[i]) + 1;
    if (laid_out) {
        s.args = argv[0];
        s.args_size = static_cast<std::size_t>(argv[argc - 1] + std::strlen(argv[argc - 1]) + 1 - argv[0]);
    }
    // Looked for ahead of the main loop, so that messages such as the one for the default base URL
    // below already appear.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            s.verbose = true;
            debug(msg::kStarting, QV_VERSION_STAMP);
            break;
        }
    }
    const char* base = std::getenv("IMAGE_BASE_URL");
    if (base && *base) {
        s.base_url = base;
    } else {
        s.base_url = kDefaultBaseUrl;
        s.base_url_is_default = true;
        debug(msg::kDefaultBase, s.base_url.c_str());
    }
    if (argc < 2) {
        usage();
        return 1;
    }

    RunRequest req;
    // Affects only a --clean or --rm further right: "--rm x --force" returns before it gets to
    // --force.
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg[0] != '-') {
            // One word after the image is a command string for the shell;
            // several are a program and its arguments, run as they are.
            if (argc - i == 2) {
                req.command = argv[i + 1];
            } else if (argc - i > 2) {
                req.words.assign(argv + i + 1, argv + argc);
            }
            return run_image(req, arg);
        }
        if (std::strcmp(arg, "--home") == 0 || std::strcmp(arg, "--bind") == 0 ||
            std::strcmp(arg, "--persist") == 0) {
            if (!has_value) return unknown_option(arg);
            // Stepping i consumes the value, so a value that begins with a dash is not read as an
            // option.
            std::string value = qv::cut_field(argv[++i], kPathMax);
            // The third character tells the three apart: h for --home, b for --bind, otherwise
            // --persist.
            if (arg[2] == 'h') {
                s.home = value;
                s.home_given = true;
            } else if (arg[2] == 'b') {
                req.bind_dir = value;
            } else {
                req.persist_dir = value;
            }
        } else if (std::strcmp(arg, "--no-overlay") == 0) {
            req.no_overlay = true;
        } else if (std::strcmp(arg, "--verbose") == 0) {
            // Already honoured by the scan above.
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            usage();
            return 0;
        } else if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0) {
            std::printf(msg::kVersion, QV_VERSION_STAMP);
            return 0;
        } else if (std::strcmp(arg, "--list") == 0 || std::strcmp(arg, "-l") == 0) {
            return list_images();
        } else if (std::strcmp(arg, "--update") == 0) {
            if (!has_value) {
                report("%s", msg::kUpdateNeedsName);
                return 1;
            }
            return update_image(argv[i + 1]);
        } else if (std::strcmp(arg, "--clean") == 0) {
            return clean_store(force);
        } else if (std::strcmp(arg, "--rm") == 0) {
            if (!has_value) {
                report("%s", msg::kRmNeedsName);
                return 1;
            }
            return remove_image(argv[i + 1], force);
        } else if (std::strcmp(arg, "--force") == 0) {
            force = true;
        } else {
            return unknown_option(arg);
        }
    }
    // Reached when the line held only options, such as --no-overlay alone, with neither an image
    // nor an action.
    usage();
    return 1;
}

}  // namespace unshare

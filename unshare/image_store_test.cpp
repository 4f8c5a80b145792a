// The image store end to end: the built program against a real HTTP server,
// curl, wget and tar, with a runtime home per test.
#include "testing/unshare_fixture.hpp"

namespace unshare::e2e {
namespace {

// Builds the complete help page with the given home filled in at its one placeholder. Two tests
// compare it with standard error byte for byte, so a changed option, space or blank line in the
// program's help has to be repeated here. A literal percent sign added to this text would have to
// be doubled, as it is a format string.
std::string usage_text(const std::string& home) {
    return qv::strprintf(
        "quelvane-unshare v2026-02-14-0656 - Rootless Linux Container Runtime\n\nUsage:\n"
        "  quelvane-unshare [options] <image>              Interactive shell\n"
        "  quelvane-unshare [options] <image> <command>    Run command\n"
        "  quelvane-unshare [options] <image> <prog> <arg>...  Run program (no shell)\n"
        "  quelvane-unshare --list                         List available images\n"
        "  quelvane-unshare --update <image>               Update cached image\n"
        "  quelvane-unshare --clean                        Remove extracted rootfs\n"
        "  quelvane-unshare --rm <image>                   Remove one image\n\nOptions:\n"
        "  --home <path>    Set quelvane home (env: QUELVANE_HOME)\n"
        "                   Current: %s\n"
        "  --bind <dir>     Bind-mount host dir to /workspace\n"
        "  --persist <dir>  Bind-mount host dir to /persist (cache)\n"
        "  --no-overlay     Force bind-mount mode (skip overlayfs)\n"
        "  --force          --clean and --rm even while containers run\n"
        "  --verbose        Show debug output\n"
        "  -h, --help       Show help\n"
        "  -v, --version    Show version\n\nExamples:\n"
        "  quelvane-unshare quelvane-alpine\n"
        "  quelvane-unshare quelvane-alpine \"uname -a\"\n"
        "  quelvane-unshare --bind /home/user/project quelvane-alpine\n\n",
        home.c_str());
}

// Runs one image twice in the same home. The first run has to download and unpack; the second may
// only ask whether the server's copy differs, which the request log proves better than the
// messages do.
TEST(ImageStore, DownloadsOnceThenRunsFromTheCache) {
    Env env;
    env.serve("img.tar");
    // Measured on the base image rather than on the served or cached file, so the later comparison
    // with the cached archive also shows that it arrived at full length.
    long long size = static_cast<long long>(fs::file_size(base_image()));

    Outcome first = env.run({"img", "echo first"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "first\n");  // curl's progress goes to standard error
    // Step heading and status line are matched as one string, colour codes included, so their
    // order and adjacency are checked too. The match stops here because curl's progress output
    // follows on the same stream.
    EXPECT_TRUE(contains(first.err, "\033[36m[2/5]\033[0m Resolving image: img\n"
                                    "      \033[33m!\033[0m Not cached, downloading...\n"));
    EXPECT_TRUE(contains(first.err, "      \033[32m+\033[0m Downloaded (" + mb(size) + ")\n"
                                    "\033[36m[3/5]\033[0m Extracting rootfs\n"
                                    "      \033[32m+\033[0m Extracted to " + env.home + "/rootfs/img\n"));
    // Without a digest on the server or in the environment the image runs
    // unchecked, and says so.
    EXPECT_EQ(env.server->requests(), (std::vector<std::string>{"GET /img.tar HTTP/1.1", "GET /img.tar.sha256 HTTP/1.1"}));
    EXPECT_TRUE(contains(first.err, "      \033[33m!\033[0m No digest for 'img' (the server offers no img.tar.sha256 and "
                                    "IMAGE_SHA256_IMG is not set): it runs unchecked\n"))
        << first.err;
    EXPECT_EQ(fs::file_size(env.home + "/images/img.tar"), static_cast<std::uintmax_t>(size));

    // The log is compared as a whole below, so the two requests of the first run must go first.
    env.server->clear_requests();
    Outcome second = env.run({"img", "echo second"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "second\n");
    // One unbroken string from step 2 to step 4: a download, an extraction or an update notice
    // between these lines would make the match fail.
    EXPECT_TRUE(contains(second.err, "\033[36m[2/5]\033[0m Resolving image: img\n"
                                     "      \033[32m+\033[0m Cached: img (" + mb(size) + ")\n"
                                     "      \033[33m!\033[0m Image 'img' was never checked against a digest (set "
                                     "IMAGE_SHA256_IMG to check it)\n"
                                     "\033[36m[3/5]\033[0m Rootfs ready\n"
                                     "      \033[32m+\033[0m Using cached rootfs: " + env.home + "/rootfs/img\n"
                                     "\033[36m[4/5]\033[0m Creating container\n"));
    EXPECT_TRUE(contains(second.err, "      $ echo second\n\n"));
    EXPECT_TRUE(contains(second.err, "\n\033[36m[5/5]\033[0m Cleanup\n      \033[32m+\033[0m Done (exit 0)\n"));
    EXPECT_FALSE(contains(second.err, "Update available"));
    // The update check asked for the headers only.
    EXPECT_EQ(env.server->requests(), std::vector<std::string>{"HEAD /img.tar HTTP/1.1"});
}

// An image can be named with or without its suffix. Both forms must ask the server for the same
// path, while each keeps its own rootfs folder and is echoed back as typed.
TEST(ImageStore, UpdateCheckAsksTheDownloadAddressAndReportsAnotherSize) {
    Env env;
    std::string served = env.serve("img.tar");
    // Must be read before the served file grows further down, as it stands for the size of the
    // copies already cached.
    long long local = static_cast<long long>(fs::file_size(served));
    // Fills the cache for both forms while the sizes still agree. Without this round the runs
    // below would download the larger archive and find nothing to report.
    for (const char* arg : {"img", "img.tar"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(env.run({arg, "true"}).status, 0);
    }
    EXPECT_TRUE(fs::is_directory(env.home + "/rootfs/img.tar"));  // the suffix form keeps its suffix

    // The server now offers a bigger archive.
    std::ofstream(served, std::ios::app) << std::string(1048576, '\0');
    // Sizes are printed in units of 1048576 bytes with one decimal, so adding exactly one unit
    // moves the printed figure by 1.0. A few extra bytes could leave both figures in the notice
    // looking the same.
    long long remote = local + 1048576;
    for (const char* arg : {"img", "img.tar"}) {
        SCOPED_TRACE(arg);
        // Cleared in each round, so the single HEAD request expected below belongs to this form of
        // the name alone.
        env.server->clear_requests();
        Outcome o = env.run({arg, "true"});
        EXPECT_EQ(o.status, 0);
        // The name appears twice, in the notice and in the suggested command, and both times as
        // the user typed it: the img.tar round expects --update img.tar.
        EXPECT_TRUE(contains(o.err, qv::strprintf("\n\033[33m[!]\033[0m Update available for '%s' (local: %s, "
                                                  "remote: %s)\n    Run: quelvane-unshare --update %s\n\n",
                                                  arg, mb(local).c_str(), mb(remote).c_str(), arg)))
            << o.err;
        EXPECT_EQ(env.server->requests(), std::vector<std::string>{"HEAD /img.tar HTTP/1.1"});
    }
}

// An archive of zero bytes is still a cached one: its line leaves out the size in brackets, but
// the comparison with the server goes ahead.
TEST(ImageStore, EmptyCachedArchiveShowsNoSizeAndStillChecks) {
    Env env;
    fs::create_directories(env.home + "/images");
    // The temporary stream creates the file and closes it at the end of the statement, leaving
    // zero bytes.
    std::ofstream(env.home + "/images/empty.tar");
    fs::create_directories(env.home + "/rootfs/empty");  // an existing folder counts as ready
    env.serve("empty.tar");
    // The rootfs folder holds no program to run, so the exit status is not looked at, only the
    // messages printed on the way.
    Outcome o = env.run({"empty", "true"});
    EXPECT_TRUE(contains(o.err, "      \033[32m+\033[0m Cached: empty\n\n\033[33m[!]\033[0m Update available")) << o.err;
}

// Pins both sides of the size limit: 1023 bytes are refused right after the download, 1024 get as
// far as tar. The two failures also differ in what they leave in the cache.
TEST(ImageStore, RejectsBadDownloads) {
    struct {
        std::size_t size;
        // Looked for one by one rather than as a block, because curl and tar write their own
        // output to the same stream in between.
        std::vector<std::string> lines;
        // Whether the archive stays under images after the failure: a file that is too small is
        // gone, while one that merely fails to unpack remains.
        bool archive_kept;
    } cases[] = {
        {1023, {"      \033[31mx\033[0m Downloaded file too small (invalid image?)\n"}, false},
        // 1024 bytes pass the size check; they are no tar archive.
        {1024,
         {"      \033[32m+\033[0m Downloaded (0.0 MB)\n", "\033[36m[3/5]\033[0m Extracting rootfs\n",
          "      \033[31mx\033[0m tar extraction failed (exit 2)\n", "      \033[31mx\033[0m Failed to extract rootfs\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A fresh environment for each size, so no case finds the archive or folders of the one
        // before.
        Env env;
        std::ofstream(env.srv + "/junk.tar") << std::string(c.size, 'j');
        Outcome o = env.run({"junk", "true"});
        EXPECT_EQ(o.status, 1);
        for (const auto& line : c.lines) EXPECT_TRUE(contains(o.err, line)) << o.err;
        // Step 4 creates the container, so its absence shows that the run ended before that in
        // both cases.
        EXPECT_FALSE(contains(o.err, "[4/5]"));
        EXPECT_EQ(fs::exists(env.home + "/images/junk.tar"), c.archive_kept);
    }
}

// Covers two kinds of failure with different advice: a server that answers 404, and a machine
// without any download tool. In between, the same name is served after all, to show that a failed
// attempt does not spoil the next one.
TEST(ImageStore, DownloadFailureSaysWhatWentWrong) {
    Env env;
    Outcome o = env.run({"missing", "true"});
    EXPECT_EQ(o.status, 1);
    // curl is installed: its own error and the HTTP status, no advice to
    // install it, and wget is not asked the same question again.
    EXPECT_TRUE(contains(o.err, "curl: (22) The requested URL returned error: 404")) << o.err;
    EXPECT_TRUE(contains(o.err, "      \033[31mx\033[0m Download of " + env.image_url() +
                                    "missing.tar failed: HTTP 404\n"
                                    "      \033[31mx\033[0m Failed to download 'missing'\n"
                                    "      Use --list to see available images\n"))
        << o.err;
    // The install advice belongs to missing tools, and the note on the base address to runs where
    // that variable is unset. Neither applies here, as curl ran against the test's own server.
    EXPECT_FALSE(contains(o.err, "Install:"));
    EXPECT_FALSE(contains(o.err, "IMAGE_BASE_URL"));
    // Exactly one request: the archive is not asked for twice, and no digest is requested for an
    // archive that did not arrive.
    EXPECT_EQ(env.server->requests(), std::vector<std::string>{"GET /missing.tar HTTP/1.1"});
    // Nothing is left that a later run could take for a cached image.
    EXPECT_TRUE(fs::is_empty(env.home + "/images"));
    env.serve("missing.tar");
    env.server->clear_requests();
    o = env.run({"missing", "true"});
    EXPECT_EQ(o.status, 0) << o.err;

    // Neither tool installed (an empty PATH): the advice to install one.
    // Without IMAGE_BASE_URL the run also says where images come from.
    Invocation how;
    // An empty optional takes the variable out of the program's environment, which is different
    // from setting it to an empty string.
    how.env["IMAGE_BASE_URL"] = std::nullopt;
    how.env["PATH"] = env.p.mkdir("empty-path");
    // A second, empty home makes the run need a download, whatever the first home holds by now.
    o = env.run({"--home", env.p.mkdir("h2"), "x", "true"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "      \033[31mx\033[0m Download failed \xe2\x80\x94 neither curl nor wget is installed\n"
                                "      Install: apt install curl  OR  yum install curl\n"))
        << o.err;
    EXPECT_TRUE(contains(o.err, "      IMAGE_BASE_URL is not set: images come from "
                                "https://images.quelvane.dev/container-images/ (set IMAGE_BASE_URL to use another "
                                "server)\n"))
        << o.err;
}

// A digest can come from the environment or from a file beside the archive. The table crosses both
// sources with right, wrong and malformed values; the last part then checks an archive that is
// already cached.
TEST(ImageStore, DigestsAreCheckedWhenOfferedOrConfigured) {
    Env env;
    std::string served = env.serve("img.tar");
    // sha256sum prints the digest, then spaces and the path, so the first field is the digest. The
    // command's result is dereferenced unchecked: the tool must be installed where this test runs.
    std::string digest = qv::split(*qv::command_output({"sha256sum", served}), ' ')[0];
    // Has the length and alphabet of a real digest, so it passes the format check and fails only
    // in the comparison. The value "nonsense" covers the format check itself.
    std::string wrong(64, '0');
    struct {
        // A keyword, not a digest: "server" writes the right one, "wrong" the wrong one, and an
        // empty string writes no file.
        const char* server_digest;  // NAME.tar.sha256 beside the archive, or none
        std::optional<std::string> env_digest;
        int status;
        std::string line;
    } cases[] = {
        {"", digest, 0, "      \033[32m+\033[0m Digest verified: sha256 " + digest + " (IMAGE_SHA256_IMG)\n"},
        {"server", std::nullopt, 0, "      \033[32m+\033[0m Digest verified: sha256 " + digest + " (img.tar.sha256)\n"},
        {"", wrong, 1, "      \033[31mx\033[0m Digest mismatch for 'img': expected " + wrong + ", got " + digest + "\n"},
        {"wrong", std::nullopt, 1,
         "      \033[31mx\033[0m Digest mismatch for 'img': expected " + wrong + ", got " + digest + "\n"},
        {"", std::string("nonsense"), 1, "      \033[31mx\033[0m IMAGE_SHA256_IMG is not a SHA-256 digest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case has to download again. With the archive of a successful case still cached, the
        // later ones would take the path for cached images and print other messages.
        fs::remove_all(env.home);
        // Drops the digest file of the case before. Removing a file that does not exist is no
        // error, so the first round needs no special treatment.
        fs::remove(served + ".sha256");
        // This file follows the layout of sha256sum, digest and name, while the wrong one below
        // holds a bare digest. The reader has to take the digest out of both.
        if (std::string(c.server_digest) == "server") std::ofstream(served + ".sha256") << digest << "  img.tar\n";
        if (std::string(c.server_digest) == "wrong") std::ofstream(served + ".sha256") << wrong << "\n";
        Invocation how;
        how.env["IMAGE_SHA256_IMG"] = c.env_digest;
        Outcome o = env.run({"img", "true"}, how);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(contains(o.err, c.line)) << o.err;
        // A refused archive is never cached.
        EXPECT_EQ(fs::exists(env.home + "/images/img.tar"), c.status == 0);
        // Holds for the failing cases as well: that warning is for images without any digest, and
        // every case here supplies one.
        EXPECT_FALSE(contains(o.err, "never checked"));
    }
    // Leaves the environment as the only source of a digest for the runs that follow.
    fs::remove(served + ".sha256");
    // A cached archive checked against one digest is refused when the
    // environment names another.
    Invocation how;
    how.env["IMAGE_SHA256_IMG"] = digest;
    // The next run is about a cached archive, so the test stops here if caching it failed. This
    // run may start from the archive that the table's last successful case left or download it
    // anew; either way it ends with one that matches.
    ASSERT_EQ(env.run({"img", "true"}, how).status, 0);
    how.env["IMAGE_SHA256_IMG"] = wrong;
    Outcome o = env.run({"img", "true"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "Digest mismatch for 'img'")) << o.err;
    // A cached archive that does not match is answered with the command that fetches it again.
    EXPECT_TRUE(contains(o.err, "      Run: quelvane-unshare --update img\n"));
}

// Feeds the listing an index page with and without size cells and with names around the length
// limit, and compares the complete table.
TEST(ImageStore, ListReadsLinksAndSizeCells) {
    Env env;
    // The limit counts the suffix: 95 letters and ".tar" make 99 characters and are listed, 96
    // make 100 and are left out. The variables are named after these totals, not after their own
    // lengths.
    std::string long99(95, 'n'), long100(96, 'm');
    std::ofstream(env.srv + "/index.html")
        << "<table><tr><td><a href=\"quelvane-alpine.tar\">quelvane-alpine.tar</a></td>"
           "<td class=\"length\">5242880</td></tr>\n"
           "<tr><td><a href=\"a-much-longer-image-name-than-the-column.tar\">x</a></td>"
           "<td class=\"length\">1073741824</td></tr>\n"
           "<tr><td><a href=\"" + long99 + ".tar\">x</a></td></tr>\n"
           "<tr><td><a href=\"" + long100 + ".tar\">x</a></td></tr>\n"
           "<a href=\"dev.tar\">dev</a></table>";
    fs::create_directories(env.home + "/images");
    // The contents do not matter to the listing; the file's presence under images turns the last
    // column of dev into "yes".
    std::ofstream(env.home + "/images/dev.tar") << "cached";
    Outcome o = env.run({"--list"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Names shorter than the column are padded, longer ones are kept whole and push the rest to
    // the right after one space. Sizes are in units of 1048576 bytes: 5242880 gives 5.0 MB and
    // 1073741824 gives 1024.0 MB. A link without a size cell shows a question mark, and rows that
    // are not cached keep their trailing spaces.
    std::string expected = "Available images:\n\n  NAME                     SIZE         CACHED\n"
                           "  ----                     ----         ------\n"
                           "  quelvane-alpine          5.0 MB       \n"
                           "  a-much-longer-image-name-than-the-column 1024.0 MB    \n"
                           "  " + long99 + " ?            \n"
                           "  dev                      ?            yes\n"
                           "\nHome: " + env.home + "\n";
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.err, "");
}

// The table heading is printed before the server is asked, so standard output is not empty even
// though the command fails.
TEST(ImageStore, ListReportsAnUnreachableServer) {
    Env env;
    // A loopback port that nothing is expected to listen on, so the connection is refused at once
    // instead of running into a timeout.
    std::string url = qv::strprintf("http://127.0.0.1:%d/", qv::testing::free_loopback_port());
    Invocation how;
    how.env["IMAGE_BASE_URL"] = url;
    Outcome o = env.run({"-l"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Available images:\n\n  NAME                     SIZE         CACHED\n"
                     "  ----                     ----         ------\n");
    EXPECT_EQ(o.err, "Error: Cannot reach " + url + "\n");
}

// An update must replace the unpacked folder and not unpack over it; otherwise files dropped from
// a newer image would live on.
TEST(ImageStore, UpdateFetchesAndUnpacksAgain) {
    Env env;
    env.serve("img.tar");
    ASSERT_EQ(env.run({"img", "true"}).status, 0);
    // Not part of the archive, so it can only vanish if the old folder is removed before
    // unpacking.
    std::ofstream(env.home + "/rootfs/img/stale") << "x";

    Outcome o = env.run({"--update", "img"});
    EXPECT_EQ(o.status, 0);
    // curl's progress bar (on standard error too) comes between the lines.
    EXPECT_EQ(o.err.rfind("Updating img...\n", 0), 0u) << o.err;
    EXPECT_TRUE(qv::ends_with(o.err, "\nExtracting...\nUpdated successfully.\n")) << o.err;
    EXPECT_FALSE(fs::exists(env.home + "/rootfs/img/stale"));
    // Together with the missing stale file this tells a rebuilt folder from one that was merely
    // deleted.
    EXPECT_TRUE(fs::exists(env.home + "/rootfs/img/bin/busybox"));

    Outcome missing = env.run({"--update", "gone"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "Updating gone...\n")) << missing.err;
    EXPECT_TRUE(contains(missing.err, "      \033[31mx\033[0m Failed to download 'gone'\n"));
}

// Cleaning gives up what can be made again from the archives, the unpacked images and the work
// folders, and leaves the archives so that no new download is needed.
TEST(ImageStore, CleanRemovesUnpackedDataAndKeepsArchives) {
    Env env;
    env.serve("img.tar");
    ASSERT_EQ(env.run({"img", "true"}).status, 0);
    fs::create_directories(env.home + "/work/qv1-leftover/workdir/work");
    // Overlayfs leaves its inner work folder without any permission bits. The removal has to cope
    // with a folder that its owner cannot list.
    fs::permissions(env.home + "/work/qv1-leftover/workdir/work", fs::perms::none);

    Outcome o = env.run({"--clean"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Removing extracted rootfs: " + env.home + "/rootfs\nRemoving work dirs: " + env.home +
                         "/work\nCleaned.\n");
    EXPECT_FALSE(fs::exists(env.home + "/rootfs"));
    EXPECT_FALSE(fs::exists(env.home + "/work"));
    EXPECT_TRUE(fs::exists(env.home + "/images/img.tar"));
}

// The order is --home, then QUELVANE_HOME, then .quelvane under HOME. An empty QUELVANE_HOME
// counts as unset, but an empty HOME does not: it yields /.quelvane, while a missing one falls
// back to /tmp. The help page is a cheap way to see the outcome, as it prints the current home.
TEST(ImageStore, HomeComesFromOptionEnvironmentOrHome) {
    struct {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        std::string current;
    } cases[] = {
        {{"--help"}, {{"QUELVANE_HOME", std::nullopt}, {"HOME", "/x"}}, "/x/.quelvane"},
        {{"--help"}, {{"QUELVANE_HOME", "/q"}, {"HOME", "/x"}}, "/q"},
        {{"--help"}, {{"QUELVANE_HOME", ""}, {"HOME", "/x"}}, "/x/.quelvane"},
        {{"--help"}, {{"QUELVANE_HOME", std::nullopt}, {"HOME", std::nullopt}}, "/tmp/.quelvane"},
        {{"--help"}, {{"QUELVANE_HOME", std::nullopt}, {"HOME", ""}}, "/.quelvane"},
        {{"--home", "/h", "-h"}, {{"QUELVANE_HOME", "/q"}}, "/h"},
        // Strictly left to right: help runs before --home is read.
        {{"--help", "--home", "/h"}, {{"QUELVANE_HOME", "/q"}}, "/q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        Invocation how;
        how.args = c.args;
        how.env = c.env;
        // Started directly and not through the test environment, which brings a home of its own;
        // here the table's variables must decide.
        Outcome o = qv::testing::run_bin("quelvane-unshare", how);
        EXPECT_EQ(o.status, 0);
        // Help goes to standard error even when it was asked for and the status is 0.
        EXPECT_EQ(o.err, usage_text(c.current));
        EXPECT_EQ(o.out, "");
    }
}

// Options are handled one at a time from left to right, and an action ends the run as soon as it
// is met. What follows it has no effect, whether it is a valid option or not.
TEST(ImageStore, ActionsRunWhenMetWithTheSettingsBeforeThem) {
    Env env;
    std::string other = env.p.mkdir("other");
    fs::create_directories(other + "/rootfs/x");
    // Both homes have something to clean, so the message and the surviving folder show which one
    // was chosen. Neither has a work folder, which is why no line about work dirs is expected.
    fs::create_directories(env.home + "/rootfs/y");

    // --home after the action is never read: the environment's home is cleaned.
    Outcome o = env.run({"--clean", "--home", other});
    EXPECT_EQ(o.err, "Removing extracted rootfs: " + env.home + "/rootfs\nCleaned.\n");
    EXPECT_TRUE(fs::exists(other + "/rootfs/x"));

    // Status 0 shows that the unknown option after the action was not reached.
    o = env.run({"--home", other, "--clean", "--bogus"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "Removing extracted rootfs: " + other + "/rootfs\nCleaned.\n");
}

// Compares both output streams in full. A missing image name prints only the help, an unknown
// option puts one line before it, and --update without a name gets its own error without the help.
// An option that lacks its value, such as a lone --home, counts as unknown.
TEST(ImageStore, CommandLineErrorsAndVersion) {
    Env env;
    std::string usage = usage_text(env.home);
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "", usage},
        {{"--bind", "/srv"}, 1, "", usage},
        {{"--no-overlay", "--persist", "/p", "--verbose"}, 1, "",
         "      \033[90m[debug]\033[0m quelvane-unshare v2026-02-14-0656 starting\n" + usage},
        {{"--home"}, 1, "", "Unknown option: --home\n" + usage},
        {{"--bogus", "img"}, 1, "", "Unknown option: --bogus\n" + usage},
        {{"-"}, 1, "", "Unknown option: -\n" + usage},
        {{"--update"}, 1, "", "Error: --update requires image name\n"},
        {{"-v"}, 0, "quelvane-unshare v2026-02-14-0656\n", ""},
        {{"--version", "--clean"}, 0, "quelvane-unshare v2026-02-14-0656\n", ""},
    };
    for (const auto& c : cases) {
        // The first case has no arguments at all, so the emptiness test must come before the first
        // element is read.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        Outcome o = env.run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }

    Invocation how;
    // The test environment sets this variable, which is why the debug case in the table expects no
    // line about the default address. Taking it out brings that line up.
    how.env["IMAGE_BASE_URL"] = std::nullopt;
    Outcome o = env.run({"--verbose", "-v"}, how);
    EXPECT_EQ(o.err, "      \033[90m[debug]\033[0m quelvane-unshare v2026-02-14-0656 starting\n"
                     "      \033[90m[debug]\033[0m IMAGE_BASE_URL not set, using default: "
                     "https://images.quelvane.dev/container-images/\n");
}

// The first word that is no option is the image, and what follows is the command. Debug output is
// switched on by the word nevertheless, even for the start message that comes before the image is
// handled.
TEST(ImageStore, VerboseAfterTheImageIsTheCommandAndStillTurnsOnDebug) {
    Env env;
    env.serve("img.tar");
    // No program of that name is expected in the image, so the status is left unchecked and only
    // the messages count.
    Outcome o = env.run({"img", "--verbose"});
    EXPECT_TRUE(contains(o.err, "[debug]\033[0m quelvane-unshare v2026-02-14-0656 starting\n")) << o.err;
    EXPECT_TRUE(contains(o.err, "[debug]\033[0m Image: img, Command: --verbose\n"));
    // The match ends at the prefix of the partial file, as the rest of its name is not fixed; the
    // next check picks up at the quote after it. The download goes to a hidden name beside the
    // final one.
    EXPECT_TRUE(contains(o.err, "[debug]\033[0m Download cmd: curl -fSL --progress-bar -w '%{http_code}' -o '" +
                                    env.home + "/images/.img.tar.part-"))
        << o.err;
    EXPECT_TRUE(contains(o.err, "' '" + env.image_url() + "img.tar'\n"));
    EXPECT_TRUE(contains(o.err, "      $ --verbose\n"));
}

// A name becomes part of paths under the home, so one that climbs out with ".." has to be refused
// before a folder is created, replaced or downloaded into.
TEST(ImageStore, NamesThatLeaveTheStoreAreRefusedBeforeAnythingHappens) {
    Env env;
    std::string victim = env.p.mkdir("user/victim");
    // A witness file: if a refused name still led to this folder being cleared or unpacked over,
    // it would be gone.
    std::ofstream(victim + "/keep") << "x";
    fs::create_directories(env.home + "/rootfs");
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"a/../../victim", "true"}, "      \033[31mx\033[0m Invalid image name: a/../../victim\n"},
        // A local path whose last part is "..": the rootfs would be the home.
        {{"./user/.."}, "      \033[31mx\033[0m Invalid image name: ./user/..\n"},
        {{"--update", "../../victim"}, "Error: invalid image name '../../victim'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome o = env.run(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.err, c.err)) << o.err;
        EXPECT_TRUE(fs::exists(victim + "/keep"));
    }
    // Checked once after all cases, as none of them may contact the server.
    EXPECT_TRUE(env.server->requests().empty());
}

// The download runs through a shell command line that contains the image name. The name must
// arrive there as plain text, whatever characters it has.
TEST(ImageStore, ImageNamesReachTheShellAsLiteralWords) {
    Env env;
    std::string cwd = env.p.mkdir("cwd");
    // The first quote would end a single-quoted word that was not escaped, and then three forms of
    // command follow: dollar substitution, backticks and a plain command after a semicolon. ${IFS}
    // expands to whitespace in a shell, so the name itself needs no space.
    std::string name = "x'$(touch${IFS}pwned1)`touch${IFS}pwned2`;touch${IFS}pwned3;'";
    Invocation how;
    // The touch commands use relative names, so files they created would appear in this folder,
    // which has to stay empty.
    how.cwd = cwd;
    Outcome o = env.run({name, "true"}, how);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, "Failed to download '" + name + "'")) << o.err;
    EXPECT_TRUE(fs::is_empty(cwd));
    // Looks through the whole test folder in case a command ran from another directory. File names
    // with a quote are passed over, since they can come from the image name itself; a file made by
    // one of the commands would have none.
    for (const auto& e : fs::recursive_directory_iterator(env.p.path()))
        EXPECT_FALSE(contains(e.path().filename().string(), "pwned") &&
                     !contains(e.path().filename().string(), "'"))
            << e.path();
}

}  // namespace
}  // namespace unshare::e2e

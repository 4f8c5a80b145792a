/*
 * Checks the platform services against real files, the real environment and the installed image
 * tools, inside a temporary project folder that each test owns. The first fixture restores the
 * process-wide state the tests change. The second builds on it and points TMPDIR, the working
 * directory and PATH at places of its own. Results are compared as return values, as files on disk
 * and, for reading and resizing, as the debug lines captured from stderr. The temporary directory
 * is cached for the whole process, so a test that changes TMPDIR has to reset that cache before
 * the next lookup.
 */
#include "libqvutil/qv_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"
#include "testing/log_lines.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::ScopedCwd;
using qv::testing::ScopedEnv;
using qv::testing::StderrCapture;
using qv::testing::TempProject;
using ::testing::ElementsAre;

// Base fixture for everything here. The log level and the cached temporary directory belong to the
// process and not to the test object, so they need explicit restoring.
class PlatformTest : public ::testing::Test {
  protected:
    // Without these two calls a debug level would add lines to a later test's captured output, and
    // a later lookup could answer with the folder of a finished test.
    void TearDown() override {
        qv_log_set_level(qv_log_level::info);
        qvutil::reset_temp_dir_cache();
    }
    // As a base class member it is built before the members of a derived fixture and destroyed
    // after them, so ResizeTest can use it in its initialiser list.
    TempProject p_;
};

// Shows both halves of the rule: the first lookup decides the answer, and only a reset makes a
// later change of TMPDIR visible.
TEST_F(PlatformTest, TempDirFollowsTmpdirAndIsCached) {
    // An earlier test in the same process may already have filled the cache.
    qvutil::reset_temp_dir_cache();
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(qv_temp_dir(), "/var/tmp");
        ScopedEnv changed("TMPDIR", "/elsewhere");
        EXPECT_EQ(qv_temp_dir(), "/var/tmp");  // read once
    }
    // Otherwise the cached "/var/tmp" would also answer the last call, and the "/tmp" default
    // would not be reached.
    qvutil::reset_temp_dir_cache();
    ScopedEnv unset("TMPDIR", std::nullopt);
    EXPECT_EQ(qv_temp_dir(), "/tmp");
}

TEST_F(PlatformTest, ExeDirOfTheRunningProgram) {
    // The expected folder comes straight from the kernel's link to this test binary, so it does
    // not depend on the function being tested.
    std::string expected = fs::read_symlink("/proc/self/exe").parent_path().string();
    char buf[512];
    ASSERT_EQ(qv_exe_dir(buf, sizeof buf), 0);
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(qv_exe_dir(), expected);

    // Known contents make a write visible: with size 0 not even a terminator may be stored.
    char untouched[4] = {'Z', 'Z', 'Z', '\0'};
    EXPECT_EQ(qv_exe_dir(untouched, 0), -1);
    EXPECT_STREQ(untouched, "ZZZ");
    EXPECT_EQ(qv_exe_dir(nullptr, 16), -1);
}

// Calls the search with substitute sources in place of the process's own link, command line and
// PATH. A case switches off an earlier step by giving it the path "none", which does not exist, so
// the step named in the case has to supply the answer.
TEST_F(PlatformTest, ExeDirSearchSteps) {
    std::string bin = p_.mkdir("bin"), agent1 = p_.mkdir("agent1"), agent2 = p_.mkdir("agent2");
    p_.write("bin/prog", "#!/bin/sh\n", 0755);
    p_.write("bin/not-exec", "", 0644);
    p_.write("agent1/quelvane-agent", "", 0755);
    p_.write("agent1/quelvane-env.txt", "");
    p_.write("agent2/quelvane", "", 0755);
    p_.write("agent2/quelvane-env.txt", "");
    // An executable quelvane with no quelvane-env.txt beside it must not count as a find.
    p_.write("noconf/quelvane", "", 0755);
    std::string noconf = p_ / "noconf";
    // The target is not created by the test; the expected "/opt/somewhere" is the folder part of
    // the link's text.
    fs::create_symlink("/opt/somewhere/prog", p_ / "exe-link");
    // Arguments in a cmdline file end in NUL bytes, so the length is given explicitly: 18 for the
    // path, 1, 6 for the flag and 1 make 26. Without it the string would stop at the first NUL.
    p_.write("cmd-absolute", std::string("/usr/lib/tool/prog\0--flag\0", 26));
    p_.write("cmd-relative", std::string("prog\0", 5));
    p_.write("cmd-not-exec", std::string("not-exec\0", 9));
    p_.write("cmd-empty", "");
    std::string none = p_ / "none";

    struct Case {
        const char* name;
        std::string exe_link, cmdline;
        std::optional<std::string> path;
        int rc;
        std::string dir;
    };
    // Two rows depend on details of PATH. In none + "::" + bin the empty entry in the middle must
    // not end the search. With agent1 before agent2 the answer is still agent2, because quelvane
    // is looked for along the whole PATH before quelvane-agent is considered.
    const Case cases[] = {
        {"the exe link", p_ / "exe-link", none, std::nullopt, 0, "/opt/somewhere"},
        {"absolute invocation name", none, p_ / "cmd-absolute", std::nullopt, 0, "/usr/lib/tool"},
        {"name found on PATH", none, p_ / "cmd-relative", none + "::" + bin, 0, bin},
        {"name not on PATH, no agent", none, p_ / "cmd-relative", none + ":" + noconf, -1, "."},
        {"not executable, agent beside its configuration", none, p_ / "cmd-not-exec", bin + ":" + agent1, 0,
         agent1},
        {"quelvane before quelvane-agent", none, p_ / "cmd-empty", agent1 + ":" + agent2, 0, agent2},
        {"agent without configuration", none, p_ / "cmd-empty", noconf, -1, "."},
        {"nothing at all", none, none, std::nullopt, -1, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvutil::ExeDirSources src{c.exe_link, c.cmdline, c.path};
        char buf[512];
        EXPECT_EQ(qvutil::exe_dir_search(src, buf, sizeof buf), c.rc);
        // Compared for failures too, since those must leave "." in the buffer.
        EXPECT_EQ(std::string(buf), c.dir);
    }
    // The failure leaves "." even in the smallest buffer that holds it.
    char two[2];
    EXPECT_EQ(qvutil::exe_dir_search({none, none, std::nullopt}, two, sizeof two), -1);
    EXPECT_STREQ(two, ".");
}

TEST_F(PlatformTest, FilesAndDirectories) {
    std::string dir = p_ / "made";
    EXPECT_EQ(qv_make_dir(dir), 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // mkdir applies the process umask to the requested mode: 022 leaves 0755 unchanged, while 077
    // gives 0700. The umask can only be read by setting it, so the lambda sets 0 and at once puts
    // the old value back.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>([] {
                                     mode_t m = ::umask(0);
                                     ::umask(m);
                                     return m;
                                 }()));
    EXPECT_EQ(qv_make_dir(dir), 0);  // already there
    // The folder "no" does not exist, and creating it is not the function's job.
    EXPECT_EQ(qv_make_dir(p_ / "no/parent"), -1);
    EXPECT_EQ(qv_make_dir(""), -1);

    std::string file = p_.write("f.txt", "x");
    EXPECT_TRUE(qv_file_exists(file));
    EXPECT_TRUE(qv_file_exists(dir));
    EXPECT_EQ(qv_remove_file(file), 0);
    EXPECT_FALSE(qv_file_exists(file));
    EXPECT_EQ(qv_remove_file(file), -1);
    EXPECT_EQ(qv_remove_file(""), -1);
    EXPECT_FALSE(qv_file_exists(""));

    EXPECT_EQ(qv_process_id(), ::getpid());
    // A steady clock is needed here, because an adjustment of the wall clock during the sleep
    // could make the measured time too short.
    auto start = std::chrono::steady_clock::now();
    qv_sleep_ms(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(PlatformTest, Base64) {
    // The inputs cover each padding length: one byte left over gives "==", two give "=", none
    // gives no padding. The last two also reach '+' and '/' and use bytes above 0x7f. For example
    // ff 00 fe splits into the six-bit values 63, 48, 3 and 62, which are "/wD+".
    static const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\x00\xfe", 3), "/wD+"},
        {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const auto& c : cases) EXPECT_EQ(qv_base64_encode(c.in), c.out) << c.out;
    EXPECT_EQ(qv_base64_encode(""), std::nullopt);
    // A null pointer with a nonzero length is refused and not read.
    EXPECT_EQ(qv_base64_encode(nullptr, 3), std::nullopt);
}

// Covers both ends of the accepted size range together with the exact debug lines, so a changed
// message text fails here as well.
TEST_F(PlatformTest, ReadFileLimitsAndLogLines) {
    qv_log_set_level(qv_log_level::debug);
    // The explicit length keeps the NUL in the middle, which shows that contents are treated as
    // bytes and not as a C string.
    std::string small = p_.write("small.bin", std::string("he\0lo", 5));
    std::string empty = p_.write("empty.bin", "");
    std::string missing = p_ / "missing.bin";
    // Extends an empty file to the wanted size with truncate. On file systems with sparse files
    // the gap takes no disk blocks, which keeps the huge files cheap.
    auto sparse = [&](const char* name, off_t size) {
        std::string path = p_.write(name, "");
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    // 100 * 1024 * 1024 is 104857600, so the second file is exactly one byte over the limit.
    std::string max = sparse("max.bin", 104857600), over = sparse("over.bin", 104857601);

    StderrCapture err;
    EXPECT_EQ(qv_read_file(small), std::string("he\0lo", 5));
    EXPECT_THAT(
        log_messages(err.text()),
        ElementsAre("DEBUG qv_read_file: opening '" + small + "'", "DEBUG qv_read_file: file size = 5 bytes",
                    "DEBUG qv_read_file: successfully read 5 bytes from '" + small + "'"));

    // last_line is a printf format that receives the path as its argument. Only the "missing" row
    // uses it; the other rows ignore the extra argument. Its errno 2 is ENOENT.
    static const struct {
        const char* name;
        std::string path;
        const char* last_line;
    } failures[] = {
        {"empty", empty, "DEBUG qv_read_file: invalid size 0 (must be 1 to 100MB)"},
        {"missing", missing, "DEBUG qv_read_file: fopen failed for '%s' (errno=2)"},
        {"one byte too many", over, "DEBUG qv_read_file: invalid size 104857601 (must be 1 to 100MB)"},
        {"no path", "", "DEBUG qv_read_file: NULL path or out_size"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        StderrCapture one;
        EXPECT_EQ(qv_read_file(f.path), std::nullopt);
        auto lines = log_messages(one.text());
        ASSERT_FALSE(lines.empty());
        // Only the last line gives the reason for the refusal; how many lines come before it
        // depends on how far the read got.
        EXPECT_EQ(lines.back(), qv::strprintf(f.last_line, f.path.c_str()));
    }
    qv_log_set_level(qv_log_level::info);
    // A file of exactly the maximum size must still be read in full, so the limit is inclusive.
    auto whole = qv_read_file(max);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 104857600u);
}

TEST_F(PlatformTest, MimeTypesAndImages) {
    // The later rows fix what counts as an extension. Only the part after the last dot matters, so
    // archive.tar.gz is judged by "gz". A name without a dot has none, and "dir.png/file" yields
    // "png/file", which matches nothing.
    static const struct {
        const char* name;
        const char* type;
        bool image;
    } cases[] = {
        {"a.png", "image/png", true},
        {"photo.JPEG", "image/jpeg", true},
        {"x.jpg", "image/jpeg", true},
        {"anim.Gif", "image/gif", true},
        {"w.webp", "image/webp", true},
        {"notes.txt", "text/plain", false},
        {"README.md", "text/markdown", false},
        {"data.json", "application/json", false},
        {"main.c", "text/x-c", false},
        {"main.H", "text/x-c", false},
        {"s.py", "text/x-python", false},
        {"s.js", "text/javascript", false},
        {"i.html", "text/html", false},
        {"s.css", "text/css", false},
        {"doc.pdf", "application/pdf", false},
        {"archive.tar.gz", "application/octet-stream", false},
        {"png", "application/octet-stream", false},
        {"trailing.", "application/octet-stream", false},
        {"dir.png/file", "application/octet-stream", false},
        {"", "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(qv_mime_type(c.name), c.type) << c.name;
        EXPECT_EQ(qv_is_image(c.name), c.image) << c.name;
    }
}

// --- shrinking images with the real ffmpeg and ImageMagick ------------------

// PATH is set per case: the real tools only (never a stand-in early on the
// machine's PATH), ImageMagick only, or no tool at all. The output lands in a
// TMPDIR of the test's own.
class ResizeTest : public PlatformTest {
  protected:
    // Members are initialised in the order of their declaration: TMPDIR, then the working
    // directory, then PATH, which stays unset until a test chooses its tools.
    ResizeTest() : tmpdir_("TMPDIR", p_.mkdir("tmp")), cwd_(p_.path()), path_("PATH", std::nullopt) {
        // Has to come after TMPDIR is set and before the first resize, or the output would go to a
        // folder cached earlier.
        qvutil::reset_temp_dir_cache();
        p_.mkdir("convert-only");
        // With this folder as the whole PATH, convert can be found and ffmpeg cannot.
        fs::create_symlink("/usr/bin/convert", p_ / "convert-only/convert");
        p_.mkdir("no-tools");
        // Repeats the naming rule of qv_resize_image; process 4321 would give
        // "tmp/qv_resized_4321.jpg" below the project folder.
        output_ = qv::strprintf("%s/qv_resized_%d.jpg", (p_ / "tmp").c_str(), static_cast<int>(::getpid()));
    }

    // A noisy PNG (noise does not compress, so it is large) made by the real
    // ImageMagick.
    std::string make_image(const std::string& name, int w, int h) {
        std::string path = p_ / name;
        qv::ExitStatus st;
        // The tool is named by its absolute path because PATH may be unset here. The "png:" prefix
        // fixes the format whatever the file is called.
        auto out = qv::command_output({"/usr/bin/convert", "-size", qv::strprintf("%dx%d", w, h),
                                       "xc:", "+noise", "Random", "png:" + path},
                                      &st);
        EXPECT_TRUE(out && st.code() == 0) << "convert could not make " << path;
        // Below 512000 bytes the resize would be skipped and the test would prove nothing. At
        // 520x400 with three random bytes per pixel the raw data is already 624000 bytes.
        EXPECT_GT(fs::file_size(path), 512000u);
        return path;
    }

    // Returns format and dimensions such as "JPEG 100x77", or "?" when there is no output, so a
    // broken result shows up as a failed comparison.
    static std::string identify(const std::string& path) {
        auto out = qv::command_output({"/usr/bin/identify", "-format", "%m %wx%h", path});
        return out.value_or("?");
    }

    // Directory order is unspecified, so callers should compare the result only when at most one
    // entry is expected.
    std::vector<std::string> tmp_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(p_ / "tmp"))
            names.push_back(e.path().filename().string());
        return names;
    }

    // The order of these members matters: the constructor relies on it, and they are destroyed in
    // reverse while the project folder still exists.
    ScopedEnv tmpdir_;
    ScopedCwd cwd_;
    ScopedEnv path_;
    std::string output_;
};

// The shorter side follows from the aspect ratio: 400 * 100 / 520 is 76.9, rounded to 77. The
// portrait image gives the same numbers swapped.
TEST_F(ResizeTest, LongerSideBecomesTheTargetWithEitherTool) {
    std::string landscape = make_image("wide.png", 520, 400);
    std::string portrait = make_image("tall.png", 400, 520);
    static const struct {
        const char* tool;
        const char* path_dirs;
    } tools[] = {{"ffmpeg", "/usr/bin:/bin"}, {"convert", "convert-only"}};
    for (const auto& t : tools) {
        SCOPED_TRACE(t.tool);
        // An entry starting with '/' is a ready PATH value; the others name a folder inside the
        // project.
        ScopedEnv path("PATH", t.path_dirs[0] == '/' ? std::string(t.path_dirs) : p_ / t.path_dirs);
        for (const auto& [image, dims] :
             {std::pair{landscape, "JPEG 100x77"}, std::pair{portrait, "JPEG 77x100"}}) {
            qv_log_set_level(qv_log_level::debug);
            StderrCapture err;
            EXPECT_EQ(qv_resize_image(image, 100), output_);
            EXPECT_EQ(identify(output_), dims);
            auto lines = log_messages(err.text());
            // Exactly two lines, the attempt and the success. In the convert round this also means
            // that the absent ffmpeg is passed over without a message.
            ASSERT_EQ(lines.size(), 2u) << err.text();
            EXPECT_EQ(lines[0],
                      qv::strprintf("DEBUG qv_resize_image: file large (%ld bytes), attempting resize to "
                                    "100px",
                                    static_cast<long>(fs::file_size(image))));
            // In the first round both tools may be on PATH, so finding "ffmpeg" here also confirms
            // that it is tried first.
            EXPECT_EQ(lines[1], qv::strprintf("DEBUG qv_resize_image: %s success, new size %ld bytes", t.tool,
                                              static_cast<long>(fs::file_size(output_))));
            // Only the result is left in the temporary folder.
            EXPECT_THAT(tmp_entries(), ElementsAre(fs::path(output_).filename().string()));
        }
    }
}

TEST_F(ResizeTest, PathsWithShellCharactersAreJustNames) {
    std::string made = make_image("source.png", 520, 400);
    // The first name would run three touch commands and expand HOME if a shell saw it. The second
    // looks like an option, and the third like the prefix that ffmpeg reads as a protocol and
    // ImageMagick as a format.
    const char* const names[] = {
        "it's \"quoted\" $(touch pwned-dollar) `touch pwned-tick`; touch pwned-semi $HOME.png",
        "-leading-dash.png",
        "scheme:like.png",
    };
    for (const char* tools : {"/usr/bin:/bin", "convert-only"}) {
        ScopedEnv path("PATH", tools[0] == '/' ? std::string(tools) : p_ / tools);
        for (const char* name : names) {
            SCOPED_TRACE(std::string(tools) + " " + name);
            // The second round of tools copies onto the same names, hence the permission to
            // overwrite.
            fs::copy_file(made, p_ / name, fs::copy_options::overwrite_existing);
            // A result left by the previous name could otherwise pass for a new one.
            fs::remove(output_);
            // Relative names too: the test runs in the project folder.
            EXPECT_EQ(qv_resize_image(name, 100), output_);
            EXPECT_EQ(identify(output_), "JPEG 100x77");
            // Another target size proves that the existing output was replaced: 400 * 64 / 520 is
            // 49.2, so 64x49.
            EXPECT_EQ(qv_resize_image(p_ / name, 64), output_);
            EXPECT_EQ(identify(output_), "JPEG 64x49");
        }
    }
    // The touch commands would have created their files in the working directory, which is the
    // project folder, so a scan of it finds any that ran.
    for (const auto& e : fs::recursive_directory_iterator(p_.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("pwned")) << e.path();
    }
}

TEST_F(ResizeTest, SmallFilesAndMissingToolsKeepTheOriginal) {
    std::string image = make_image("big.png", 520, 400);
    std::string just_under = p_.write("under.png", std::string(511999, 'x'));
    // Exactly 512000 bytes already counts as large, so this file reaches both tools, and both
    // reject its contents.
    std::string at_limit = p_.write("limit.png", std::string(512000, 'x'));  // not a real image
    ScopedEnv path("PATH", "/usr/bin:/bin");
    qv_log_set_level(qv_log_level::debug);
    struct Case {
        const char* name;
        std::string image;
        std::string path_env;
        std::vector<std::string> lines;
    };
    // Each row lists the complete log output, so an extra or missing message fails too.
    const Case cases[] = {
        {"one byte under the limit",
         just_under,
         "/usr/bin:/bin",
         {"DEBUG qv_resize_image: file small (511999 bytes), no resize needed"}},
        {"tools fail on a broken image",
         at_limit,
         "/usr/bin:/bin",
         {"DEBUG qv_resize_image: file large (512000 bytes), attempting resize to 100px",
          "DEBUG qv_resize_image: no resize tool available, using original"}},
        {"no tool installed",
         image,
         p_ / "no-tools",
         {qv::strprintf("DEBUG qv_resize_image: file large (%ld bytes), attempting resize to 100px",
                        static_cast<long>(fs::file_size(image))),
          "DEBUG qv_resize_image: no resize tool available, using original"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv case_path("PATH", c.path_env);
        StderrCapture err;
        // Getting the input path back is how a caller learns that the original is to be used.
        EXPECT_EQ(qv_resize_image(c.image, 100), c.image);
        EXPECT_EQ(log_messages(err.text()), c.lines);
        EXPECT_TRUE(tmp_entries().empty());  // no half-written output either
    }
    // These inputs give no path at all, unlike a failed tool run, which falls back to the
    // original.
    EXPECT_EQ(qv_resize_image("", 100), std::nullopt);
    EXPECT_EQ(qv_resize_image(image, 0), std::nullopt);
    EXPECT_EQ(qv_resize_image(image, -5), std::nullopt);
    EXPECT_EQ(qv_resize_image(p_ / "missing.png", 100), std::nullopt);
}

// Writing through the link would overwrite the file it points to. The test therefore checks that
// the victim keeps its text and that the output name has become a file of its own.
TEST_F(ResizeTest, APlantedLinkAtTheOutputNameIsReplacedNotFollowed) {
    std::string image = make_image("big.png", 520, 400);
    std::string victim = p_.write("victim.txt", "keep me\n");
    fs::create_symlink(victim, output_);
    ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(qv_resize_image(image, 100), output_);
    EXPECT_EQ(p_.read("victim.txt"), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(output_));
    EXPECT_EQ(identify(output_), "JPEG 100x77");
}

}  // namespace

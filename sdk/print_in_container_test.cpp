// The headless runner in its real setting: quelvane-sdk --print and the
// example agent (as qv beside it), both static, inside a rootless container
// of quelvane-unshare that has nothing else but busybox.
#include "common/shell_quote.hpp"
#include "testing/sdk_fixture.hpp"

namespace sdk::e2e {
namespace {

const std::string& runner_image() {
    static qv::testing::TempProject dir;  // removed when the test program ends
    static std::string path = [] {
        // The static copies of a test build; a static build's own programs.
        std::string bin = std::string(QV_TEST_BINARY_DIR) + "/static-bin/";
        if (!fs::exists(bin + "quelvane-sdk")) bin = std::string(QV_BIN_DIR) + "/";
        qv::testing::TestImageOptions opts;
        opts.add = {{bin + "quelvane-sdk", "usr/local/bin/quelvane-sdk"},
                    {bin + "qv-example", "usr/local/bin/qv"}};
        std::string p = dir / "runner-image.tar";
        qv::testing::build_test_image(p, opts);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(p.c_str(), 0644);
        return p;
    }();
    return path;
}

TEST(PrintModeInAContainer, MessagesComeOutAndTheStatusComesBack) {
    Sandbox s;
    const std::string script =
        "msg assistant hello from inside\nmsg tool_call Bash ls\nmsg-size tool_result 501 r\n"
        "msg assistant {prompt}\nexit 3\n";
    const std::string prompt = "it's \"quoted\"\nand $(not run)";
    // The container's environment is fixed: the script travels in the
    // command line.
    const std::string command = "QV_EXAMPLE_SCRIPT_TEXT=" + qv::shell_quote(script) +
                                " quelvane-sdk --print -m small --session-id boxed -p " +
                                qv::shell_quote(prompt);
    // quelvane-unshare as the same user, in the same surroundings.
    qv::testing::Runner unshare(s);
    unshare.program = "quelvane-unshare";
    Outcome o = unshare.run({"--bind", s.work, runner_image(), command});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(o.out, "hello from inside\n" + prompt + "\n");
    EXPECT_TRUE(contains(o.err, "\033[36m[print]\033[0m qv --headless pid=")) << o.err;
    EXPECT_TRUE(
        contains(o.err, ", session=boxed\n\033[38;5;214m\xe2\x86\x92 Bash ls\033[0m\n\033[38;5;245m  " +
                            std::string(500, 'r') + "...\033[0m\n"))
        << o.err;
    // The agent worked in the bound project directory.
    const std::string session = s.work + "/.quelvane/sessions/boxed";
    EXPECT_TRUE(fs::exists(session + "/msg_1_assistant.txt"));
    EXPECT_TRUE(contains(qv::read_file(session + "/meta.json").value_or(""), "\"model\":\"small\""));
}

}  // namespace
}  // namespace sdk::e2e

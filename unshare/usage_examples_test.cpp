// The examples of quelvane-unshare's usage text, run by a shell as shown,
// with the image they name served from a loopback server as IMAGE_BASE_URL.
// The example that binds /home/user/project runs only where that folder
// exists, so it is left out here.
#include "testing/unshare_fixture.hpp"

namespace unshare::e2e {
namespace {

TEST(UnshareUsage, TheExamplesRunAsShown) {
    Env env;
    env.serve("quelvane-alpine.tar");
    Outcome help = env.run({"--help"});
    auto examples = qv::testing::usage_examples(help.out + help.err);
    ASSERT_EQ(examples.size(), 3u) << help.out << help.err;
    int ran = 0;
    for (const auto& example : examples) {
        if (contains(example, "/home/user/project")) continue;
        SCOPED_TRACE(example);
        Invocation how;
        how.args = {"-c", example};
        for (const auto& [k, v] : env.env) how.env.emplace(k, v);
        how.env["PATH"] = std::string(QV_BIN_DIR) + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
        how.cwd = env.p.path();
        Outcome o = qv::testing::run_bin("/bin/sh", how);
        EXPECT_EQ(o.status, 0) << o.err;
        if (contains(example, "uname -a")) {
            EXPECT_TRUE(contains(o.out, "Linux")) << o.out;
        }
        ++ran;
    }
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace unshare::e2e

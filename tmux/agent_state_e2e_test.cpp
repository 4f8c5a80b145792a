// Each agent's state from the gateway of its remote project: a real
// quelvane-host serving in the project folder on the "remote host" (the
// private sshd on loopback), the example agent firing events into it, and
// quelvane-tmux asking over its one shared ssh connection.
#include <filesystem>

#include "common/json.hpp"
#include "testing/gateway.hpp"
#include "testing/tmux_fixture.hpp"

namespace tmux_e2e {
namespace {

namespace fs = std::filesystem;

class AgentStateE2E : public TmuxE2E {
  protected:
    void SetUp() override {
        TmuxE2E::SetUp();
        sshd = std::make_unique<qv::testing::SshdServer>(p / "remote");
        p.write("remote/bin/quelvane-unshare", "#!/bin/sh\nexec cat\n", 0755);
        qv::testing::install_remote_host(sshd->remote_bin());
        configure("TMUX_REMOTE_HOST=" + sshd->destination() + "\nTMUX_REMOTE_BASE=" + (p / "projects") +
                  "\n");
    }

    void fire(const std::string& project, const std::string& event) const {
        qv::testing::fire_example_event(p / ("projects/" + project), "agent-1", event);
    }

    // "name=state@last_event" for each session of --list --json ("-" for null).
    std::vector<std::string> listed() const {
        Outcome o = qt.run({"--list", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(qv::json::validate(o.out)) << o.out;
        std::vector<std::string> out;
        for (qv::json::Elements e(qv::json::first_value(o.out)); auto s = e.next();) {
            auto text = [&](const char* name) {
                auto v = qv::json::member(*s, name);
                return v && v->is_string() ? *v->string(64) : std::string("-");
            };
            out.push_back(text("name") + "=" + text("state") + (text("last_event") == "-" ? "" : "@time"));
        }
        return out;
    }
};

TEST_F(AgentStateE2E, StatesFollowTheAgentsEventsOverOneSharedConnection) {
    p.mkdir("projects/web");
    p.mkdir("projects/api");
    qv::testing::Gateway gateway(p / "projects/web");
    ASSERT_EQ(qt.run({"--new", "web"}).status, 0);
    ASSERT_EQ(qt.run({"--new", "api"}).status, 0);

    fire("web", "thinking");
    EXPECT_EQ(listed(), (std::vector<std::string>{"api=-", "web=thinking@time"}));
    fire("web", "tool-start Bash");
    EXPECT_EQ(listed(), (std::vector<std::string>{"api=-", "web=tool-running@time"}));
    fire("web", "error");
    EXPECT_EQ(listed(), (std::vector<std::string>{"api=-", "web=error@time"}));

    // Every call went over the one master connection of this host.
    std::vector<std::string> sockets;
    for (const auto& e : fs::recursive_directory_iterator(p / "run"))
        if (e.is_socket()) sockets.push_back(e.path());
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(fs::status(p / "run/quelvane-tmux").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AgentStateE2E, WithoutGatewaysOrHostTheStateIsNull) {
    p.mkdir("projects/web");
    ASSERT_EQ(qt.run({"--new", "web"}).status, 0);
    EXPECT_EQ(listed(), std::vector<std::string>{"web=-"});
    // An unreachable host: the list still comes, ssh's reason beneath it.
    configure("TMUX_REMOTE_HOST=-F /dev/null -o BatchMode=yes -p " +
              std::to_string(qv::testing::free_loopback_port()) + " nobody@127.0.0.1\n");
    Outcome o = qt.run({"--list", "--json"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(qv::starts_with(o.out, "[{\"name\":\"web\",\"created\":")) << o.out;
    EXPECT_TRUE(qv::ends_with(o.out, ",\"attached\":false,\"state\":null,\"last_event\":null}]\n")) << o.out;
    EXPECT_NE(o.err.find("Connection refused"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tmux_e2e

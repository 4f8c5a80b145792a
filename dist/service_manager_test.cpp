// Readiness notices to the service manager and plain output on the journal:
// the notifier itself, then quelvane-host serve and quelvane-imessage listen
// as systemd starts them, with a datagram socket of the test's own standing in
// for systemd's.
#include "common/service_manager.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include "common/fd.hpp"
#include "testing/chat_db.hpp"
#include "testing/run_binary.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;

// A datagram socket like systemd's notification socket, bound to a path or,
// for a name starting with '@', to an abstract name.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& name) : name_(name) {
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name.data(), name.size());
        if (name[0] == '@') addr.sun_path[0] = '\0';
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) throw std::runtime_error("bind");
    }
    const std::string& name() const { return name_; }
    // The next datagram, or empty when none comes within the timeout.
    std::string receive(int timeout_ms = 30000) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return "";
        char buf[512];
        ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }

  private:
    std::string name_;
    qv::UniqueFd fd_;
};

std::string abstract_name() {
    return "@quelvane-test-notify-" + std::to_string(::getpid());
}

TEST(ServiceManager, NotifiesPathAndAbstractSockets) {
    TempProject dir;
    for (const std::string& name : {dir / "notify", abstract_name()}) {
        SCOPED_TRACE(name);
        NotifySocket socket(name);
        ScopedEnv env("NOTIFY_SOCKET", name);
        EXPECT_TRUE(qv::notify_service_manager("READY=1"));
        EXPECT_EQ(socket.receive(), "READY=1");
    }
    ScopedEnv unset("NOTIFY_SOCKET", std::nullopt);
    EXPECT_FALSE(qv::notify_service_manager("READY=1"));
    ScopedEnv remote("NOTIFY_SOCKET", "vsock:2:1234");
    EXPECT_FALSE(qv::notify_service_manager("READY=1"));
}

TEST(ServiceManager, GatewayReportsReadyOnceItServesAndStopping) {
    TempProject project;
    NotifySocket socket(abstract_name());
    int port = free_loopback_port();
    Runner host{"quelvane-host", {{"NOTIFY_SOCKET", socket.name()}}, project.path()};
    BackgroundRun run = host.start({"serve", "--port", std::to_string(port)});
    ASSERT_EQ(socket.receive(), "READY=1");
    // Ready means ready: the port answers at once.
    EXPECT_TRUE(connect_loopback(port));
    EXPECT_EQ(run.stop(SIGTERM), 0);
    EXPECT_EQ(socket.receive(), "STOPPING=1");
}

TEST(ServiceManager, ListenerReportsReadyAndStopping) {
    TempProject project;
    ChatDb db(project / "chat.db");
    project.write(".quelvane/quelvane-env.txt", "IMSG_DB_PATH=" + db.path() + "\nIMSG_POLL_INTERVAL=1\n");
    NotifySocket socket(project / "notify");
    Runner imessage{
        "quelvane-imessage", {{"NOTIFY_SOCKET", socket.name()}, {"HOME", project.path()}}, project.path()};
    BackgroundRun run = imessage.start({"listen", "--session", "agent"});
    ASSERT_EQ(socket.receive(), "READY=1");
    EXPECT_EQ(run.stop(SIGTERM), 0);
    EXPECT_EQ(socket.receive(), "STOPPING=1");
}

// systemd tells a service which stream is the journal by device and inode;
// the same file reached any other way keeps its colours.
TEST(ServiceManager, NoColourCodesIntoTheJournal) {
    TempProject project;
    std::string log = project.write("journal", "");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    std::string same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    const struct {
        std::string journal_stream;
        bool colours;
    } cases[] = {{same, false}, {other, true}, {"", true}, {"garbage", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal_stream);
        ASSERT_EQ(::truncate(log.c_str(), 0), 0);
        // "status" with no server running says so with a red "Error:".
        run_bin("/bin/sh", {{"-c", "exec \"$0\" status 2>>\"$1\"", bin_path("quelvane-host"), log},
                            {{"JOURNAL_STREAM", c.journal_stream}, {"NO_COLOR", std::nullopt}},
                            false,
                            project.path()});
        std::string written = project.read("journal");
        EXPECT_TRUE(contains(written, "Error:")) << written;
        EXPECT_EQ(contains(written, "\033["), c.colours) << written;
    }
}

}  // namespace

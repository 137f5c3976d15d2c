// The exchange through real intermediaries: nghttpx in front of the mock
// provider (TLS with a CA made here, HTTP/2 by ALPN) and tinyproxy as an
// HTTP proxy from the environment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "agent/provider/exchange.h"
#include "mock_provider/mock_provider.h"
#include "support/env_guard.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "test_codec.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives each helper the
// environment as it stands at that moment, with the changes the guards have made.
extern char** environ;

namespace brackwen::provider {
namespace {

using namespace std::chrono_literals;
using brackwen::testing::EnvGuard;
using brackwen::testing::ProcessSpec;
using brackwen::testing::run_process;
using brackwen::testing::TempDir;
namespace mock = brackwen::testing::mock;

// A helper program that runs in the background in its own process group
// until the object goes away.
class Background {
  public:
    // Takes the vector by value because posix_spawnp wants mutable char pointers; they point into
    // this copy, which lives until the call has returned.
    explicit Background(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        // The argument array has no length, so the null pointer is what ends it.
        args.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id equals its pid. The
        // destructor can then signal -pid_ and reach the helper's own children without hitting the
        // test process.
        posix_spawnattr_setpgroup(&attr, 0);
        // A failed spawn is reported as a non-zero return value and may leave pid_ unspecified, so
        // it is set back to -1, which started() and the destructor test for.
        if (posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            int status = 0;
            // waitpid with WNOHANG returns 0 while the leader still runs, so this grants up to 100
            // * 20 ms = 2 s for a clean exit. The SIGKILL after it takes down group members that
            // ignored SIGTERM, and the last waitpid reaps the leader if the loop did not.
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(20ms);
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// Port 0 from the zeroed address lets the kernel choose a free port, and getsockname reads back
// which one. The socket is closed again so that the helper can bind the same number.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool wait_for_port(int port) {
    for (int i = 0; i < 1500; ++i) {  // up to 30 s on a loaded machine
        // Each try opens a new socket, because the state of a socket after a failed connect is
        // unspecified.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, so the
// caller carries on and the test is marked failed.
void openssl(const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = "openssl";
    spec.args = args;
    const auto out = run_process(spec);
    ASSERT_EQ(out.exit_code, 0) << out.err;
}

// A CA and a certificate for 127.0.0.1 signed by it.
void make_ca(const TempDir& dir, const std::string& name) {
    const auto p = [&](const std::string& f) { return (dir / (name + f)).string(); };
    // With -nodes the key is written unencrypted, so openssl never stops to ask for a passphrase.
    // For the name "good" the files are good-ca.key and good-ca.pem.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=" + name + " test CA", "-keyout", p("-ca.key"), "-out", p("-ca.pem")});
}

// Needs make_ca to have run with the same name in the same directory, since it signs with that
// CA's key and certificate.
void make_server_cert(const TempDir& dir, const std::string& ca) {
    const auto path = [&](const std::string& f) { return (dir / f).string(); };
    // A client that connects to an IP address matches it against the subjectAltName entries, so
    // the CN alone would not do. The temporary stream closes at the end of the statement, which
    // puts the text on disk before openssl reads it.
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", path("server.key"),
             "-out", path("server.csr")});
    openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path(ca + "-ca.pem"), "-CAkey",
             path(ca + "-ca.key"), "-CAcreateserial", "-days", "2", "-extfile", path("ext.cnf"), "-out",
             path("server.pem")});
}

// A file that cannot be opened gives an empty string, so the failure messages can print a log that
// was never written.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

class NetworkTest : public ::testing::Test {
  protected:
    // Starts every test without a proxy from the caller's environment, and puts the home
    // directory, whose debug log one test reads, inside the temporary directory.
    NetworkTest() {
        env_.set("BRACKWEN_HOME", (dir_ / "home").string())
            .set("no_proxy", "*")
            .set("NO_PROXY", "*")
            .unset("http_proxy")
            .unset("HTTPS_PROXY")
            .unset("https_proxy")
            .unset("ALL_PROXY")
            .unset("all_proxy");
        options_.dialect = &codec_.codec();
        options_.base_retry_delay = 10ms;
    }

    // The certificates and the empty configuration must exist before nghttpx starts, as they are
    // named on its command line. Two CAs are made but only "good" signs the server, which leaves
    // "other" as a valid CA that does not vouch for it.
    void start_tls_front() {
        make_ca(dir_, "good");
        make_ca(dir_, "other");
        make_server_cert(dir_, "good");
        // Naming an empty file keeps nghttpx from loading the machine's default configuration.
        std::ofstream(dir_ / "empty.conf").flush();
        tls_port_ = free_port();
        nghttpx_ = std::make_unique<Background>(std::vector<std::string>{
            "nghttpx", "--conf=" + (dir_ / "empty.conf").string(),
            "--frontend=127.0.0.1," + std::to_string(tls_port_),
            "--backend=127.0.0.1," + std::to_string(mock_.port()), "--workers=1", "--no-ocsp",
            "--errorlog-file=" + (dir_ / "nghttpx.log").string(), "--accesslog-file=/dev/null",
            "--pid-file=" + (dir_ / "nghttpx.pid").string(), (dir_ / "server.key").string(),
            (dir_ / "server.pem").string()});
        ASSERT_TRUE(nghttpx_->started());
        ASSERT_TRUE(wait_for_port(tls_port_)) << read_file(dir_ / "nghttpx.log");
    }

    Result<ProviderExchangeResponse> exchange(const std::string& url) {
        // The fixture's copy outlives the call, so the request's url stays valid even when a test
        // passes a temporary string.
        url_ = url;
        ProviderExchangeRequest r;
        r.body = R"({"stream":true})";
        r.model = "m";
        r.url = url_;
        r.session_id = "session-net1";
        r.api_kind = ProviderApiKind::OpenAiChat;
        r.sink = &sink_;
        return send_provider_request(r, options_);
    }

    struct Sink : StreamSink {
        SinkAnswer accept(const std::string& text, StreamDeltaKind kind) override {
            return {kind == StreamDeltaKind::Text ? text : std::string(), false};
        }
    } sink_;
    // Members go in reverse order: nghttpx_ stops first, then its backend mock_, then the
    // environment is restored, and the directory with the keys and logs goes after them all.
    TempDir dir_;
    EnvGuard env_;
    testing::TestCodec codec_;
    ProviderExchangeOptions options_;
    mock::MockProvider mock_;
    std::unique_ptr<Background> nghttpx_;
    int tls_port_ = 0;
    std::string url_;
};

mock::TurnScript hello_turn() {
    mock::TurnScript t;
    t.text = {"Hello", " over TLS"};
    return t;
}

TEST_F(NetworkTest, StreamsOverHttp2ThroughTls) {
    start_tls_front();
    mock_.enqueue(mock::Route::Chat, hello_turn());
    options_.extra_ca_file = (dir_ / "good-ca.pem").string();
    auto r = exchange("https://127.0.0.1:" + std::to_string(tls_port_) + "/v1/chat/completions");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->http_major_version, 2);
    // The two scripted chunks must arrive as two deltas, not joined into one.
    EXPECT_EQ(r->text_deltas, (std::vector<std::string>{"Hello", " over TLS"}));
}

// Nothing is enqueued on the mock, because the handshake has to fail before any request can be
// passed on to it.
TEST_F(NetworkTest, CertificateOfAnotherCaIsAConnectionFailureRetriedTwice) {
    start_tls_front();
    options_.extra_ca_file = (dir_ / "other-ca.pem").string();
    auto r = exchange("https://127.0.0.1:" + std::to_string(tls_port_) + "/v1/chat/completions");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with(
        "Provider network request failed. Check your network, proxy, and provider Base URL, then retry."))
        << r.message();
    const auto log = read_file(dir_ / "home" / "logs" / "debug.log");
    // One first attempt and two retries make three failure entries. The reason text is expected
    // only twice, which matches the number of retries.
    EXPECT_EQ(count(log, "AI provider request failed"), 3u) << log;
    EXPECT_EQ(count(log, "reason=request_error"), 2u);
    EXPECT_EQ(mock_.request_count(), 0u);
}

TEST_F(NetworkTest, TinyproxyCarriesHttpAndHttpsExchanges) {
    start_tls_front();
    const int proxy_port = free_port();
    const auto conf = dir_ / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << proxy_port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                        << "LogLevel Info\nLogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n"
                        << "MaxClients 10\n";
    // The -d option keeps tinyproxy in the foreground, so the spawned pid remains that of the
    // running proxy.
    Background proxy({"tinyproxy", "-d", "-c", conf.string()});
    ASSERT_TRUE(proxy.started());
    ASSERT_TRUE(wait_for_port(proxy_port)) << read_file(dir_ / "tinyproxy.log");
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_port);
    // A second guard on top of the fixture's. It has to remove the "*" exemptions as well as name
    // the proxy, or they would still ask for a direct connection.
    EnvGuard proxy_env;
    proxy_env.unset("no_proxy").unset("NO_PROXY").set("http_proxy", proxy_url).set("HTTPS_PROXY", proxy_url);

    mock_.enqueue(mock::Route::Chat, hello_turn());
    auto r = exchange(mock_.base_url() + "/chat/completions");
    ASSERT_TRUE(r.ok()) << r.message();
    auto recorded = mock_.requests();
    ASSERT_EQ(recorded.size(), 1u);
    // For plain HTTP the proxy forwards the request itself and adds a Via header, so the mock can
    // see that it was used.
    EXPECT_TRUE(recorded[0].header("Via").has_value());

    mock_.enqueue(mock::Route::Chat, hello_turn());
    options_.extra_ca_file = (dir_ / "good-ca.pem").string();
    r = exchange("https://127.0.0.1:" + std::to_string(tls_port_) + "/v1/chat/completions");
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->text_deltas, (std::vector<std::string>{"Hello", " over TLS"}));
    // For HTTPS the proxy only tunnels encrypted bytes and cannot add a header, so the evidence
    // has to come from its own log.
    EXPECT_NE(read_file(dir_ / "tinyproxy.log").find("CONNECT"), std::string::npos);
}

}  // namespace
}  // namespace brackwen::provider

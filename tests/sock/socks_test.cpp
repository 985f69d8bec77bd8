#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>

#include <QTemporaryDir>

#include "dante.h"
#include "net/httpget/httpget.h"
#include "net/sock/nmhttp.h"
#include "proxyenvironment.h"
#include "rawpeer.h"
#include "sockerrorof.h"
#include "support/scriptedhttpserver.h"
#include "support/testauthority.h"
#include "support/waituntil.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::ScopedEnvironment;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedResponse;
using testsupport::TestAuthority;
using testsupport::WaitUntil;

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The size queries through the real Dante SOCKS server, the proxy chosen from the environment
// as the wizard's client chooses it.
class ThroughSocks : public ::testing::Test {
protected:
    ThroughSocks() {
        http.TimeOut = 10000;
        http.ProxyFromEnvironment = true;
    }

    // The origins Dante connected to after the first `before` connections, once `count` have
    // been logged (or 10 s have passed).
    std::vector<std::string> DanteConnectionsAfter(size_t before, size_t count) const {
        WaitUntil([&] { return dante.Connections().size() >= before + count; });
        const auto all = dante.Connections();
        return {all.begin() + static_cast<long>(std::min(before, all.size())), all.end()};
    }

    static std::string Origin(const ScriptedHttpServer& server) {
        return "127.0.0.1:" + std::to_string(server.Port());
    }

    QTemporaryDir folder;
    TestAuthority authority{folder.path().toStdString()};
    testsupport::TlsIdentity identity = authority.Issue("server", "IP:127.0.0.1,DNS:localhost");
    ScopedEnvironment trust{"SSL_CERT_FILE", authority.CertificateFile()};
    WithoutProxyVariables noProxies;
    ScriptedHttpServer plain;
    ScriptedHttpServer secure{identity};
    DeafListener forbidden;  // reachable, but Dante's rules refuse it
    Dante dante{folder.path().toStdString(), forbidden.Port()};
    TNMHTTP http;
};

TEST_F(ThroughSocks, SizeQueriesTravelTheTunnelUnchanged) {
    plain.Serve("/Update/a.dll", ScriptedResponse::Ok("123"));
    secure.Serve("/Update/b.dll", ScriptedResponse::Ok("4567"));
    const std::string plainPort = std::to_string(plain.Port());
    const std::string securePort = std::to_string(secure.Port());
    struct Case {
        const char* variable;
        const char* scheme;
        std::string url;
        ScriptedHttpServer* origin;
        int32_t size;
    } cases[] = {
        {"all_proxy", "socks5h", plain.Url("/Update/a.dll"), &plain, 3},
        {"all_proxy", "socks5", secure.Url("/Update/b.dll"), &secure, 4},
        // Names: looked up here for socks5, by Dante for socks5h.
        {"http_proxy", "socks5", "http://localhost:" + plainPort + "/Update/a.dll", &plain, 3},
        {"https_proxy", "socks5h", "https://localhost:" + securePort + "/Update/b.dll", &secure, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.scheme + " " + c.url);
        const size_t before = dante.Connections().size();
        {
            ScopedEnvironment proxy(c.variable, dante.Url(c.scheme));
            http.Head(c.url);
        }
        EXPECT_EQ(http.ReplyNumber, 200);
        EXPECT_EQ(http.BytesTotal, c.size);
        EXPECT_EQ(DanteConnectionsAfter(before, 1), std::vector{Origin(*c.origin)});
        // The same request, byte for byte, as one that goes direct.
        const RecordedRequest tunnelled = c.origin->Requests().back();
        http.Head(c.url);
        const RecordedRequest direct = c.origin->Requests().back();
        EXPECT_EQ(tunnelled.requestLine, direct.requestLine);
        EXPECT_EQ(tunnelled.headerLines, direct.headerLines);
        EXPECT_EQ(dante.Connections().size(), before + 1);
    }
    // The environment's proxy was for those requests only.
    EXPECT_TRUE(http.Proxy.empty());
    EXPECT_EQ(http.ProxyType, TProxyType::Http);
}

// The request head went out in two sends (the lines, then the blank line). After the SOCKS
// exchange the second one waited for the proxy's delayed acknowledgement of the first: some
// 44 ms a query instead of about 1.5 ms, for each file of the list.
TEST_F(ThroughSocks, SizeQueriesThroughTheTunnelWaitForNoAcknowledgement) {
    plain.Serve("/Update/a.dll", ScriptedResponse::Ok("123"));
    ScopedEnvironment proxy("all_proxy", dante.Url("socks5h"));
    http.Head(plain.Url("/Update/a.dll"));
    const int queries = 20;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) http.Head(plain.Url("/Update/a.dll"));
    // Each wait for an acknowledgement costs at least 40 ms; ten times the time the queries
    // take without one still leaves room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, queries * std::chrono::milliseconds(20));
    EXPECT_EQ(http.BytesTotal, 3);
}

TEST_F(ThroughSocks, DantesRefusalsNameTheProxyAndTheReply) {
    const std::string proxy = "SOCKS5 proxy 127.0.0.1:" + std::to_string(dante.Port()) + ": ";
    const std::string closedPort = std::to_string(ScriptedHttpServer().Port());
    const std::string forbiddenPort = std::to_string(forbidden.Port());
    struct Case {
        const char* scheme;
        std::string url;
        std::string error;
    } cases[] = {
        {"socks5h", "http://nothere.invalid/a",
         proxy + "could not connect to nothere.invalid:80: host unreachable (reply 4)"},
        {"socks5h", "https://127.0.0.1:" + closedPort + "/a",
         proxy + "could not connect to 127.0.0.1:" + closedPort + ": connection refused (reply 5)"},
        {"socks5", "http://127.0.0.1:" + forbiddenPort + "/a",
         proxy + "could not connect to 127.0.0.1:" + forbiddenPort +
             ": connection not allowed by ruleset (reply 2)"},
        // Looked up here, so the proxy is never asked.
        {"socks5", "http://nothere.invalid/a",
         "Host Lookup Failed for nothere.invalid: 11001:Host not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.url);
        ScopedEnvironment proxyVariable("all_proxy", dante.Url(c.scheme));
        EXPECT_EQ(SockErrorOf([&] { http.Head(c.url); }), c.error);
        EXPECT_FALSE(http.Connected());
    }
    EXPECT_TRUE(dante.Connections().empty());
}

// libcurl (the downloads) decides from the environment by itself, the size queries by
// ProxyForUrl: a disagreement would have one of them go around the proxy, or fail.
TEST_F(ThroughSocks, DownloadsAndSizeQueriesTakeTheSameRoad) {
    using Environment = std::vector<std::pair<const char*, std::string>>;
    struct Case {
        Environment environment;
        bool secure;
        bool throughDante;
    } cases[] = {
        {{{"all_proxy", dante.Url("socks5h")}}, false, true},
        {{{"ALL_PROXY", dante.Url("socks5")}}, true, true},
        {{{"http_proxy", dante.Url("socks5")}}, false, true},
        {{{"http_proxy", dante.Url("socks5")}}, true, false},
        {{{"https_proxy", dante.Url("socks5h")}}, true, true},
        {{{"all_proxy", dante.Url("socks5h")}, {"no_proxy", "127.0.0.1/32"}}, false, false},
        {{{"all_proxy", dante.Url("socks5h")}, {"no_proxy", "localhost"}}, true, true},
    };
    for (const Case& c : cases) {
        std::string trace = c.secure ? "https" : "http";
        std::vector<std::unique_ptr<ScopedEnvironment>> variables;
        for (const auto& [name, value] : c.environment) {
            variables.push_back(std::make_unique<ScopedEnvironment>(name, value));
            trace += std::string(" ") + name + "=" + value;
        }
        SCOPED_TRACE(trace);
        // An origin of its own, so that no kept connection of an earlier case is reused.
        auto origin = c.secure ? std::make_unique<ScriptedHttpServer>(identity)
                               : std::make_unique<ScriptedHttpServer>();
        origin->Serve("/Update/a.dll", ScriptedResponse::Ok("12345"));
        const size_t before = dante.Connections().size();

        THTTPGet download;
        download.WaitThread = true;
        download.CertificateAuthorityFile = authority.CertificateFile();
        download.URL = origin->Url("/Update/a.dll");
        download.FileName = folder.filePath("a.dll").toStdString();
        download.GetFile();
        EXPECT_EQ(download.LastError(), "");
        http.Head(origin->Url("/Update/a.dll"));
        EXPECT_EQ(http.BytesTotal, 5);

        EXPECT_EQ(origin->Requests().size(), 2u);
        const std::vector<std::string> expected(c.throughDante ? 2 : 0, Origin(*origin));
        EXPECT_EQ(DanteConnectionsAfter(before, expected.size()), expected);
    }
}

// The exchange byte for byte, with a scripted proxy: the credentials of the proxy's URL
// (decoded), a host name left to the proxy, and a bound address given as a name, which must
// be read to its end so that the reply that follows is the origin's from its first byte.
TEST(Socks5Exchange, CredentialsAndHostNameGoToTheProxyAsCountedBytes) {
    WithoutProxyVariables noProxies;
    const std::string greeting = Bytes({5, 2, 0, 2});
    const std::string login = Bytes({1, 5}) + "agent" + Bytes({7}) + "s3cr:t@";
    const std::string connect = Bytes({5, 1, 0, 3, 13}) + "files.example" + Bytes({0, 80});
    RawPeer proxy({{greeting.size(), Bytes({5, 2})},
                   {login.size(), Bytes({1, 0})},
                   {connect.size(), Bytes({5, 0, 0, 3, 4}) + "edge" + Bytes({0x1F, 0x90})},
                   {0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n"}});
    ScopedEnvironment variable(
        "http_proxy", "socks5h://agent:s3cr%3At%40@127.0.0.1:" + std::to_string(proxy.Port()));
    TNMHTTP http;
    http.TimeOut = 10000;
    http.ProxyFromEnvironment = true;
    http.Head("http://files.example/Update/a.dll");
    EXPECT_EQ(http.ReplyNumber, 200);
    EXPECT_EQ(http.BytesTotal, 5);
    ASSERT_EQ(proxy.Received().size(), 1u);
    const std::string expected =
        greeting + login + connect + "HEAD /Update/a.dll HTTP/1.0\r\nHost: files.example\r\n";
    EXPECT_EQ(proxy.Received()[0].substr(0, expected.size()), expected);
}

TEST(Socks5Exchange, EveryRefusalIsAReadableError) {
    WithoutProxyVariables noProxies;
    using Turns = std::vector<RawPeer::Turn>;
    const Turns noAuthentication = {{3, Bytes({5, 0})}};
    struct Case {
        std::string credentials;
        Turns turns;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"agent:pw@",
         {{4, Bytes({5, 2})}, {10, Bytes({1, 1})}},
         "refused the user name \"agent\" and its password"},
        {"",
         {{3, Bytes({5, 0xFF})}},
         "asks for authentication, and no user name and password "
         "were given"},
        {"agent:pw@",
         {{4, Bytes({5, 0xFF})}},
         "accepted none of the offered authentication methods"},
        {"", {{3, Bytes({5, 2})}}, "chose an authentication method that was not offered (2)"},
        {"", {{3, "HTTP/1.0 400 Bad Request\r\n\r\n"}}, "the answer is not SOCKS5"},
        {"", {{3, Bytes({5})}}, "closed the connection during the handshake"},
        {"", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 9})}}, "unknown address type in the reply"},
    };
    const char* meanings[] = {"general SOCKS server failure", "connection not allowed by ruleset",
                              "network unreachable",          "host unreachable",
                              "connection refused",           "TTL expired",
                              "command not supported",        "address type not supported",
                              "unassigned reply code"};
    for (unsigned char code = 1; code <= std::size(meanings); ++code) {
        Turns turns = noAuthentication;
        // A refusing proxy may close right after the code, before any bound address.
        turns.push_back({10, Bytes({5, code, 0, 1})});
        cases.push_back({"", turns,
                         "could not connect to 127.0.0.1:9: " + std::string(meanings[code - 1]) +
                             " (reply " + std::to_string(code) + ")"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        RawPeer proxy(c.turns);
        const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());
        ScopedEnvironment variable("all_proxy", "socks5://" + c.credentials + address);
        TNMHTTP http;
        http.TimeOut = 10000;
        http.ProxyFromEnvironment = true;
        EXPECT_EQ(SockErrorOf([&] { http.Head("http://127.0.0.1:9/a"); }),
                  "SOCKS5 proxy " + address + ": " + c.reason);
        EXPECT_FALSE(http.Connected());
    }
}

// The exchange waits in the event loop like every other wait: a proxy that never answers
// costs no CPU and ends at the time limit.
TEST(Socks5Exchange, SilentProxyEndsAtTheTimeLimitWithoutSpinning) {
    WithoutProxyVariables noProxies;
    DeafListener silent;
    TNMHTTP http;
    http.TimeOut = 500;
    http.Proxy = "127.0.0.1";
    http.ProxyPort = silent.Port();
    http.ProxyType = TProxyType::Socks5Hostname;
    const double cpuBefore = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SockErrorOf<EAbortError>([&] { http.Head("http://files.example/a"); }),
              "SOCKS5 handshake with 127.0.0.1:" + std::to_string(silent.Port()) + " timed out");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(450));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_LT(static_cast<double>(std::clock()) / CLOCKS_PER_SEC - cpuBefore, 0.2);
    EXPECT_TRUE(http.TimedOut);
    EXPECT_FALSE(http.Connected());
}

}  // namespace

#include <gtest/gtest.h>

#include <map>

#include <QTemporaryDir>

#include "net/proxyrule.h"
#include "net/sock/nmhttp.h"
#include "proxyenvironment.h"
#include "sockerrorof.h"
#include "support/scriptedhttpserver.h"
#include "support/testauthority.h"
#include "tinyproxy.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::ScopedEnvironment;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedResponse;
using testsupport::TestAuthority;

using Environment = std::map<std::string, std::string>;

std::optional<ProxyChoice> ProxyIn(const Environment& environment, const std::string& url) {
    return ProxyForUrl(url, [&](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    });
}

ProxyChoice Proxy(const std::string& host, int port, const std::string& user = "",
                  const std::string& password = "", const std::string& scheme = "http") {
    return {scheme, host, port, user, password};
}

TEST(ProxyRule, ChoosesAsLibcurlDoes) {
    const std::optional<ProxyChoice> direct;
    struct Case {
        Environment environment;
        std::string url;
        std::optional<ProxyChoice> expected;
    } cases[] = {
        {{}, "http://a.example/x", direct},
        {{{"http_proxy", "http://p:3128"}}, "http://a.example/x", Proxy("p", 3128)},
        // CGI programs get HTTP_PROXY from a request header, so it is never taken.
        {{{"HTTP_PROXY", "p:3128"}}, "http://a.example/x", direct},
        {{{"http_proxy", "p:3128"}}, "https://a.example/x", direct},
        {{{"HTTPS_PROXY", "p:8080"}}, "https://a.example/x", Proxy("p", 8080)},
        {{{"https_proxy", "low:1"}, {"HTTPS_PROXY", "up:2"}}, "https://a/", Proxy("low", 1)},
        {{{"all_proxy", "p"}}, "https://a/", Proxy("p", 1080)},
        {{{"ALL_PROXY", "p:9"}}, "http://a/", Proxy("p", 9)},
        {{{"all_proxy", "low:1"}, {"ALL_PROXY", "up:2"}}, "http://a/", Proxy("low", 1)},
        {{{"https_proxy", ""}, {"all_proxy", "p:3"}}, "https://a/", Proxy("p", 3)},
        {{{"http_proxy", "p:1"}, {"no_proxy", "*"}}, "http://a/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "http://a.example.com/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "http://example.com:81/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}},
         "http://badexample.com/",
         Proxy("p", 1)},
        {{{"http_proxy", "p:1"}, {"no_proxy", ".example.com"}}, "http://example.com/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "other, .example.com"}},
         "http://W.Example.COM./",
         direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}}, "http://127.0.0.1:8080/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}}, "http://127.0.0.10/", Proxy("p", 1)},
        // An address is no domain: "0.0.1" must not cover "10.0.0.1".
        {{{"http_proxy", "p:1"}, {"no_proxy", "0.0.1"}}, "http://10.0.0.1/", Proxy("p", 1)},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://10.1.2.3/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http://11.0.0.1/", Proxy("p", 1)},
        // A /32 range is one address exactly: a slip in the mask would widen or empty it.
        {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1/32"}}, "http://127.0.0.1:81/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1/32"}}, "http://127.0.0.2/", Proxy("p", 1)},
        {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.0/31"}}, "http://127.0.0.1/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "0.0.0.0/0"}}, "http://9.9.9.9/", direct},
        {{{"http_proxy", "p:1"}, {"NO_PROXY", "a"}}, "http://a/", direct},
        {{{"http_proxy", "p:1"}, {"no_proxy", "b"}, {"NO_PROXY", "a"}}, "http://a/", Proxy("p", 1)},
        {{{"http_proxy", "http://us%3Aer:p%40ss@proxy:81/"}},
         "http://a/",
         Proxy("proxy", 81, "us:er", "p@ss")},
        {{{"http_proxy", "user@proxy"}}, "http://a/", Proxy("proxy", 1080, "user")},
        // An escape as the very last character of the user or the password still decodes.
        {{{"http_proxy", "http://user:p%40@proxy:81"}},
         "http://a/",
         Proxy("proxy", 81, "user", "p@")},
        {{{"http_proxy", "us%3A@proxy"}}, "http://a/", Proxy("proxy", 1080, "us:")},
        {{{"http_proxy", "u:%4@proxy"}}, "http://a/", Proxy("proxy", 1080, "u", "%4")},
        // SOCKS proxies keep their scheme, whichever variable names them.
        {{{"http_proxy", "SOCKS5://p:1"}}, "http://a/", Proxy("p", 1, "", "", "socks5")},
        {{{"https_proxy", "socks5h://u:p%3A@p"}},
         "https://a/",
         Proxy("p", 1080, "u", "p:", "socks5h")},
        {{{"all_proxy", "socks5h://p:9050"}}, "http://a/", Proxy("p", 9050, "", "", "socks5h")},
        {{{"all_proxy", "socks4a://p"}}, "https://a/", Proxy("p", 1080, "", "", "socks4a")},
        // Unusable values give no host: the request must fail, not go around the proxy.
        {{{"http_proxy", "p:99999"}}, "http://a/", Proxy("", 0)},
        {{{"http_proxy", "p:x"}}, "http://a/", Proxy("", 0)},
        {{{"all_proxy", "p:1"}}, "ftp://a/", direct},
    };
    for (const Case& c : cases) {
        std::string environment;
        for (const auto& [name, value] : c.environment) environment += name + "=" + value + " ";
        SCOPED_TRACE(environment + c.url);
        EXPECT_EQ(ProxyIn(c.environment, c.url), c.expected);
    }
}

// The size queries through the real tinyproxy program, chosen from the environment as the
// wizard's client chooses them.
class ThroughProxy : public ::testing::Test {
protected:
    ThroughProxy() {
        http.TimeOut = 10000;
        http.ProxyFromEnvironment = true;
    }

    static bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines) {
            if (line == text) return true;
        }
        return false;
    }

    QTemporaryDir folder;
    TestAuthority authority{folder.path().toStdString()};
    ScopedEnvironment trust{"SSL_CERT_FILE", authority.CertificateFile()};
    WithoutProxyVariables noProxies;
    ScriptedHttpServer plain;
    ScriptedHttpServer secure{authority.Issue("server", "IP:127.0.0.1")};
    TNMHTTP http;
};

TEST_F(ThroughProxy, HttpAndHttpsSizeQueriesGoThroughTinyproxy) {
    Tinyproxy proxy(folder.path().toStdString());
    ScopedEnvironment httpProxy("http_proxy", proxy.Url());
    ScopedEnvironment httpsProxy("https_proxy", proxy.Url());
    plain.Serve("/a.dll", ScriptedResponse::Ok("123"));
    secure.Serve("/b.dll", ScriptedResponse::Ok("4567"));

    http.Head(plain.Url("/a.dll"));
    EXPECT_EQ(http.BytesTotal, 3);
    http.Head(secure.Url("/b.dll"));
    EXPECT_EQ(http.BytesTotal, 4);
    EXPECT_EQ(http.ReplyNumber, 200);

    const auto logged = proxy.Requests();
    EXPECT_TRUE(Mentions(logged, "HEAD " + plain.Url("/a.dll") + " HTTP/1.0"));
    EXPECT_TRUE(
        Mentions(logged, "CONNECT 127.0.0.1:" + std::to_string(secure.Port()) + " HTTP/1.0"));
    ASSERT_EQ(secure.Requests().size(), 1u);
    EXPECT_EQ(secure.Requests()[0].requestLine, "HEAD /b.dll HTTP/1.0");
    // The environment's proxy was for those requests only.
    EXPECT_TRUE(http.Proxy.empty());
}

TEST_F(ThroughProxy, NoProxyListGoesDirect) {
    Tinyproxy proxy(folder.path().toStdString());
    ScopedEnvironment httpProxy("http_proxy", proxy.Url());
    ScopedEnvironment httpsProxy("https_proxy", proxy.Url());
    ScopedEnvironment bypass("no_proxy", "localhost, 127.0.0.1");
    plain.Serve("/a", ScriptedResponse::Ok("1"));
    secure.Serve("/b", ScriptedResponse::Ok("1"));
    http.Head(plain.Url("/a"));
    http.Head(secure.Url("/b"));
    EXPECT_EQ(plain.Requests().at(0).requestLine, "HEAD /a HTTP/1.0");
    EXPECT_EQ(secure.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(ThroughProxy, CredentialsReachTheProxyButNeverTheServer) {
    Tinyproxy proxy(folder.path().toStdString(), "agent", "s3cret");
    ScopedEnvironment httpProxy("http_proxy", proxy.Url("agent:s3cret"));
    ScopedEnvironment httpsProxy("https_proxy", proxy.Url("agent:s3cret"));
    plain.Serve("/a", ScriptedResponse::Ok("12"));
    secure.Serve("/b", ScriptedResponse::Ok("12"));
    http.Head(plain.Url("/a"));
    EXPECT_EQ(http.ReplyNumber, 200);
    http.Head(secure.Url("/b"));
    EXPECT_EQ(http.ReplyNumber, 200);
    for (const RecordedRequest& request : {plain.Requests().at(0), secure.Requests().at(0)}) {
        EXPECT_FALSE(request.Header("Proxy-Authorization")) << request.requestLine;
    }
}

TEST_F(ThroughProxy, ProxyRefusalIsTheRequestsErrorWithItsReason) {
    Tinyproxy proxy(folder.path().toStdString(), "agent", "s3cret");
    ScopedEnvironment httpProxy("http_proxy", proxy.Url());
    ScopedEnvironment httpsProxy("https_proxy", proxy.Url());
    try {
        http.Head(plain.Url("/a"));
        ADD_FAILURE() << "no error";
    } catch (const ESockError& error) {
        EXPECT_EQ(error.Message(),
                  "Proxy authentication failed: HTTP/1.0 407 Proxy Authentication Required");
    }
    try {
        http.Head(secure.Url("/b"));
        ADD_FAILURE() << "no error";
    } catch (const ESockError& error) {
        EXPECT_EQ(error.Message(),
                  "Proxy refused the tunnel to 127.0.0.1:" + std::to_string(secure.Port()) +
                      ": HTTP/1.0 407 Proxy Authentication Required");
    }
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(secure.Requests().empty());
}

// The exact bytes a proxy gets: the whole URL, the keep-alive line and decoded credentials.
TEST_F(ThroughProxy, ScriptedProxySeesTheWholeUrlAndBasicCredentials) {
    ScriptedHttpServer proxy;
    const std::string url = "http://files.invalid/Update/a.dll";
    proxy.Serve(url, ScriptedResponse::Ok("1234"));
    ScopedEnvironment httpProxy("http_proxy",
                                "http://us%3Aer:p%40ss@127.0.0.1:" + std::to_string(proxy.Port()));
    http.Head(url);
    EXPECT_EQ(http.BytesTotal, 4);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    const RecordedRequest request = proxy.Requests()[0];
    EXPECT_EQ(request.requestLine, "HEAD " + url + " HTTP/1.0");
    EXPECT_EQ(request.Header("Proxy-Connection"), "Keep-Alive");
    EXPECT_EQ(request.Header("Host"), "files.invalid");
    // "us:er:p@ss" in Base64.
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic dXM6ZXI6cEBzcw==");
}

TEST_F(ThroughProxy, UnusableProxyFailsInsteadOfGoingAround) {
    struct Case {
        const char* value;
        const char* error;
    } cases[] = {
        {"127.0.0.1:99999", "The proxy named in the environment is not usable"},
        {"socks4://127.0.0.1", "Proxy scheme not supported: socks4 (127.0.0.1:1080)"},
        {"socks4a://127.0.0.1:1081", "Proxy scheme not supported: socks4a (127.0.0.1:1081)"},
        {"https://127.0.0.1:8443", "Proxy scheme not supported: https (127.0.0.1:8443)"},
    };
    plain.Serve("/a", ScriptedResponse::Ok("1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnvironment httpProxy("http_proxy", c.value);
        EXPECT_EQ(SockErrorOf([&] { http.Head(plain.Url("/a")); }), c.error);
    }
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(ThroughProxy, WithoutTheOptionTheEnvironmentIsIgnored) {
    ScopedEnvironment httpProxy("http_proxy", "http://127.0.0.1:1");
    plain.Serve("/a", ScriptedResponse::Ok("1"));
    http.ProxyFromEnvironment = false;
    http.Head(plain.Url("/a"));
    EXPECT_EQ(http.ReplyNumber, 200);
}

}  // namespace

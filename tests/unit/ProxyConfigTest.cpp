// The proxy setting: proxy URLs, the no-proxy list, the environment as curl
// reads it, and the route each request takes.

#include "src/ProxyConfig.h"
#include "src/internal/ProxyRules_p.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using velanet::NoProxyMatches;
using velanet::ParseProxyUrl;
using velanet::ProxyAddress;

namespace {

std::string RowName(const char* name)
{
    std::string text = name;
    for (char& c : text) {
        if (c == '-')
            c = '_';
    }
    return text;
}

// ------------------------------------------------------------ proxy URLs

struct ProxyUrlRow
{
    const char* name;
    const char* url;
    bool usable;
    const char* host;
    int port;
    bool credentials;
    const char* user;
    const char* password;
};

void PrintTo(const ProxyUrlRow& row, std::ostream* os)
{
    *os << row.name << " (" << row.url << ")";
}

class ProxyUrl : public ::testing::TestWithParam<ProxyUrlRow>
{
};

TEST_P(ProxyUrl, Parses)
{
    const ProxyUrlRow& row = GetParam();
    ProxyAddress address;
    address.host = "untouched";
    const bool usable = ParseProxyUrl(row.url, static_cast<int>(std::strlen(row.url)), address);
    ASSERT_EQ(row.usable, usable);
    if (!usable) {
        EXPECT_EQ(QByteArray("untouched"), address.host);
        return;
    }
    EXPECT_EQ(QByteArray(row.host), address.host);
    EXPECT_EQ(row.port, address.port);
    EXPECT_EQ(row.credentials, address.hasCredentials);
    EXPECT_EQ(QByteArray(row.user), address.user);
    EXPECT_EQ(QByteArray(row.password), address.password);
}

const ProxyUrlRow kProxyUrlRows[] = {
    {"host-and-port", "http://proxy.lan:3128", true, "proxy.lan", 3128, false, "", ""},
    {"trailing-slash", "http://proxy.lan:3128/", true, "proxy.lan", 3128, false, "", ""},
    {"path-ignored", "http://proxy.lan:3128/some/path", true, "proxy.lan", 3128, false, "", ""},
    {"no-scheme", "127.0.0.1:8080", true, "127.0.0.1", 8080, false, "", ""},
    {"scheme-upper-case", "HTTP://proxy.lan:81", true, "proxy.lan", 81, false, "", ""},
    {"no-port-is-1080", "http://proxy.lan", true, "proxy.lan", 1080, false, "", ""},
    {"port-1", "http://p:1", true, "p", 1, false, "", ""},
    {"port-0", "http://p:0", false, "", 0, false, "", ""},
    {"port-65535", "http://p:65535", true, "p", 65535, false, "", ""},
    {"port-65536", "http://p:65536", false, "", 0, false, "", ""},
    {"port-empty", "http://p:", false, "", 0, false, "", ""},
    {"port-not-digits", "http://p:80a", false, "", 0, false, "", ""},
    {"port-six-digits", "http://p:000080", false, "", 0, false, "", ""},
    {"credentials", "http://user:secret@p:3128", true, "p", 3128, true, "user", "secret"},
    {"credentials-percent-encoded", "http://us%40er:p%3Ass%20w@p:3128", true, "p", 3128, true, "us@er", "p:ss w"},
    {"password-with-at", "http://u:a@b@p:3128", true, "p", 3128, true, "u", "a@b"},
    {"user-without-password", "http://u@p:3128", true, "p", 3128, true, "u", ""},
    {"empty-password", "http://u:@p:3128", true, "p", 3128, true, "u", ""},
    {"ipv6-literal", "http://[::1]:3128", true, "::1", 3128, false, "", ""},
    {"ipv6-literal-no-port", "http://[::1]", true, "::1", 1080, false, "", ""},
    {"ipv6-unbracketed", "http://::1:3128", false, "", 0, false, "", ""},
    {"ipv6-unclosed", "http://[::1:3128", false, "", 0, false, "", ""},
    {"ipv6-empty-brackets", "http://[]:3128", false, "", 0, false, "", ""},
    {"https-scheme", "https://p:3128", false, "", 0, false, "", ""},
    {"socks-scheme", "socks5://p:1080", false, "", 0, false, "", ""},
    {"no-host", "http://:3128", false, "", 0, false, "", ""},
    {"nothing-after-scheme", "http://", false, "", 0, false, "", ""},
    {"blank-in-host", "http://pro xy:3128", false, "", 0, false, "", ""},
    {"tab-in-host", "http://pro\txy:3128", false, "", 0, false, "", ""},
    {"control-byte-in-host", "http://pro\x01xy:3128", false, "", 0, false, "", ""},
    {"open-bracket-inside-host", "http://a[b:3128", false, "", 0, false, "", ""},
    {"close-bracket-inside-host", "http://a]b:3128", false, "", 0, false, "", ""},
    {"text-after-ipv6-literal", "http://[::1]x:3128", false, "", 0, false, "", ""},
    {"ipv6-literal-port-0", "http://[::1]:0", false, "", 0, false, "", ""},
    {"port-with-sign", "http://p:-1", false, "", 0, false, "", ""},
    {"shorter-than-the-scheme", "p:81", true, "p", 81, false, "", ""},
    {"colon-slash-in-path", "p:81/a:/b", true, "p", 81, false, "", ""},
    {"empty", "", false, "", 0, false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ProxyUrl, ::testing::ValuesIn(kProxyUrlRows),
                         [](const ::testing::TestParamInfo<ProxyUrlRow>& info) { return RowName(info.param.name); });

TEST(ProxyUrlText, NullIsRefused)
{
    ProxyAddress address;
    EXPECT_FALSE(ParseProxyUrl(nullptr, 5, address));
    EXPECT_FALSE(ParseProxyUrl("http://p:1", -1, address));
}

TEST(ProxyUrlText, LengthBoundsTheText)
{
    // "http://p:3128" followed by bytes that are not part of it.
    const char text[] = "http://p:3128999";
    ProxyAddress address;
    ASSERT_TRUE(ParseProxyUrl(text, 13, address));
    EXPECT_EQ(3128, address.port);
}

TEST(ProxyCredentials, BasicIsBase64OfUserColonPassword)
{
    // RFC 7617 section 2's example.
    EXPECT_EQ(QByteArray("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="),
              velanet::BasicCredentials("Aladdin", "open sesame"));
    EXPECT_EQ(QByteArray("Basic dTo="), velanet::BasicCredentials("u", ""));
}

// ------------------------------------------------------------ no-proxy list

struct NoProxyRow
{
    const char* name;
    const char* list;
    const char* host;
    int port;
    bool bypass;
};

void PrintTo(const NoProxyRow& row, std::ostream* os)
{
    *os << row.name << " (\"" << row.list << "\" for " << row.host << ":" << row.port << ")";
}

class NoProxy : public ::testing::TestWithParam<NoProxyRow>
{
};

TEST_P(NoProxy, Matches)
{
    const NoProxyRow& row = GetParam();
    EXPECT_EQ(row.bypass, NoProxyMatches(row.list, static_cast<int>(std::strlen(row.list)), row.host,
                                         static_cast<int>(std::strlen(row.host)), row.port));
}

const NoProxyRow kNoProxyRows[] = {
    {"empty-list", "", "example.com", 80, false},
    {"blank-list", "  ,  ", "example.com", 80, false},
    {"star", "*", "example.com", 80, true},
    {"star-among-entries", "a.test, *", "example.com", 443, true},
    {"star-with-text-is-no-wildcard", "*.example.com", "www.example.com", 80, false},
    {"exact-name", "example.com", "example.com", 80, true},
    {"subdomain-of-name", "example.com", "www.example.com", 80, true},
    {"deeper-subdomain", "example.com", "a.b.example.com", 80, true},
    {"name-is-not-a-suffix-of-text", "example.com", "myexample.com", 80, false},
    {"name-is-not-a-prefix", "example.com", "example.com.org", 80, false},
    {"leading-dot-subdomain", ".example.com", "www.example.com", 80, true},
    {"leading-dot-the-name-itself", ".example.com", "example.com", 80, true},
    {"leading-dot-not-a-suffix-of-text", ".example.com", "myexample.com", 80, false},
    {"only-a-dot", ".", "example.com", 80, false},
    {"longer-entry-than-host", "www.example.com", "example.com", 80, false},
    {"upper-case-host", "example.com", "WWW.EXAMPLE.COM", 80, true},
    {"upper-case-entry", "EXAMPLE.Com", "www.example.com", 80, true},
    {"comma-list-second", "a.test,example.com", "example.com", 80, true},
    {"comma-list-none", "a.test,b.test", "example.com", 80, false},
    {"blanks-around-entries", " a.test ,\texample.com\t", "example.com", 80, true},
    {"empty-entries-skipped", ",,example.com,", "example.com", 80, true},
    {"entry-port-same", "example.com:8080", "example.com", 8080, true},
    {"entry-port-other", "example.com:8080", "example.com", 8081, false},
    {"entry-port-subdomain", "example.com:8080", "www.example.com", 8080, true},
    {"entry-without-port-any-port", "example.com", "example.com", 8443, true},
    {"entry-port-not-a-number", "example.com:http", "example.com", 80, false},
    {"ipv4-same", "127.0.0.1", "127.0.0.1", 80, true},
    {"ipv4-other", "127.0.0.1", "127.0.0.10", 80, false},
    {"ipv4-no-suffix-match", "0.0.1", "127.0.0.1", 80, false},
    {"ipv4-port-same", "127.0.0.1:8080", "127.0.0.1", 8080, true},
    {"ipv4-port-other", "127.0.0.1:8080", "127.0.0.1", 8081, false},
    {"ipv6-bare", "::1", "::1", 80, true},
    {"ipv6-bare-other", "::1", "::2", 80, false},
    {"ipv6-bracketed", "[::1]", "::1", 80, true},
    {"ipv6-bracketed-port-same", "[::1]:8080", "::1", 8080, true},
    {"ipv6-bracketed-port-other", "[::1]:8080", "::1", 8081, false},
    {"ipv6-other-spelling", "0:0:0:0:0:0:0:1", "::1", 80, true},
    {"ipv6-upper-case", "FE80::A", "fe80::a", 80, true},
    {"ipv6-unclosed-bracket", "[::1", "::1", 80, false},
    {"ipv6-entry-ipv4-host", "::1", "127.0.0.1", 80, false},
    {"name-entry-address-host", "localhost", "127.0.0.1", 80, false},
    {"localhost", "localhost", "localhost", 80, true},
    {"address-entry-name-host", "127.0.0.1", "localhost", 80, false},
    {"dot-boundary-other-name", "example.com", "www.example.org", 80, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, NoProxy, ::testing::ValuesIn(kNoProxyRows),
                         [](const ::testing::TestParamInfo<NoProxyRow>& info) { return RowName(info.param.name); });

TEST(NoProxyList, NullAndEmptyHostNeverMatch)
{
    EXPECT_FALSE(NoProxyMatches(nullptr, 3, "a", 1, 80));
    EXPECT_FALSE(NoProxyMatches("*", 1, nullptr, 1, 80));
    EXPECT_FALSE(NoProxyMatches("*", 1, "", 0, 80));
}

TEST(NoProxyList, LengthBoundsTheList)
{
    const char list[] = "a.test,example.com";
    EXPECT_FALSE(NoProxyMatches(list, 6, "example.com", 11, 80));
    EXPECT_TRUE(NoProxyMatches(list, 18, "example.com", 11, 80));
}

// ------------------------------------------------------------ the setting

class ProxyConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { CProxyConfig::Clear(); }
    void TearDown() override { CProxyConfig::Clear(); }

    static CProxyConfig::Route RouteOf(bool secure, const char* host, int port)
    {
        return CProxyConfig::RouteFor(secure, host, static_cast<int>(std::strlen(host)), port);
    }
};

TEST_F(ProxyConfigTest, NoProxyByDefault)
{
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Https).isEmpty());
    EXPECT_FALSE(RouteOf(false, "example.com", 80).viaProxy);
    EXPECT_FALSE(RouteOf(true, "example.com", 443).viaProxy);
}

TEST_F(ProxyConfigTest, OneProxyServesBothSchemes)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://proxy.lan:3128"));
    for (const bool secure : {false, true}) {
        const CProxyConfig::Route route = RouteOf(secure, "example.com", secure ? 443 : 80);
        EXPECT_TRUE(route.viaProxy);
        EXPECT_EQ(QByteArray("proxy.lan"), route.host);
        EXPECT_EQ(3128, route.port);
        EXPECT_TRUE(route.authorization.isEmpty());
    }
    EXPECT_EQ(QString("http://proxy.lan:3128"), CProxyConfig::GetProxy(CProxyConfig::PS_Https));
}

TEST_F(ProxyConfigTest, CredentialsBecomeBasicAuthorization)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://Aladdin:open%20sesame@proxy.lan:3128"));
    EXPECT_EQ(QByteArray("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="), RouteOf(false, "a.test", 80).authorization);
}

TEST_F(ProxyConfigTest, ABadUrlLeavesTheSettingAsItWas)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://proxy.lan:3128"));
    EXPECT_FALSE(CProxyConfig::SetProxy("socks5://proxy.lan:1080"));
    EXPECT_FALSE(CProxyConfig::SetProxy(CProxyConfig::PS_Https, "http://proxy.lan:99999"));
    EXPECT_EQ(QString("http://proxy.lan:3128"), CProxyConfig::GetProxy(CProxyConfig::PS_Http));
    EXPECT_EQ(QString("http://proxy.lan:3128"), CProxyConfig::GetProxy(CProxyConfig::PS_Https));
}

TEST_F(ProxyConfigTest, EmptyUrlRemovesTheProxy)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://proxy.lan:3128"));
    ASSERT_TRUE(CProxyConfig::SetProxy(CProxyConfig::PS_Http, QString()));
    EXPECT_FALSE(RouteOf(false, "a.test", 80).viaProxy);
    EXPECT_TRUE(RouteOf(true, "a.test", 443).viaProxy);
}

TEST_F(ProxyConfigTest, NoProxyListBypasses)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://proxy.lan:3128"));
    CProxyConfig::SetNoProxy("localhost,.intranet.lan");
    EXPECT_FALSE(RouteOf(false, "localhost", 80).viaProxy);
    EXPECT_FALSE(RouteOf(true, "wiki.intranet.lan", 443).viaProxy);
    EXPECT_TRUE(RouteOf(false, "example.com", 80).viaProxy);
    EXPECT_EQ(QString("localhost,.intranet.lan"), CProxyConfig::GetNoProxy());
}

TEST_F(ProxyConfigTest, ClearForgetsEverything)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://proxy.lan:3128"));
    CProxyConfig::SetNoProxy("*");
    CProxyConfig::Clear();
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
    EXPECT_TRUE(CProxyConfig::GetNoProxy().isEmpty());
}

// ------------------------------------------------------------ environment

QProcessEnvironment Environment(std::initializer_list<std::pair<const char*, const char*>> variables)
{
    QProcessEnvironment environment;
    for (const auto& variable : variables)
        environment.insert(variable.first, variable.second);
    return environment;
}

TEST_F(ProxyConfigTest, EnvironmentLowerCaseHttpProxyServesHttp)
{
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(Environment({{"http_proxy", "http://h.lan:1"}})));
    EXPECT_EQ(QString("http://h.lan:1"), CProxyConfig::GetProxy(CProxyConfig::PS_Http));
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Https).isEmpty());
}

TEST_F(ProxyConfigTest, EnvironmentUpperCaseHttpProxyIsIgnored)
{
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(Environment({{"HTTP_PROXY", "http://h.lan:1"}})));
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
}

TEST_F(ProxyConfigTest, EnvironmentHttpsProxyEitherCaseLowerFirst)
{
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(Environment({{"HTTPS_PROXY", "http://upper:2"}})));
    EXPECT_EQ(QString("http://upper:2"), CProxyConfig::GetProxy(CProxyConfig::PS_Https));
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(
        Environment({{"HTTPS_PROXY", "http://upper:2"}, {"https_proxy", "http://lower:3"}})));
    EXPECT_EQ(QString("http://lower:3"), CProxyConfig::GetProxy(CProxyConfig::PS_Https));
}

TEST_F(ProxyConfigTest, EnvironmentEmptyValueIsUnset)
{
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(
        Environment({{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:2"}, {"http_proxy", ""}})));
    EXPECT_EQ(QString("http://upper:2"), CProxyConfig::GetProxy(CProxyConfig::PS_Https));
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
}

TEST_F(ProxyConfigTest, EnvironmentNoProxyEitherCaseLowerFirst)
{
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(Environment({{"NO_PROXY", "upper.test"}})));
    EXPECT_EQ(QString("upper.test"), CProxyConfig::GetNoProxy());
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(Environment({{"NO_PROXY", "upper.test"}, {"no_proxy", "lower.test"}})));
    EXPECT_EQ(QString("lower.test"), CProxyConfig::GetNoProxy());
}

TEST_F(ProxyConfigTest, EnvironmentReplacesTheWholeSetting)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://old:1"));
    CProxyConfig::SetNoProxy("old.test");
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(QProcessEnvironment()));
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Https).isEmpty());
    EXPECT_TRUE(CProxyConfig::GetNoProxy().isEmpty());
}

TEST_F(ProxyConfigTest, EnvironmentBadValueIsNamed)
{
    QString error;
    EXPECT_FALSE(CProxyConfig::ApplyEnvironment(
        Environment({{"http_proxy", "socks5://s:1"}, {"HTTPS_PROXY", "http://good:2"}}), &error));
    EXPECT_EQ(QString("http_proxy is not a proxy URL: socks5://s:1"), error);
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Http).isEmpty());
    EXPECT_EQ(QString("http://good:2"), CProxyConfig::GetProxy(CProxyConfig::PS_Https));
}

TEST_F(ProxyConfigTest, EnvironmentFirstBadValueIsNamed)
{
    QString error;
    EXPECT_FALSE(CProxyConfig::ApplyEnvironment(
        Environment({{"http_proxy", "socks5://s:1"}, {"https_proxy", "https://t:2"}}), &error));
    EXPECT_EQ(QString("http_proxy is not a proxy URL: socks5://s:1"), error);
    error.clear();
    EXPECT_FALSE(CProxyConfig::ApplyEnvironment(
        Environment({{"http_proxy", "http://good:1"}, {"HTTPS_PROXY", "https://t:2"}}), &error));
    EXPECT_EQ(QString("HTTPS_PROXY is not a proxy URL: https://t:2"), error);
    EXPECT_EQ(QString("http://good:1"), CProxyConfig::GetProxy(CProxyConfig::PS_Http));
}

TEST_F(ProxyConfigTest, EnvironmentBadValueWithoutAnErrorText)
{
    EXPECT_FALSE(CProxyConfig::ApplyEnvironment(Environment({{"http_proxy", "socks5://s:1"}})));
    EXPECT_FALSE(CProxyConfig::ApplyEnvironment(
        Environment({{"https_proxy", "socks5://s:1"}, {"no_proxy", "a.test"}})));
    EXPECT_TRUE(CProxyConfig::GetProxy(CProxyConfig::PS_Https).isEmpty());
    EXPECT_EQ(QString("a.test"), CProxyConfig::GetNoProxy());
}

TEST_F(ProxyConfigTest, EnvironmentWithoutSchemeOrPort)
{
    ASSERT_TRUE(CProxyConfig::ApplyEnvironment(Environment({{"http_proxy", "proxy.lan"}})));
    const CProxyConfig::Route route = RouteOf(false, "a.test", 80);
    EXPECT_TRUE(route.viaProxy);
    EXPECT_EQ(QByteArray("proxy.lan"), route.host);
    EXPECT_EQ(1080, route.port);
}

}  // namespace

// Requests through an HTTP proxy and to IPv6 hosts, end to end through the
// pool: tinyproxy (a real proxy) in front of nginx and httpbin, nginx
// listening on [::1], and scripted proxies for the exact bytes on the wire
// and for proxies that refuse, close or are not there.

#include "src/MLHttpPool.h"

#include "src/CQHttpSocketEngine.h"
#include "src/CookieHolder.h"
#include "src/DNSCache.h"
#include "src/HttpData.h"
#include "src/MLHttpEngine.h"
#include "src/ProxyConfig.h"

#include "support/PoolRecorder.h"
#include "support/ScriptedPeer.h"
#include "support/ServerFixtures.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using velatest::NginxOptions;
using velatest::NginxServer;
using velatest::PeerScript;
using velatest::PoolRecorder;
using velatest::ScriptedPeer;
using velatest::SpinUntil;
using velatest::TempDir;
using velatest::TinyproxyOptions;
using velatest::TinyproxyServer;
using Trace = std::vector<std::string>;

const int KPageId = static_cast<int>(0xF0000000u);
const int KId = 0x5101;
const int KIdSecond = 0x5102;
const int KDeadlineMs = 20000;

// The fixed lines of a GET head without gzip, range or extra header.
const char KAcceptLine[] =
    "Accept: text/vnd.wap.wml,text/html, application/vnd.wap.xhtml+xml,application/xhtml+xml,"
    "application/xml, image/jpeg;q=0.5,image/png;q=0.5,image/gif;q=0.5,image/*;q=0.6, */*;q=0.6\r\n";
const char KTail[] = "Accept-Charset: utf-8,gb2312,iso-8859-1\r\nConnection: close\r\n\r\n";

CQSString Url(const QString& url)
{
    return CQSString(url.toLatin1().constData());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xFF);
    return bytes;
}

// The identification lines every request carries, as the builder holds them.
QByteArray IdentificationLines()
{
    CHttpData data;
    return QByteArray(data.GetUserAgent().GetDataPtr(), data.GetUserAgent().GetLength()) + "\r\n" +
           QByteArray(data.GetVUserAgent().GetDataPtr(), data.GetVUserAgent().GetLength()) + "\r\n";
}

std::string StoredCookie(QCookieHolder& holder, const char* domain, const char* name)
{
    QCookie* cookie = holder.cookies.get(CQSString(domain));
    if (cookie == nullptr)
        return "<none>";
    QCookieValue* value = cookie->GetCookie(CQSString(name));
    return value != nullptr ? std::string(value->value.GetDataPtr(), static_cast<size_t>(value->value.GetLength()))
                            : "<none>";
}

// Every test starts and ends without a proxy, with its own DNS cache file.
class ProxyTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CProxyConfig::Clear();
        CDNSCache::ReleaseRegistered();
        CDNSCache::SetCacheDirectory(m_dnsDir.Path());
        m_pool.reset(CMLHttpPool::NewL(&m_recorder, nullptr, 2));
        ASSERT_NE(nullptr, m_pool);
    }
    void TearDown() override
    {
        m_pool.reset();
        CProxyConfig::Clear();
        CDNSCache::ReleaseRegistered();
    }

    bool WaitDone(int id) { return SpinUntil([&] { return m_recorder.Done(id); }, KDeadlineMs); }
    // The reports of id up to its first terminal one.
    Trace UntilTerminal(int id)
    {
        Trace trace;
        for (const std::string& entry : m_recorder.Of(id).trace) {
            trace.push_back(entry);
            if (entry == "complete" || entry.rfind("http-error", 0) == 0 || entry.rfind("net-error", 0) == 0)
                break;
        }
        return trace;
    }

    TempDir m_dnsDir;
    TempDir m_files;
    PoolRecorder m_recorder;
    std::unique_ptr<CMLHttpPool> m_pool;
};

// ------------------------------------------------------------ tinyproxy in front of nginx

class TinyproxyNginxTest : public ProxyTestBase
{
protected:
    static void SetUpTestSuite()
    {
        s_certificates = std::make_unique<velatest::TestCertificates>();
        if (!s_certificates->Generate()) {
            s_error = s_certificates->Error();
            return;
        }
        CQHttpSocketEngine::AddCaCertificates({s_certificates->CaCertificate()});
        NginxOptions options;
        options.tls = s_certificates.get();
        options.gzip = true;
        options.ipv6 = velatest::HasIPv6Loopback();
        options.extraServerDirectives = "location = /host { return 200 \"$http_host\"; }\n"
                                        "        location = /cookie { return 200 \"cookie=$http_cookie\"; }\n"
                                        "        location = /set-cookie { add_header Set-Cookie \"sid=ab12; Path=/\";"
                                        " return 200 \"set\"; }\n"
                                        "        location = /old { return 302 /files/small.bin; }";
        s_nginx = std::make_unique<NginxServer>(options);
        s_small = Pattern(70001, 3);
        s_big = Pattern(3 * 1024 * 1024 + 17, 5);
        s_text = QByteArray("proxied text, compressible, ").repeated(4000);
        if (!s_nginx->AddFile("files/small.bin", s_small) || !s_nginx->AddFile("files/big.bin", s_big) ||
            !s_nginx->AddFile("files/text.txt", s_text) || !s_nginx->Start()) {
            s_error = s_nginx->Error();
            return;
        }
        TinyproxyOptions proxyOptions;
        proxyOptions.connectPorts = {s_nginx->TlsPort()};
        s_proxy = std::make_unique<TinyproxyServer>(proxyOptions);
        if (!s_proxy->Start())
            s_error = s_proxy->Error();
    }
    static void TearDownTestSuite()
    {
        s_proxy.reset();
        s_nginx.reset();
        s_certificates.reset();
    }
    void SetUp() override
    {
        ProxyTestBase::SetUp();
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    }

    static QString Plain(const QString& path) { return s_nginx->Url(path); }
    static QString Secure(const QString& path) { return s_nginx->TlsUrl(path); }
    static void UseTinyproxy() { ASSERT_TRUE(CProxyConfig::SetProxy(s_proxy->Url())); }

    static std::unique_ptr<velatest::TestCertificates> s_certificates;
    static std::unique_ptr<NginxServer> s_nginx;
    static std::unique_ptr<TinyproxyServer> s_proxy;
    static QByteArray s_small;
    static QByteArray s_big;
    static QByteArray s_text;
    static QString s_error;
};

std::unique_ptr<velatest::TestCertificates> TinyproxyNginxTest::s_certificates;
std::unique_ptr<NginxServer> TinyproxyNginxTest::s_nginx;
std::unique_ptr<TinyproxyServer> TinyproxyNginxTest::s_proxy;
QByteArray TinyproxyNginxTest::s_small;
QByteArray TinyproxyNginxTest::s_big;
QByteArray TinyproxyNginxTest::s_text;
QString TinyproxyNginxTest::s_error;

TEST_F(TinyproxyNginxTest, PlainGetGoesThroughTheProxyWithTheWholeUrl)
{
    UseTinyproxy();
    const QString url = Plain("/files/small.bin");
    ASSERT_EQ(1, m_pool->DoGet(Url(url), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"event 32", "header 200", "data", "complete"}), m_recorder.Of(KId).trace);
    EXPECT_TRUE(m_recorder.Of(KId).body == s_small);
    EXPECT_TRUE(s_proxy->Log().contains("GET " + url.toLatin1() + " HTTP/1.1")) << s_proxy->Log().toStdString();
}

TEST_F(TinyproxyNginxTest, LargeBodyToAFileThroughTheProxy)
{
    UseTinyproxy();
    const QString path = m_files.File("big.bin");
    const CQWString file(path);
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/files/big.bin")), KId, &file));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ("complete", m_recorder.Of(KId).trace.back());
    EXPECT_EQ(path, m_recorder.Of(KId).completedPath);
    EXPECT_TRUE(ReadFile(path) == s_big);
}

TEST_F(TinyproxyNginxTest, GzipChunkedBodyThroughTheProxyIsDecoded)
{
    UseTinyproxy();
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/files/text.txt")), KPageId, nullptr));
    ASSERT_TRUE(WaitDone(KPageId));
    EXPECT_EQ((Trace{"event 32", "header 200", "data", "complete"}), UntilTerminal(KPageId));
    EXPECT_EQ(CHttpResponseHead::KContentEncodingGzip, m_recorder.Of(KPageId).contentEncoding);
    EXPECT_TRUE(m_recorder.Of(KPageId).body == s_text);
}

TEST_F(TinyproxyNginxTest, RedirectIsFollowedThroughTheProxy)
{
    UseTinyproxy();
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/old")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    const Trace& trace = m_recorder.Of(KId).trace;
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(0u, trace.at(1).rfind("url-change http://", 0)) << trace.at(1);
    EXPECT_EQ("complete", trace.back());
    EXPECT_TRUE(m_recorder.Of(KId).body == s_small);
    const QByteArray log = s_proxy->Log();
    EXPECT_TRUE(log.contains("GET " + Plain("/old").toLatin1() + " HTTP/1.1")) << log.toStdString();
    EXPECT_TRUE(log.contains("/files/small.bin HTTP/1.1")) << log.toStdString();
}

TEST_F(TinyproxyNginxTest, CookiesAreKeptForTheOriginHost)
{
    UseTinyproxy();
    QCookieHolder holder;
    m_pool->EnableCookie(&holder);
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/set-cookie")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ("ab12", StoredCookie(holder, "127.0.0.1", "sid"));
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/cookie")), KIdSecond, nullptr));
    ASSERT_TRUE(WaitDone(KIdSecond));
    EXPECT_EQ(QByteArray("cookie=sid=ab12"), m_recorder.Of(KIdSecond).body);
}

TEST_F(TinyproxyNginxTest, HttpsGoesThroughAConnectTunnel)
{
    UseTinyproxy();
    ASSERT_EQ(1, m_pool->DoGet(Url(Secure("/files/small.bin")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    // The proxy is an address: no lookup, and the origin's name is never looked up.
    EXPECT_EQ((Trace{"event 32", "header 200", "data", "complete"}), m_recorder.Of(KId).trace);
    EXPECT_TRUE(m_recorder.Of(KId).body == s_small);
    const QByteArray connect = "CONNECT localhost:" + QByteArray::number(s_nginx->TlsPort()) + " HTTP/1.1";
    EXPECT_TRUE(s_proxy->Log().contains(connect)) << s_proxy->Log().toStdString();
}

TEST_F(TinyproxyNginxTest, HttpsLargeBodyToAFileThroughTheTunnel)
{
    UseTinyproxy();
    const QString path = m_files.File("big-tls.bin");
    const CQWString file(path);
    ASSERT_EQ(1, m_pool->DoGet(Url(Secure("/files/big.bin")), KId, &file));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ("complete", m_recorder.Of(KId).trace.back());
    EXPECT_TRUE(ReadFile(path) == s_big);
}

TEST_F(TinyproxyNginxTest, TunnelToAPortTheProxyRefusesIsAnHttpError)
{
    UseTinyproxy();
    // tinyproxy allows CONNECT to the TLS port only.
    const QString url = QString("https://localhost:%1/files/small.bin").arg(s_nginx->Port());
    ASSERT_EQ(1, m_pool->DoGet(Url(url), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"http-error 403"}), m_recorder.Of(KId).trace);
}

TEST_F(TinyproxyNginxTest, NoProxyListSendsTheRequestDirectly)
{
    // A proxy that is not there: only a direct request can succeed.
    const quint16 nothing = velatest::FreePort();
    ASSERT_NE(0, nothing);
    ASSERT_TRUE(CProxyConfig::SetProxy(QString("http://127.0.0.1:%1").arg(nothing)));
    CProxyConfig::SetNoProxy("example.com, 127.0.0.1");
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/files/small.bin")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ("complete", m_recorder.Of(KId).trace.back());
    EXPECT_TRUE(m_recorder.Of(KId).body == s_small);
}

TEST_F(TinyproxyNginxTest, WithoutAProxyNothingChanges)
{
    ASSERT_EQ(1, m_pool->DoGet(Url(Plain("/host")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"event 32", "header 200", "data", "complete"}), m_recorder.Of(KId).trace);
    EXPECT_EQ(QByteArray("127.0.0.1:") + QByteArray::number(s_nginx->Port()), m_recorder.Of(KId).body);
    EXPECT_FALSE(s_proxy->Log().contains("/host HTTP/1.1"));
}

TEST_F(TinyproxyNginxTest, BracketedIPv6LiteralReachesNginxOnLoopback)
{
    VELATEST_NEED_IPV6_OR_SKIP();
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->Ipv6Url("/host")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    // A literal address: no lookup events.
    EXPECT_EQ((Trace{"event 32", "header 200", "data", "complete"}), m_recorder.Of(KId).trace);
    EXPECT_EQ(QByteArray("[::1]:") + QByteArray::number(s_nginx->Ipv6Port()), m_recorder.Of(KId).body);

    const QString path = m_files.File("v6.bin");
    const CQWString file(path);
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->Ipv6Url("/files/big.bin")), KIdSecond, &file));
    ASSERT_TRUE(WaitDone(KIdSecond));
    EXPECT_EQ("complete", m_recorder.Of(KIdSecond).trace.back());
    EXPECT_TRUE(ReadFile(path) == s_big);
}

// ------------------------------------------------------------ tinyproxy asking for credentials

class TinyproxyAuthTest : public ProxyTestBase
{
protected:
    static void SetUpTestSuite()
    {
        if (!TinyproxyServer::SupportsBasicAuth()) {
            s_skip = "tinyproxy " + TinyproxyServer::Version() + " has no BasicAuth";
            return;
        }
        s_certificates = std::make_unique<velatest::TestCertificates>();
        if (!s_certificates->Generate()) {
            s_error = s_certificates->Error();
            return;
        }
        CQHttpSocketEngine::AddCaCertificates({s_certificates->CaCertificate()});
        NginxOptions options;
        options.tls = s_certificates.get();
        s_nginx = std::make_unique<NginxServer>(options);
        if (!s_nginx->AddFile("a.txt", "through the proxy\n") || !s_nginx->Start()) {
            s_error = s_nginx->Error();
            return;
        }
        TinyproxyOptions proxyOptions;
        proxyOptions.connectPorts = {s_nginx->TlsPort()};
        proxyOptions.user = "velanet";
        proxyOptions.password = "s3cretpass";
        s_proxy = std::make_unique<TinyproxyServer>(proxyOptions);
        if (!s_proxy->Start())
            s_error = s_proxy->Error();
    }
    static void TearDownTestSuite()
    {
        s_proxy.reset();
        s_nginx.reset();
        s_certificates.reset();
    }
    void SetUp() override
    {
        if (!s_skip.isEmpty())
            GTEST_SKIP() << s_skip.toStdString();
        ProxyTestBase::SetUp();
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    }

    static std::unique_ptr<velatest::TestCertificates> s_certificates;
    static std::unique_ptr<NginxServer> s_nginx;
    static std::unique_ptr<TinyproxyServer> s_proxy;
    static QString s_error;
    static QString s_skip;
};

std::unique_ptr<velatest::TestCertificates> TinyproxyAuthTest::s_certificates;
std::unique_ptr<NginxServer> TinyproxyAuthTest::s_nginx;
std::unique_ptr<TinyproxyServer> TinyproxyAuthTest::s_proxy;
QString TinyproxyAuthTest::s_error;
QString TinyproxyAuthTest::s_skip;

TEST_F(TinyproxyAuthTest, CredentialsOpenBothSchemes)
{
    ASSERT_TRUE(CProxyConfig::SetProxy(s_proxy->Url(true)));
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->Url("/a.txt")), KId, nullptr));
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->TlsUrl("/a.txt")), KIdSecond, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    ASSERT_TRUE(WaitDone(KIdSecond));
    EXPECT_EQ("complete", m_recorder.Of(KId).trace.back());
    EXPECT_EQ(QByteArray("through the proxy\n"), m_recorder.Of(KId).body);
    EXPECT_EQ("complete", m_recorder.Of(KIdSecond).trace.back());
    EXPECT_EQ(QByteArray("through the proxy\n"), m_recorder.Of(KIdSecond).body);
}

TEST_F(TinyproxyAuthTest, CredentialsArePercentDecoded)
{
    ASSERT_TRUE(CProxyConfig::SetProxy(QString("http://vel%61net:s%33cretpass@127.0.0.1:%1").arg(s_proxy->Port())));
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->TlsUrl("/a.txt")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ("complete", m_recorder.Of(KId).trace.back());
}

TEST_F(TinyproxyAuthTest, MissingCredentialsAre407ForPlainHttp)
{
    ASSERT_TRUE(CProxyConfig::SetProxy(s_proxy->Url(false)));
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->Url("/a.txt")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"event 32", "http-error 407"}), m_recorder.Of(KId).trace);
}

TEST_F(TinyproxyAuthTest, MissingCredentialsAre407ForTheTunnelAndNothingElse)
{
    ASSERT_TRUE(CProxyConfig::SetProxy(s_proxy->Url(false)));
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->TlsUrl("/a.txt")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    velatest::ProcessPendingEvents();
    EXPECT_EQ((Trace{"http-error 407"}), m_recorder.Of(KId).trace);
}

TEST_F(TinyproxyAuthTest, WrongPasswordReportsTheProxysStatus)
{
    // tinyproxy answers wrong credentials with 401; the status is passed on.
    ASSERT_TRUE(
        CProxyConfig::SetProxy(QString("http://velanet:wrong@127.0.0.1:%1").arg(s_proxy->Port())));
    ASSERT_EQ(1, m_pool->DoGet(Url(s_nginx->TlsUrl("/a.txt")), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"http-error 401"}), m_recorder.Of(KId).trace);
}

// ------------------------------------------------------------ scripted proxies

class ScriptedProxyTest : public ProxyTestBase
{
protected:
    void UseProxy(const ScriptedPeer& peer, const QString& credentials = QString())
    {
        ASSERT_TRUE(CProxyConfig::SetProxy("http://" + credentials + "127.0.0.1:" + QString::number(peer.Port())));
    }

    // The CONNECT request the test expects, as the tunnel's grammar gives it.
    static QByteArray Connect(const QByteArray& authority, const QByteArray& credentials = QByteArray())
    {
        QByteArray bytes = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (!credentials.isEmpty())
            bytes += "Proxy-Authorization: " + credentials + "\r\n";
        return bytes + "\r\n";
    }
};

TEST_F(ScriptedProxyTest, AbsoluteTargetRequestBytes)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    // The origin's name resolves nowhere: only the proxy is looked up (here
    // not at all, being an address).
    ASSERT_EQ(1, m_pool->DoGet(Url("http://origin.invalid:8080/news?id=7"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"event 32", "header 200", "data", "complete"}), m_recorder.Of(KId).trace);
    EXPECT_EQ(QByteArray("ok"), m_recorder.Of(KId).body);
    const QByteArray expected = "GET http://origin.invalid:8080/news?id=7 HTTP/1.1\r\n"
                                "Host: origin.invalid:8080\r\n" +
                                IdentificationLines() + KAcceptLine + KTail;
    EXPECT_EQ(velatest::Visible(expected), velatest::Visible(proxy.Captured(0).value(0)));
}

TEST_F(ScriptedProxyTest, AbsoluteTargetRequestBytesWithCredentials)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy, "Aladdin:open%20sesame@");
    ASSERT_EQ(1, m_pool->DoGet(Url("http://origin.invalid"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    const QByteArray expected = "GET http://origin.invalid/ HTTP/1.1\r\n"
                                "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
                                "Host: origin.invalid\r\n" +
                                IdentificationLines() + KAcceptLine + KTail;
    EXPECT_EQ(velatest::Visible(expected), velatest::Visible(proxy.Captured(0).value(0)));
}

TEST_F(ScriptedProxyTest, PostThroughTheProxyCarriesItsBody)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectRequest().Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy, "u:p@");
    unsigned char body[] = "a=1&b=hello";
    ASSERT_EQ(1, m_pool->DoPost(Url("http://origin.invalid:81/form"), KId, nullptr, body, 11));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ("complete", m_recorder.Of(KId).trace.back());
    const QByteArray sent = proxy.Captured(0).value(0);
    EXPECT_TRUE(sent.startsWith("POST http://origin.invalid:81/form HTTP/1.1\r\n"
                                "Proxy-Authorization: Basic dTpw\r\n"
                                "Host: origin.invalid:81\r\n"))
        << velatest::Visible(sent);
    EXPECT_TRUE(sent.endsWith("Connection: close\r\n\r\na=1&b=hello")) << velatest::Visible(sent);
}

TEST_F(ScriptedProxyTest, ConnectRequestBytes)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid:8443/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ(velatest::Visible(Connect("origin.invalid:8443")), velatest::Visible(proxy.Captured(0).value(0)));
}

TEST_F(ScriptedProxyTest, ConnectRequestBytesWithCredentialsAndDefaultPort)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy, "u:p@");
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ(velatest::Visible(Connect("origin.invalid:443", "Basic dTpw")),
              velatest::Visible(proxy.Captured(0).value(0)));
}

TEST_F(ScriptedProxyTest, ConnectToAnIPv6LiteralUsesBrackets)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 502 Bad Gateway\r\n\r\n").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    ASSERT_EQ(1, m_pool->DoGet(Url("https://[::1]:9443/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ(velatest::Visible(Connect("[::1]:9443")), velatest::Visible(proxy.Captured(0).value(0)));
    EXPECT_EQ((Trace{"http-error 502"}), m_recorder.Of(KId).trace);
}

TEST_F(ScriptedProxyTest, Reply407SplitAnywhereIsAnHttpErrorAndNothingElse)
{
    const QByteArray reply = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"velanet\"\r\n"
                             "Content-Length: 4\r\n\r\nnope";
    for (const QList<int>& cuts : {QList<int>{1}, QList<int>{9, 12}, QList<int>{43, 44}, QList<int>{static_cast<int>(reply.size()) - 5}}) {
        ScriptedPeer proxy;
        proxy.AddScript(PeerScript().ExpectHead().SendSplit(reply, cuts).ExpectClose());
        ASSERT_TRUE(proxy.Listen());
        UseProxy(proxy);
        const QString file = m_files.File("never.bin");
        const CQWString recv(file);
        ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, &recv));
        ASSERT_TRUE(WaitDone(KId));
        ASSERT_TRUE(proxy.WaitForScriptDone(0));
        velatest::ProcessPendingEvents();
        EXPECT_EQ((Trace{"http-error 407"}), m_recorder.Of(KId).trace) << "cut at " << cuts.first();
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_TRUE(m_pool->GetEngine(0)->IsIdle());
        m_recorder.Forget(KId);
    }
}

TEST_F(ScriptedProxyTest, RefusedTunnelsAreHttpErrors)
{
    for (const int status : {403, 502}) {
        ScriptedPeer proxy;
        proxy.AddScript(PeerScript()
                            .ExpectHead()
                            .Send("HTTP/1.0 " + QByteArray::number(status) + " Refused\r\n\r\n")
                            .StaySilent());
        ASSERT_TRUE(proxy.Listen());
        UseProxy(proxy);
        ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, nullptr));
        ASSERT_TRUE(WaitDone(KId));
        EXPECT_EQ((Trace{"http-error " + std::to_string(status)}), m_recorder.Of(KId).trace);
        // The engine closed the tunnel's connection itself.
        EXPECT_TRUE(SpinUntil([&] { return proxy.ClientClosed(0); }, KDeadlineMs));
        m_recorder.Forget(KId);
    }
}

TEST_F(ScriptedProxyTest, ProxyThatClosesMidTunnelIsNetError34)
{
    ScriptedPeer proxy;
    // The tunnel stands, then the proxy goes before TLS could start.
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 200 Connection established\r\n\r\n").Expect(1).Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"net-error 34"}), m_recorder.Of(KId).trace);
    // TLS had begun: the client's hello went into the tunnel.
    EXPECT_EQ(1, proxy.Captured(0).value(1).size());
}

TEST_F(ScriptedProxyTest, ProxyThatClosesBeforeReplyingIsNetError34)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 200 Conn").Close());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"net-error 34"}), m_recorder.Of(KId).trace);
}

TEST_F(ScriptedProxyTest, BytesAfterTheTunnelReplyAreNetError34)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n").StaySilent());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"net-error 34"}), m_recorder.Of(KId).trace);
}

TEST_F(ScriptedProxyTest, ReplyThatIsNoHttpIsNetError34)
{
    ScriptedPeer proxy;
    proxy.AddScript(PeerScript().ExpectHead().Send("SSH-2.0-OpenSSH_9\r\n").StaySilent());
    ASSERT_TRUE(proxy.Listen());
    UseProxy(proxy);
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"net-error 34"}), m_recorder.Of(KId).trace);
}

TEST_F(ScriptedProxyTest, ProxyThatIsNotListeningIsNetError34)
{
    const quint16 nothing = velatest::FreePort();
    ASSERT_NE(0, nothing);
    ASSERT_TRUE(CProxyConfig::SetProxy(QString("http://127.0.0.1:%1").arg(nothing)));
    ASSERT_EQ(1, m_pool->DoGet(Url("http://origin.invalid/x"), KId, nullptr));
    ASSERT_EQ(1, m_pool->DoGet(Url("https://origin.invalid/x"), KIdSecond, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    ASSERT_TRUE(WaitDone(KIdSecond));
    EXPECT_EQ((Trace{"net-error 34"}), m_recorder.Of(KId).trace);
    EXPECT_EQ((Trace{"net-error 34"}), m_recorder.Of(KIdSecond).trace);
}

TEST_F(ScriptedProxyTest, ProxyNameThatDoesNotResolveIsNetError36WithoutTheGateway)
{
    ASSERT_TRUE(CProxyConfig::SetProxy("http://proxy.invalid:3128"));
    ASSERT_EQ(1, m_pool->DoGet(Url("http://origin.invalid/x"), KId, nullptr));
    ASSERT_TRUE(WaitDone(KId));
    EXPECT_EQ((Trace{"event 38", "net-error 36"}), m_recorder.Of(KId).trace);
}

}  // namespace

#ifndef VELANET_PROXYCONFIG_H
#define VELANET_PROXYCONFIG_H

// Process-wide HTTP proxy setting. Off by default: until a proxy is set,
// every request connects to its own host exactly as without this class.
//
//   CProxyConfig::SetProxy("http://user:secret@proxy.lan:3128");
//   CProxyConfig::SetNoProxy("localhost,.intranet.lan");
//
// With a proxy, an http:// request is sent to the proxy with the whole URL
// as its target; an https:// request asks the proxy for a tunnel (CONNECT)
// and speaks TLS with the origin through it. Credentials in the proxy URL
// go out as "Proxy-Authorization: Basic ...". Hosts that match the no-proxy
// list are reached directly. The setting is read when a request connects,
// so a change applies to the requests (and redirects) connected after it.
//
// Proxy URL: "http://[user:password@]host[:port][/]"; the scheme may be
// left out, the port defaults to 1080, user and password are
// percent-decoded, an IPv6 host is written in brackets. No-proxy list:
// comma-separated entries, "*" for every host, a name for that host and
// every host below it (a leading dot changes nothing), an address for that
// address only, ":port" after an entry for that port only; an IPv6 address
// with or without brackets. Names compare without regard to ASCII case.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

class CProxyConfig
{
public:
    // The requests a proxy serves.
    enum enProxyScheme : int
    {
        PS_Http = 0,   // http:// URLs
        PS_Https = 1,  // https:// URLs
    };

    // Where one request connects.
    struct Route
    {
        bool viaProxy = false;       // false: straight to the origin
        QByteArray host;             // the proxy's host (no brackets)
        int port = 0;                // the proxy's port
        QByteArray authorization;    // "Basic ..." or empty
    };

    // The proxy of both schemes; an empty url removes it. False, with the
    // setting unchanged, for a text that is not a proxy URL.
    static bool SetProxy(const QString& url);
    // The proxy of one scheme only.
    static bool SetProxy(enProxyScheme scheme, const QString& url);
    // The URL last set for the scheme, as given; empty without a proxy.
    static QString GetProxy(enProxyScheme scheme);
    static void SetNoProxy(const QString& list);
    static QString GetNoProxy();
    // No proxy and an empty no-proxy list, as at start.
    static void Clear();

    // Replaces the whole setting with what the environment says, read as
    // curl reads it: http:// URLs use http_proxy (lower case only),
    // https:// URLs https_proxy, else HTTPS_PROXY; the no-proxy list is
    // no_proxy, else NO_PROXY. Unset or empty variables mean no proxy. The
    // library never calls this on its own. False when a variable holds a
    // text that is no proxy URL (that scheme then has no proxy); error then
    // names the variable.
    static bool ApplyEnvironment(QString* error = nullptr);
    static bool ApplyEnvironment(const QProcessEnvironment& environment, QString* error = nullptr);

    // Whether a request to host (no brackets) on port goes through a proxy,
    // and which.
    static Route RouteFor(bool secure, const char* host, int hostLen, int port);
};

#endif

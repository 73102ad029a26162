// The pieces every network request goes through: the origin rule, the bounded HTTP call against the
// loopback fake (statuses, time-out, byte caps, refused origins that open nothing), the charset of reply
// texts and the request head parser of loopback receivers.

#include "backend/endpoints.h"
#include "backend/http_call.h"
#include "backend/http_request_head.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

namespace vel {
namespace {

using test::FakeBackend;
using test::ScriptedReply;
using test::settled;

TEST(Endpoints, OnlyHttpsOrLoopbackHttpOriginsOfSchemeHostAndPort)
{
    struct Case {
        const char* origin;
        bool accepted;
    };
    for (const Case c : {Case{"https://h.example", true}, Case{"https://h.example:8443", true},
                         Case{"http://127.0.0.1:5000", true}, Case{"http://127.8.9.10", true},
                         Case{"http://[::1]:5000", true}, Case{"http://localhost:8952", true},
                         Case{"http://h.example", false}, Case{"ftp://h.example", false},
                         Case{"https://u@h.example", false}, Case{"https://u:p@h.example", false},
                         Case{"https://h.example/api", false}, Case{"https://h.example/", false},
                         Case{"https://h.example?x", false}, Case{"https://h.example#x", false},
                         Case{"http://128.0.0.1", false}, Case{"http://localhost.h.example", false},
                         Case{"https://", false}, Case{"h.example", false}, Case{"", false},
                         Case{" https://h.example", false}, Case{"https://h.example\n", false}}) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(isAcceptedOrigin(QString::fromLatin1(c.origin)), c.accepted);
    }
    // The built-in origins have to pass the same rule, or requests to them would be refused before
    // they start.
    EXPECT_TRUE(isAcceptedOrigin(Endpoints::defaults().backend));
    EXPECT_TRUE(isAcceptedOrigin(Endpoints::defaults().authServer));
    EXPECT_TRUE(isAcceptedOrigin(Endpoints::defaults().release));
    EXPECT_TRUE(isAcceptedOrigin(Endpoints::defaults().manifest));
    EXPECT_TRUE(isAcceptedOrigin(Endpoints::defaults().fonts));
    // A slash, question mark, hash or space would end or split the segment, so each becomes a
    // percent code. The space becomes %20 and not a plus sign, and dots and letters stay as they
    // are.
    EXPECT_EQ(encodePathSegment("a/b?c"), "a%2Fb%3Fc");
    EXPECT_EQ(encodePathSegment("n o#te.md"), "n%20o%23te.md");
}

// Sets only where the request goes. Method, time-out and byte cap keep the defaults of
// HttpRequest, and tests that need others change them on the result.
HttpRequest get(const QString& origin, const QString& target)
{
    HttpRequest request;
    request.origin = origin;
    request.target = target;
    return request;
}

// Reads the failure of a finished call as text. An exception of another type gets a prefix, so an
// exact comparison with a transport message fails if the wrong type was thrown.
std::string errorOf(const UiFuture<HttpReply>& done)
{
    try {
        done.value();
    } catch (const HttpTransportError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("not a transport error: ") + error.what();
    }
    return "no error";
}

TEST(HttpCall, AnyStatusIsAReplyAndOnlyNoStatusIsAnError)
{
    FakeBackend fake;
    fake.answer("GET", "/missing", ScriptedReply::text("nope", "text/plain", 404));
    fake.answer("GET", "/moved", ScriptedReply::redirect(fake.origin() + "/here"));
    fake.answer("GET", "/here", ScriptedReply::json(R"({"ok":true})"));
    QNetworkAccessManager http;

    const auto missing = settled(HttpCall::send(http, get(fake.origin(), "/missing")));
    ASSERT_FALSE(missing.hasError());
    // The 404 comes back as an ordinary value with its body and content type. Judging the status
    // is left to the callers.
    EXPECT_EQ(missing.value().status, 404);
    EXPECT_EQ(missing.value().body, "nope");
    EXPECT_EQ(missing.value().contentType, "text/plain");

    // Qt's own redirect policy: a redirect on the same origin is followed.
    const auto moved = settled(HttpCall::send(http, get(fake.origin(), "/moved")));
    ASSERT_FALSE(moved.hasError());
    EXPECT_EQ(moved.value().status, 200);
    EXPECT_EQ(moved.value().body, R"({"ok":true})");
    // Both halves of the redirect show up as requests of their own, although the caller sees only
    // the final reply with status 200.
    EXPECT_EQ(fake.requestLines(), (QStringList{"GET /missing", "GET /moved", "GET /here"}));

    ScriptedReply dropped;
    // The connection closes without a proper reply, so there is no status to hand back and the
    // future must hold an error.
    dropped.closeAbruptly = true;
    fake.answer("GET", "/dropped", dropped);
    const auto broken = settled(HttpCall::send(http, get(fake.origin(), "/dropped")));
    // The text names the method and the full address. What follows the colon is left open, because
    // the test does not fix the wording of the reason.
    EXPECT_NE(errorOf(broken).find("GET " + fake.origin().toStdString() + "/dropped: "), std::string::npos) << errorOf(broken);
}

TEST(HttpCall, ARefusedOriginEndsAtOnceWithoutAConnection)
{
    FakeBackend fake;
    QNetworkAccessManager http;
    // The last origin points at the fake itself with a path added. It is the one a wrongly sent
    // request would really reach, which gives the empty request list below its weight.
    for (const QString& origin : {QStringLiteral("http://h.example"), QStringLiteral("ftp://h.example"),
                                  QStringLiteral("https://u@h.example"), QStringLiteral("https://h.example/api"),
                                  fake.origin() + QStringLiteral("/api")}) {
        SCOPED_TRACE(origin.toStdString());
        const UiFuture<HttpReply> done = HttpCall::send(http, get(origin, "/api/v1/notices/hashes"));
        // The refusal has to be there as soon as send returns, before the event loop has run.
        ASSERT_TRUE(done.isReady());
        EXPECT_EQ(errorOf(done), "insecure or malformed origin: " + origin.toStdString());
    }
    // Leaves time for a connection that was opened by mistake to show up before the lists are
    // found empty.
    QTest::qWait(50);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(FakeBackend::hostsAsked().isEmpty()) << FakeBackend::hostsAsked().join(",").toStdString();
    // The watch sees an outside host as a client would ask for it, before any lookup.
    QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("https://h.example/"))));
    // Proves that the watch works. If it recorded nothing at all, the empty list checked earlier
    // would pass without meaning anything.
    EXPECT_EQ(FakeBackend::hostsAsked(), QStringList{"h.example"});
}

TEST(HttpCall, AStallEndsAfterTheTimeOutAndABigReplyAtItsCap)
{
    FakeBackend fake;
    ScriptedReply stall;
    stall.stall = true;
    fake.answer("GET", "/stall", stall);
    // The 5000 bytes lie above the cap of 4096 set below. This reply fails by its size as a whole,
    // whereas the stream that follows has to be counted while it arrives.
    fake.answer("GET", "/big", ScriptedReply::text(QByteArray(5000, 'x')));
    // No Content-Length: the cap holds on what arrives.
    ScriptedReply stream = ScriptedReply::text({}, "text/event-stream");
    // Three pieces of 3000 bytes: the first stays under the cap of 4096 and the second takes the
    // sum to 6000. The different letters let the later comparison detect a lost or swapped piece.
    stream.pieces = {{0, QByteArray(3000, 'a')}, {20, QByteArray(3000, 'b')}, {20, QByteArray(3000, 'c')}};
    fake.answer("GET", "/stream", stream);
    fake.answer("GET", "/build.zip", ScriptedReply::text(QByteArray(9000, 'z'), "application/zip"));
    QNetworkAccessManager http;

    HttpRequest stalled = get(fake.origin(), "/stall");
    stalled.timeoutMillis = 200;
    const auto timedOut = settled(HttpCall::send(http, stalled));
    EXPECT_NE(errorOf(timedOut).find("timed out after 200 ms"), std::string::npos) << errorOf(timedOut);

    for (const char* target : {"/big", "/stream"}) {
        SCOPED_TRACE(target);
        HttpRequest capped = get(fake.origin(), target);
        capped.maxBytes = 4096;
        const auto over = settled(HttpCall::send(http, capped));
        EXPECT_NE(errorOf(over).find("reply larger than 4096 bytes"), std::string::npos) << errorOf(over);
    }
    // Within the cap the same stream arrives whole, pieces joined.
    HttpRequest whole = get(fake.origin(), "/stream");
    // The cap equals the length of the body, 3 × 3000, so a reply of exactly the permitted size
    // must still pass.
    whole.maxBytes = 9000;
    const auto joined = settled(HttpCall::send(http, whole));
    ASSERT_FALSE(joined.hasError());
    EXPECT_EQ(joined.value().body, QByteArray(3000, 'a') + QByteArray(3000, 'b') + QByteArray(3000, 'c'));

    // A HEAD reply's length tells the size of a body that never comes: no cap applies to it.
    HttpRequest head = get(fake.origin(), "/build.zip");
    head.method = "HEAD";
    // Far below the announced 9000 bytes, so a cap applied to the Content-Length field would make
    // this call fail.
    head.maxBytes = 16;
    const auto sized = settled(HttpCall::send(http, head));
    ASSERT_FALSE(sized.hasError()) << errorOf(sized);
    // The length stays readable in the header even though the body is empty, which lets a caller
    // learn a size without a download.
    EXPECT_EQ(sized.value().header("content-length"), "9000");
    EXPECT_TRUE(sized.value().body.isEmpty());
}

TEST(HttpCall, ReplyTextsFollowTheirCharset)
{
    struct Case {
        const char* contentType;
        QByteArray bytes;
        QString text;
    };
    const QString eAcute = QString(QChar(0xE9));
    // Without a charset, or with an unknown one, a text is read one character per byte, so C3 A9
    // becomes two characters and a single E9 becomes é. JSON defaults to UTF-8, in whatever case
    // its type is written, and a charset may stand in quotes. The UTF-16 row gives its length
    // explicitly because its second byte is zero and would end a C string.
    for (const Case& c : {Case{"text/plain", "\xC3\xA9", QString::fromUtf8("\xC3\x83\xC2\xA9")},
                          Case{"text/plain; charset=utf-8", "\xC3\xA9", eAcute},
                          Case{"application/json", "\xC3\xA9", eAcute},
                          Case{"Application/JSON", "\xC3\xA9", eAcute},
                          Case{"text/markdown; charset=utf-16le", QByteArray("\xE9\x00", 2), eAcute},
                          Case{"text/plain; charset=\"UTF-8\"", "\xC3\xA9", eAcute},
                          Case{"text/plain; charset=x-unknown", "\xC3\xA9", QString::fromUtf8("\xC3\x83\xC2\xA9")},
                          Case{"", "\xE9", eAcute}}) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(decodeReplyText(c.contentType, c.bytes), c.text);
    }
}

TEST(HttpRequestHead, ReadsTheHeadAndRefusesWhatItCannotTrust)
{
    using State = HttpRequestHeadParse::State;
    // The Authorization value has an extra space in front and one behind, which the parser must
    // strip. The two bytes after the blank line are the body and do not belong to the head.
    const std::string request = "POST /api/v1/live/start?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization:  Bearer AT1 \r\nContent-Length: 2\r\n\r\n{}";
    const HttpRequestHeadParse parsed = parseHttpRequestHead(request);
    ASSERT_EQ(parsed.state, State::complete) << parsed.error;
    EXPECT_EQ(parsed.head.method, "POST");
    EXPECT_EQ(parsed.head.path, "/api/v1/live/start");
    EXPECT_EQ(parsed.head.query, "x=1");
    // The field was sent as "Authorization" and is found in lower case, so names are matched
    // without regard to case.
    EXPECT_EQ(parsed.head.header("authorization"), "Bearer AT1");
    EXPECT_EQ(parsed.head.contentLength, 2);
    // The head counts its closing blank line, so only the body "{}" is taken off the total. A
    // receiver can use this length as the offset where the body begins.
    EXPECT_EQ(parsed.head.headLength, request.size() - 2);
    // Every cut before the blank line is undecided; every one after reads the same.
    for (std::size_t cut = 0; cut <= request.size(); ++cut) {
        // The loop runs up to and including the full length, so it covers an empty input, a cut
        // within the final line break and a head without its body. A head that has merely not
        // arrived in full must never be called invalid.
        const HttpRequestHeadParse part = parseHttpRequestHead(std::string_view(request).substr(0, cut));
        EXPECT_EQ(part.state, cut < parsed.head.headLength ? State::incomplete : State::complete) << cut;
    }

    struct Case {
        std::string bytes;
        const char* error;
    };
    // Each row has one defect and expects its own message. The length with twenty nines does not
    // fit in 64 bits and must be refused instead of wrapping round. A length of 9000000 is well
    // formed but above the limit of 8388608. The last row never reaches a blank line: its 17 +
    // 16384 bytes must be refused for their size, or a sender could keep the parser waiting
    // without end.
    const Case refused[] = {
        {"GET /a HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "conflicting Content-Length fields"},
        {"GET /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "malformed Content-Length"},
        {"GET /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "malformed Content-Length"},
        {"GET /a HTTP/1.1\r\nContent-Length: 9000000\r\n\r\n", "request body larger than 8388608 bytes"},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "chunked request bodies are not supported"},
        {"GET /a HTTP/1.1\r\n folded: x\r\n\r\n", "malformed header field name"},
        {"GET /a HTTP/1.1\r\nX: a\nY: b\r\n\r\n", "stray line break in a header field"},
        {"GET http://h.example/ HTTP/1.1\r\n\r\n", "malformed request target"},
        {"get /a HTTP/1.1\r\n\r\n", "malformed method"},
        {"GET /a HTTP/2\r\n\r\n", "unsupported HTTP version"},
        {"GET /a HTTP/1.1\r\nX: \x01\r\n\r\n", "control character in a header field"},
        {"GET /a HTTP/1.1\r\n" + std::string(kMaxRequestHeadBytes, 'x'), "request head larger than 16384 bytes"},
    };
    for (const Case& c : refused) {
        // Cut to 60 bytes because the last row would otherwise put more than 16000 characters into
        // the trace.
        SCOPED_TRACE(c.bytes.substr(0, 60));
        const HttpRequestHeadParse result = parseHttpRequestHead(c.bytes);
        EXPECT_EQ(result.state, State::invalid);
        EXPECT_EQ(result.error, c.error);
    }
    // The loop includes its upper bound, so it writes 101 fields, X0 to X100, one above the limit.
    // They are short enough to stay far below the byte limit, so the count alone is what fails.
    std::string many = "GET /a HTTP/1.1\r\n";
    for (std::size_t i = 0; i <= kMaxRequestHeaderFields; ++i)
        many += "X" + std::to_string(i) + ": y\r\n";
    // The added line break forms the blank line that ends the head, so the refusal is about a
    // complete head and not an unfinished one.
    EXPECT_EQ(parseHttpRequestHead(many + "\r\n").error, "more than 100 header fields");
}

} // namespace
} // namespace vel

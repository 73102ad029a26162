// Replies and requests that come off the network: a loopback receiver's request heads, the backend's
// notice list and replies, the sign-in's token reply and id token, the app-version manifest, the release server's latest release and the web-font
// service's style sheets.

#include "fuzz_checks.h"

#include "backend/auth_replies.h"
#include "backend/backend_api_client.h"
#include "backend/endpoints.h"
#include "backend/http_call.h"
#include "backend/http_request_head.h"
#include "backend/notice_service.h"
#include "core/utf8.h"
#include "json/parse.h"
#include "rendering/export/font_address.h"
#include "json/write.h"
#include "update/download_install_service.h"
#include "update/update_check_service.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace vel::fuzz {

namespace {

// Each check here hands raw fuzz bytes to one or more parsers of network data and tests properties
// that must hold whatever the bytes are. A refusal is mostly an accepted outcome; what does parse
// is compared with a second source, such as a reparse of the rewritten result or a direct reading
// of the JSON. The replies with a status take it from the first two input bytes, and some take a
// content type from the first line. The checks share no state, and the seed functions give each
// one inputs that reach its main branches.
bool sameParse(const HttpRequestHeadParse& a, const HttpRequestHeadParse& b)
{
    if (a.state != b.state || a.error != b.error)
        return false;
    // The head is compared for complete parses only; for the other states an equal state and error
    // are enough.
    if (a.state != HttpRequestHeadParse::State::complete)
        return true;
    const HttpRequestHead& x = a.head;
    const HttpRequestHead& y = b.head;
    return x.method == y.method && x.target == y.target && x.path == y.path && x.query == y.query &&
           x.version == y.version && x.headers == y.headers && x.headLength == y.headLength &&
           x.contentLength == y.contentLength;
}

// A content type on the first line (at most 80 bytes), the body after it.
std::pair<QByteArray, QByteArray> contentTypeAndBody(std::string_view input)
{
    // The newline has to be among the first 80 bytes, at index 0 to 79. Without one there, the
    // whole input is the body and the content type is empty, so a long first line loses nothing.
    const std::size_t line = input.substr(0, 80).find('\n');
    if (line == std::string_view::npos)
        return {QByteArray(), QByteArray(input.data(), static_cast<qsizetype>(input.size()))};
    return {QByteArray(input.data(), static_cast<qsizetype>(line)),
            QByteArray(input.data() + line + 1, static_cast<qsizetype>(input.size() - line - 1))};
}

// A path segment made of a name that came from the network stays one segment.
void requireOneSegment(const QString& encoded)
{
    require(!encoded.contains(QLatin1Char('/')) && !encoded.contains(QLatin1Char('?')) &&
                !encoded.contains(QLatin1Char('#')) && !encoded.contains(QLatin1Char('\\')),
            "an encoded name holds a path or query separator");
}

} // namespace

// Parses the whole input once and holds that answer against three others: a parse of the head
// rebuilt from its parts, parses of shorter cuts, and a parse with padding behind the input.
void checkHttpRequestHead(std::string_view input)
{
    const HttpRequestHeadParse whole = parseHttpRequestHead(input);
    using State = HttpRequestHeadParse::State;
    if (whole.state == State::complete) {
        const HttpRequestHead& head = whole.head;
        require(head.headLength <= kMaxRequestHeadBytes && head.headLength <= input.size(), "head past its cap");
        require(input.substr(0, head.headLength).ends_with("\r\n\r\n"), "head does not end with a blank line");
        require(head.headers.size() <= kMaxRequestHeaderFields, "more header fields than the cap");
        require(head.contentLength >= 0 && head.contentLength <= kMaxRequestBodyBytes, "body length past its cap");
        // The target is searched for the '?' because an empty query does not show whether there
        // was one: "/x?" has to come back as "/x" plus "?" plus nothing.
        require(head.path + (head.target.find('?') != std::string::npos ? "?" + head.query : "") == head.target,
                "path and query do not make the target");
        // Written out again from its parts, the head reads the same.
        std::string again = head.method + " " + head.target + " " + head.version + "\r\n";
        for (const auto& [name, value] : head.headers)
            again += name + ": " + value + "\r\n";
        again += "\r\n";
        HttpRequestHeadParse reread = parseHttpRequestHead(again);
        // The rewritten head always puts one space after the colon, so its length may differ from
        // the input's. Copying the length over leaves the other fields to be compared.
        reread.head.headLength = head.headLength;
        require(sameParse(reread, whole), "a head written from its parts reads differently");
    }
    // Any cut: nothing yet, or already the whole answer; and once decided, it stays decided.
    std::set<std::size_t> cuts;
    // Every cut up to 64 bytes is tried, then 33 spread evenly over the input, which for 320 bytes
    // are 10 apart and include the full length. The set removes duplicates and keeps the cuts in
    // rising order.
    for (std::size_t k = 0; k <= std::min<std::size_t>(input.size(), 64); ++k)
        cuts.insert(k);
    for (std::size_t i = 0; i <= 32; ++i)
        cuts.insert(input.size() * i / 32);
    // The cuts around the end of the head are where the answer has to change. The subtraction
    // cannot wrap, since the head was shown above to end with four bytes of line ends.
    if (whole.state == State::complete)
        for (std::size_t k : {whole.head.headLength - 1, whole.head.headLength, whole.head.headLength + 1})
            if (k <= input.size())
                cuts.insert(k);
    // This test relies on the rising order of the cuts: once a shorter cut has an answer, no
    // longer one may be incomplete.
    bool decided = false;
    for (std::size_t k : cuts) {
        const HttpRequestHeadParse part = parseHttpRequestHead(input.substr(0, k));
        if (part.state == State::incomplete) {
            require(!decided, "a longer cut is undecided again");
            continue;
        }
        // An invalid cut counts as decided too, so it must carry the same error as the whole
        // input.
        decided = true;
        require(sameParse(part, whole), "a cut parses differently from the whole request");
        if (whole.state == State::complete)
            require(k >= whole.head.headLength, "decided before the head ended");
    }
    // More bytes behind a decided head change nothing; an undecided one is refused once it passes the cap.
    std::string longer(input);
    // The padding alone is as long as the cap and holds no line end, so it cannot complete an
    // unfinished head; the parser has to answer invalid.
    longer.append(kMaxRequestHeadBytes, 'x');
    const HttpRequestHeadParse extended = parseHttpRequestHead(longer);
    if (whole.state != State::incomplete)
        require(sameParse(extended, whole), "bytes behind the head change its parse");
    else
        require(extended.state == State::invalid, "an endless head is not refused");
}

// Checks the decoded text and then the entries. The fuzzed body may be refused, but the list
// rewritten from accepted entries may not.
void checkNoticeList(std::string_view input)
{
    const auto [contentType, body] = contentTypeAndBody(input);
    const QString text = decodeReplyText(contentType, body);
    // size() counts UTF-16 units, and a character of four UTF-8 bytes takes two of them, so
    // decoding should never yield more units than there were bytes.
    require(text.size() <= body.size(), "decoded text longer than its bytes");
    std::vector<NoticeListEntry> entries;
    try {
        entries = parseNoticeList(contentType, body);
    } catch (const std::exception&) {
        return; // a clean refusal
    }
    // The entries written as the backend would and read again are the same entries.
    std::vector<json::Value> list;
    for (const NoticeListEntry& entry : entries) {
        list.push_back(json::Value::objectWithUniqueKeys({{"hash", entry.hash}, {"filename", entry.filename}}));
        requireOneSegment(encodePathSegment(QString::fromStdString(entry.filename)));
    }
    const std::string written =
        json::write(json::Value::objectWithUniqueKeys({{"notices", json::Value::array(std::move(list))}}));
    try {
        require(parseNoticeList("application/json", QByteArray::fromStdString(written)) == entries,
                "a written notice list reads back differently");
    } catch (const std::exception& error) {
        throw CheckFailure(std::string("a written notice list is refused: ") + error.what());
    }
}

// Reads one body both as a version manifest and as a release description. The call to
// assetFromManifest stands outside any try block, so it has to answer a malformed body with an
// empty optional and not with an exception.
void checkUpdateManifest(std::string_view input)
{
    const QByteArray body(input.data(), static_cast<qsizetype>(input.size()));
    // The parsed version is dereferenced directly, so a text added here must be one that tryParse
    // accepts.
    for (const char* currentText : {"2608-3a", "v2608-4", "9999-0"}) {
        const AppVersion current = *AppVersion::tryParse(QString::fromLatin1(currentText));
        UpdateCheckResult result;
        try {
            result = updateResultFromManifest(current, 200, body);
        } catch (const std::exception&) {
            continue;
        }
        // Unknown and a missing latest version must go together. The two comparisons below depend
        // on this when they dereference latest.
        require((result.status == UpdateStatus::unknown) == !result.latest, "a latest version only with a known status");
        if (result.status == UpdateStatus::updateAvailable)
            require(current.compareTo(*result.latest) < 0, "an update offered that is not newer");
        if (result.status == UpdateStatus::upToDate)
            require(current.compareTo(*result.latest) >= 0, "up to date while the latest is newer");
    }
    const QString origin = QStringLiteral("https://releases.example");
    if (const std::optional<DownloadInstallAsset> asset = assetFromManifest(body, origin)) {
        const QString prefix = origin + QLatin1String(DownloadInstallService::kLatestDownloadPath) + QLatin1Char('/');
        require(asset->browserDownloadUrl.startsWith(prefix), "the build's address leaves the release server's path");
        // What follows the fixed path must be a single segment, so a version such as
        // "2608-4a/../x?y" cannot add a folder or a query to the address.
        requireOneSegment(asset->browserDownloadUrl.mid(prefix.size()));
        require(asset->name.startsWith(QLatin1String("Velloria-windows-")), "the build's name is not the manifest's");
    }
    for (DownloadPlatform platform : {DownloadPlatform::windows, DownloadPlatform::linuxDesktop, DownloadPlatform::other}) {
        try {
            const std::optional<DownloadInstallAsset> asset = assetFromLatestRelease(body, platform);
            if (!asset)
                continue;
            const std::vector<QString> extensions = downloadExtensions(platform);
            // Both sides are lowered first, so a name ending in ".ZIP" would match an extension
            // written ".zip".
            require(std::any_of(extensions.begin(), extensions.end(),
                                [&](const QString& e) { return asset->name.toLower().endsWith(e.toLower()); }),
                    "a release asset offered for the wrong platform");
        } catch (const std::exception&) {
        }
    }
    try {
        if (const std::optional<QString> notes = notesFromLatestRelease(body))
            require(!notes->isEmpty() && *notes == notes->trimmed(), "release notes blank or untrimmed");
    } catch (const std::exception&) {
    }
}

void checkBackendReply(std::string_view input)
{
    if (input.size() < 2)
        return;
    HttpReply reply;
    // The two bytes form a big-endian number that is folded into 100 to 599: 0x00 0x64 is 100 and
    // gives 200, while 0x01 0x2D is 301 and gives 401.
    reply.status = 100 + (static_cast<std::uint8_t>(input[0]) << 8 | static_cast<std::uint8_t>(input[1])) % 500;
    std::tie(reply.contentType, reply.body) = contentTypeAndBody(input.substr(2));
    const std::string statusText = std::to_string(reply.status);
    std::optional<json::Value> decoded;
    try {
        decoded = decodeBackendReply(reply);
        require(reply.status >= 200 && reply.status <= 299, "a failed status decoded");
        require(decoded.has_value() == !reply.body.isEmpty(), "an empty body decoded as JSON, or a body as none");
    } catch (const BackendException& error) {
        require(error.statusCode() == reply.status, "the exception's status is not the reply's");
        require(reply.status < 200 || reply.status > 299, "a successful status refused");
        const std::string form = std::string(error.what());
        if (reply.status == 401) {
            // The error is caught by its base class, so the cast is what shows which type was
            // really thrown.
            require(dynamic_cast<const BackendUnauthorizedException*>(&error) != nullptr, "401 is not the unauthorised error");
            require(form == "BackendException(401): unauthorized \xE2\x80\x94 sign in again", "401's text");
        } else {
            require(form.starts_with("BackendException(" + statusText + "): request failed (" + statusText + "): "),
                    "the failure's text form");
        }
        return;
    } catch (const std::exception&) {
        require(reply.status >= 200 && reply.status <= 299, "a failed status refused without a BackendException");
        return;
    }
    try {
        const std::string token = parseLiveStartReply(decoded);
        require(decoded && (*decoded)["token"].isString() && (*decoded)["token"].asString() == token, "the token read");
    } catch (const BackendException&) {
        // The reply had a 2xx status to get this far, so a BackendException would report a request
        // failure that did not happen.
        throw CheckFailure("a parser failure reported as a backend error");
    } catch (const std::exception&) {
    }
}

void checkFontCssReply(std::string_view input)
{
    const QString css = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    const QString address = firstFontUrl(css);
    require(address == address.trimmed() && !address.contains(QLatin1Char('"')), "the address is trimmed and unquoted");
    // This is an implication: without "url(" the address must be empty, and with it nothing is
    // claimed. The search is case-sensitive.
    require(!css.contains(QLatin1String("url(")) ? address.isEmpty() : true, "no url() gives no address");
    const QUrl url(address);
    // A refused address is a normal outcome and ends the check. The lines below test an accepted
    // one again from its own scheme and host.
    if (!isSecureOrLoopbackUrl(url))
        return;
    const QString scheme = url.scheme().toLower();
    require(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())),
            "only https, or http to a loopback host, is fetched");
    require(!url.host().isEmpty(), "a fetched address names a host");
}

// The second request's Content-Length of 2 matches its body "{}", and the last one has no header
// fields at all.
std::vector<std::string> httpRequestHeadSeeds()
{
    return {"GET /api/v1/notices/hashes HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nAccept: */*\r\n\r\n",
            "POST /api/v1/live/start HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer AT1\r\nContent-Length: 2\r\n\r\n{}",
            "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: localhost:8952\r\n\r\n",
            "GET /api/v1/live/t/editor?access_token=x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
            "HEAD /x HTTP/1.0\r\n\r\n"};
}

// The name "b/c?.md" holds two of the separators that requireOneSegment looks for, and the last
// seed has a number where the hash should be text.
std::vector<std::string> noticeListSeeds()
{
    return {"application/json\n{\"notices\":[{\"hash\":\"h1\",\"filename\":\"a.md\"},{\"hash\":\"h2\",\"filename\":\"b/c?.md\"}]}",
            "text/plain\n{\"notices\":[]}",
            "application/json; charset=utf-16le\n{\0\"\0n\0o\0t\0i\0c\0e\0s\0\"\0:\0[\0]\0}\0",
            "application/json\n{\"notices\":[{\"hash\":5,\"filename\":\"a.md\"}]}"};
}

// Manifests and a release description stand side by side because checkUpdateManifest gives every
// body to the readers of both.
std::vector<std::string> updateManifestSeeds()
{
    return {R"({"latest":"v2608-4","minimum_supported":"2608-1"})", R"({"latest":"2608-4a/../x?y"})",
            R"({"tag_name":"v2608-4","body":"## Notes\n\n- one","assets":[{"name":"x.exe","browser_download_url":"https://r/x.exe","size":10},{"name":"y.ZIP","browser_download_url":"https://r/y.ZIP","size":"big"}]})",
            "<html>not json</html>"};
}

void checkAuthReplies(std::string_view input)
{
    // The whole input is an id token; after two status bytes it is also a token reply's body.
    const std::optional<std::string> email = emailFromIdToken(input);
    if (email) {
        // A token in the compact form has three parts joined by two dots.
        require(std::count(input.begin(), input.end(), '.') == 2, "an e-mail from a token not of three parts");
        // The payload is base64url text, so even a plain ASCII token can decode to bytes that are
        // not UTF-8.
        require(isValidUtf8(*email), "an e-mail that is not UTF-8");
    }
    if (input.size() < 2)
        return;
    const int status = 100 + (static_cast<std::uint8_t>(input[0]) << 8 | static_cast<std::uint8_t>(input[1])) % 500;
    const QByteArray body(input.data() + 2, static_cast<qsizetype>(input.size() - 2));
    try {
        // Only AuthException is caught below, so any other exception type leaves this function; a
        // body that is not JSON has to be reported as an AuthException.
        const TokenReply reply = parseTokenReply(status, body);
        require(status == 200, "tokens from a failed status");
        // The body is parsed a second time here so that the tokens are compared with the JSON
        // itself.
        const json::Value root = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        require(root["access_token"].isString() && root["access_token"].asString() == reply.accessToken &&
                    !reply.accessToken.empty(),
                "the access token read");
        // An id_token that is not a string must read as absent without costing the reply its
        // access token.
        require(reply.idToken.has_value() == root["id_token"].isString(), "the id token read");
    } catch (const AuthException& error) {
        require(std::string_view(error.what()).starts_with("AuthException: "), "the failure's text form");
        // A reply with status 200 can still fail because of its body, and then only the prefix of
        // the text is fixed.
        if (status != 200)
            require(error.message().starts_with("token exchange failed (" + std::to_string(status) + "): "),
                    "a failed status's message");
    }
}

// The explicit length of 2 keeps the leading zero byte, at which a string made from the bare
// literal would end. The statuses come out as 200, 300, 401, 204 and 299, so both edges of the 2xx
// range are covered.
std::vector<std::string> backendReplySeeds()
{
    // Two status bytes (status = 100 + value % 500), the content type's line, the body.
    return {std::string("\x00\x64", 2) + "application/json\n{\"token\":\"LT\"}",
            std::string("\x00\xC8", 2) + "text/plain\nx", std::string("\x01\x2D", 2) + "\n",
            std::string("\x00\x68", 2) + "\n", std::string("\x00\xC7", 2) + "application/json\n{\"token\":\"LT\"}"};
}

// The seeds that start with "h." are meant as id tokens, but they also pass through the status
// formula: 0x68 0x2E is 26670, which leaves 170 and gives status 270, so no tokens may come from
// them.
std::vector<std::string> authRepliesSeeds()
{
    // Two status bytes (status = 100 + value % 500), then the token reply's body; the whole is also read as an
    // id token.
    return {std::string("\x00\x64", 2) + "{\"access_token\":\"AT1\",\"id_token\":\"h.eyJlbWFpbCI6InVAZXhhbXBsZS5jb20ifQ.s\"}",
            std::string("\x00\x64", 2) + "{}", std::string("\x01\x2C", 2) + "bad",
            "h.eyJlbWFpbCI6InhAeS56In0.s", "h.eyJlbWFpbCI6Iv8ifQ.s", "h.eyJlbWFpbCI6NX0.s"};
}

// The addresses differ in scheme, host, quotes and padding, and the last seed has no "url(" at
// all, which must give an empty address.
std::vector<std::string> fontCssReplySeeds()
{
    return {"@font-face {\n  font-family: 'Inter';\n  src: url(https://fonts.gstatic.com/s/inter/v13/a.ttf) format('truetype');\n}\n",
            "src: url(\"file:///etc/passwd\")", "url( http://127.0.0.1:8080/f.ttf )", "url(http://evil.example/x)", "no address"};
}

} // namespace vel::fuzz

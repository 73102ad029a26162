#include "core/gzip.h"

#include "core/utf8.h"
#include "json/parse.h"
#include "json/slices.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

namespace vel {

bool hasGzipMagic(std::string_view bytes) noexcept
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

Compressor newCompressor(int level)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        throw GzipError("gzip: cannot initialise the compressor");
    return compressor;
}

// Members in order, one allocation: a gzip file of several members is their concatenation.
std::string joinMembers(const std::vector<std::string>& members)
{
    std::size_t size = 0;
    for (const std::string& member : members)
        size += member.size();
    std::string out;
    out.reserve(size);
    for (const std::string& member : members)
        out += member;
    return out;
}

std::string compressMember(libdeflate_compressor* compressor, std::string_view data)
{
    const std::size_t bound = libdeflate_gzip_compress_bound(compressor, data.size());
    // Left uninitialised: only the pages the compressor writes are ever touched.
    const std::unique_ptr<char[]> buffer(new char[bound]);
    const std::size_t written = libdeflate_gzip_compress(compressor, data.data(), data.size(), buffer.get(), bound);
    if (written == 0)
        throw GzipError("gzip: compression failed");
    return std::string(buffer.get(), written);
}

// Each member starts without the window of the text before it, which costs a little size; one level
// more makes that up (measured on map files: the members come out smaller than one member at the level
// asked). Levels past 8 are left alone: the next ones are the slow exhaustive ones.
int memberLevel(int level) { return level >= 1 && level <= 8 ? level + 1 : level; }

// Text held in consecutive pieces: a range within one piece is read in place, one across pieces is
// copied out.
class PieceText {
public:
    explicit PieceText(std::vector<std::string_view> pieces) : pieces_(std::move(pieces))
    {
        for (std::string_view piece : pieces_) {
            starts_.push_back(size_);
            size_ += piece.size();
        }
    }

    std::size_t size() const { return size_; }

    std::string_view range(std::size_t at, std::size_t n, std::string& scratch) const
    {
        n = std::min(n, size_ - at);
        if (n == 0)
            return {};
        const auto first = std::upper_bound(starts_.begin(), starts_.end(), at) - 1;
        std::size_t k = static_cast<std::size_t>(first - starts_.begin());
        std::size_t offset = at - starts_[k];
        if (offset + n <= pieces_[k].size())
            return pieces_[k].substr(offset, n);
        scratch.clear();
        while (scratch.size() < n) {
            scratch.append(pieces_[k].substr(offset, n - scratch.size()));
            ++k;
            offset = 0;
        }
        return scratch;
    }

private:
    std::vector<std::string_view> pieces_;
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
};

std::string compressInMembers(const PieceText& text, int level)
{
    const std::size_t count = (text.size() + kGzipMemberBytes - 1) / kGzipMemberBytes;
    std::vector<std::string> members(count);
    const int perMember = memberLevel(level);
    // Members are independent, so how many threads compress them changes only the time, never the bytes.
    const std::size_t threads = std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), 8});
    json::detail::runInSlices(count, threads, [&](std::size_t, std::size_t first, std::size_t last) {
        Compressor compressor = newCompressor(perMember);
        std::string scratch;
        for (std::size_t i = first; i < last; ++i)
            members[i] = compressMember(compressor.get(), text.range(i * kGzipMemberBytes, kGzipMemberBytes, scratch));
    });
    return joinMembers(members);
}

} // namespace

std::string gzipCompress(std::string_view data, int level)
{
    // zlib's "default" level.
    if (level == -1)
        level = 6;
    // At the same level libdeflate's output is no larger than zlib's, and it takes about half the time.
    if (data.size() > kGzipSingleMemberMax)
        return compressInMembers(PieceText({data}), level);
    return compressMember(newCompressor(level).get(), data);
}

std::string gzipCompressPieces(const std::vector<std::string>& pieces, int level)
{
    if (level == -1)
        level = 6;
    const PieceText text(std::vector<std::string_view>(pieces.begin(), pieces.end()));
    if (text.size() > kGzipSingleMemberMax)
        return compressInMembers(text, level);
    std::string joined;
    return compressMember(newCompressor(level).get(), text.range(0, text.size(), joined));
}

// Members are compressed on workers as soon as their text is in, while the rest is still being fed; the
// text a member no longer needs is let go. Until the text is known to take several members nothing is
// started, so a short stream costs what gzipCompress() of it does.
struct GzipCompressor::State {
    struct Piece {
        std::size_t at;
        std::string text;
    };

    int level;
    bool finished = false;
    // Not yet published: small additions are gathered here first.
    std::string pending;

    std::mutex mutex;
    std::condition_variable more;
    // The published text, in order; pieces are never changed once published, only dropped.
    std::deque<Piece> pieces;
    std::size_t size = 0;
    bool closed = false;
    bool abandoned = false;
    // Where the members change size, and their size after it.
    std::size_t cutAt = SIZE_MAX;
    std::size_t laterMemberBytes = kGzipMemberBytes;
    std::vector<std::string> members;
    std::vector<std::size_t> memberEnds;
    std::vector<bool> compressed;
    std::size_t compressedBelow = 0;
    std::atomic<std::size_t> nextMember{0};
    std::unique_ptr<json::detail::PartsInFlight> workers;

    void publish(std::string text)
    {
        if (text.empty())
            return;
        {
            std::lock_guard lock(mutex);
            const std::size_t at = size;
            size += text.size();
            pieces.push_back({at, std::move(text)});
        }
        more.notify_all();
        if (!workers && size > kGzipSingleMemberMax) {
            // Enough to keep up with the text as it is written; the finishing thread joins in too.
            static const std::size_t threads = std::min<std::size_t>(4, std::max(2u, std::thread::hardware_concurrency()) - 1);
            workers = std::make_unique<json::detail::PartsInFlight>(threads, [this](std::size_t) { compressMembers(); });
        }
    }

    // No more text comes; an abandoned stream's members are not wanted either.
    void close(bool abandon)
    {
        {
            std::lock_guard lock(mutex);
            closed = true;
            abandoned = abandoned || abandon;
        }
        more.notify_all();
    }

    // Member m as far as the text is known: it is whole once the text reaches its end.
    std::pair<std::size_t, std::size_t> boundsLocked(std::size_t m) const
    {
        const std::size_t before = cutAt == SIZE_MAX ? SIZE_MAX : (cutAt + kGzipMemberBytes - 1) / kGzipMemberBytes;
        if (m < before)
            return {m * kGzipMemberBytes, std::min((m + 1) * kGzipMemberBytes, cutAt)};
        const std::size_t from = cutAt + (m - before) * laterMemberBytes;
        return {from, from + laterMemberBytes};
    }

    // Claims members in turn and compresses each once its text is in, until no member is left.
    void compressMembers()
    {
        std::optional<Compressor> compressor;
        std::string scratch;
        for (;;) {
            const std::size_t m = nextMember.fetch_add(1);
            std::string_view text;
            std::size_t end = 0;
            {
                std::unique_lock lock(mutex);
                more.wait(lock, [&] { return closed || size >= boundsLocked(m).second; });
                const auto [from, to] = boundsLocked(m);
                if (abandoned || from >= size)
                    return;
                end = std::min(to, size);
                text = rangeLocked(from, end - from, scratch);
            }
            if (!compressor)
                compressor = newCompressor(memberLevel(level));
            std::string member = compressMember(compressor->get(), text);
            std::lock_guard lock(mutex);
            if (members.size() <= m) {
                members.resize(m + 1);
                memberEnds.resize(m + 1);
                compressed.resize(m + 1, false);
            }
            members[m] = std::move(member);
            memberEnds[m] = end;
            compressed[m] = true;
            while (compressedBelow < compressed.size() && compressed[compressedBelow])
                ++compressedBelow;
            while (compressedBelow > 0 && !pieces.empty()
                   && pieces.front().at + pieces.front().text.size() <= memberEnds[compressedBelow - 1])
                pieces.pop_front();
        }
    }

    // [at, at + n) of the published text: in place within one piece, else copied into scratch. The pieces it
    // lies in stay until its member is compressed.
    std::string_view rangeLocked(std::size_t at, std::size_t n, std::string& scratch) const
    {
        auto piece = pieces.begin();
        while (piece != pieces.end() && piece->at + piece->text.size() <= at)
            ++piece;
        if (n == 0 || piece == pieces.end())
            return {};
        std::size_t offset = at - piece->at;
        if (offset + n <= piece->text.size())
            return std::string_view(piece->text).substr(offset, n);
        scratch.clear();
        for (; scratch.size() < n && piece != pieces.end(); ++piece, offset = 0)
            scratch.append(std::string_view(piece->text).substr(offset, n - scratch.size()));
        return scratch;
    }

    void feed(std::string_view data, std::string* owned)
    {
        if (finished)
            throw GzipError("gzip: the stream is already finished");
        // Publishing costs a lock and a wake-up: pieces this small are gathered first.
        constexpr std::size_t kPublishMin = std::size_t{64} << 10;
        if (pending.size() + data.size() < kPublishMin) {
            pending.append(data);
            return;
        }
        publish(std::move(pending));
        pending = std::string();
        if (owned)
            publish(std::move(*owned));
        else
            publish(std::string(data));
    }

    void cut(std::size_t memberBytes)
    {
        if (finished)
            throw GzipError("gzip: the stream is already finished");
        publish(std::move(pending));
        pending = std::string();
        {
            std::lock_guard lock(mutex);
            if (cutAt != SIZE_MAX)
                throw GzipError("gzip: the member size changes once only");
            cutAt = size;
            laterMemberBytes = std::max<std::size_t>(memberBytes, 1);
        }
        more.notify_all();
    }

    std::string finishStream()
    {
        if (finished)
            throw GzipError("gzip: the stream is already finished");
        finished = true;
        publish(std::move(pending));
        close(false);
        if (!workers) {
            std::string scratch;
            std::lock_guard lock(mutex);
            return compressMember(newCompressor(level).get(), rangeLocked(0, size, scratch));
        }
        compressMembers();
        workers->finish();
        return joinMembers(members);
    }
};

GzipCompressor::GzipCompressor(int level) : state_(std::make_unique<State>())
{
    // zlib's "default" level.
    state_->level = level == -1 ? 6 : level;
    // A bad level is refused now rather than at the end.
    if (level != -1 && (level < 0 || level > 12))
        throw GzipError("gzip: cannot initialise the compressor");
}

GzipCompressor::~GzipCompressor()
{
    // Workers may still be waiting for text that will not come.
    state_->close(true);
}

void GzipCompressor::add(std::string_view data) { state_->feed(data, nullptr); }

void GzipCompressor::take(std::string&& data) { state_->feed(data, &data); }

void GzipCompressor::startMembersOf(std::size_t bytes) { state_->cut(bytes); }

std::string GzipCompressor::finish() { return state_->finishStream(); }

namespace {

// The size the stream claims for its (last) member, capped by what deflate can expand the input to and
// by the limit.
std::size_t claimedInflatedSize(std::string_view gz, std::size_t maxOutput)
{
    if (gz.size() < 18)
        return 0;
    const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
    const std::size_t claimed = std::size_t{tail[0]} | std::size_t{tail[1]} << 8 | std::size_t{tail[2]} << 16
        | std::size_t{tail[3]} << 24;
    constexpr std::size_t kDeflateMaxRatio = 1032;
    const std::size_t bound = gz.size() > maxOutput / kDeflateMaxRatio ? maxOutput : gz.size() * kDeflateMaxRatio;
    return std::min(claimed, bound);
}

constexpr unsigned char kFlagHeaderCrc = 0x02;

// A little room past the end stays with an inflated text: a parser that reads ahead of the text's end (as
// simdjson does) then takes it as it is instead of copying it.
constexpr std::size_t kReadAheadRoom = 64;

std::uint32_t littleEndian32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Where members may start: headers of the shape our writer gives every member (deflate, no flags, any
// time, a known XFL). A match inside compressed data is possible, only very unlikely; it is trusted no
// further than inflateSideBySide() proves it.
std::vector<std::size_t> likelyMemberStarts(std::string_view gz)
{
    constexpr std::size_t kHeader = 10;
    std::vector<std::size_t> starts;
    const char* const begin = gz.data();
    const char* const last = begin + (gz.size() >= kHeader ? gz.size() - kHeader + 1 : 0);
    for (const char* p = begin; p < last;) {
        p = static_cast<const char*>(std::memchr(p, 0x1f, static_cast<std::size_t>(last - p)));
        if (!p)
            break;
        const auto* h = reinterpret_cast<const unsigned char*>(p);
        if (h[1] == 0x8b && h[2] == 8 && h[3] == 0 && (h[8] == 0 || h[8] == 2 || h[8] == 4))
            starts.push_back(static_cast<std::size_t>(p - begin));
        ++p;
    }
    return starts;
}

// Where a text checked for UTF-8 in windows may be cut at the start of a member: past the continuation
// bytes it starts with (a character's tail begun in the member before), at most three.
std::size_t characterStartFrom(const char* text, std::size_t at, std::size_t end)
{
    for (std::size_t k = 0; k < 3 && at < end && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++k)
        ++at;
    return at;
}

// And at the end of a member: before a character the next member ends. Where the text is valid both
// are character boundaries, so it is valid exactly when every window between them is.
std::size_t characterEndBefore(const char* text, std::size_t begin, std::size_t end)
{
    for (std::size_t q = end; q > begin && end - q < 3;) {
        --q;
        const auto c = static_cast<unsigned char>(text[q]);
        if ((c & 0xC0) == 0x80)
            continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return q + length > end ? q : end;
    }
    return end;
}

// Members are independent, but where one ends is known only once it has been inflated. The likely starts
// give each member's extent and, from its trailer, its inflated size, so every member is inflated at once
// into its own place on a few threads. Gives false unless every member then ends exactly where the next
// one starts with exactly the size it claimed, checksums matching, and the whole fits under the ceiling;
// the member-by-member inflate then decides. place(size) gives room for the text, size bytes and
// kReadAheadRoom more, and needs not clear it: each member writes all of its own place.
// `validUtf8`: when given, each member's text is checked right after it is inflated, while it is in cache,
// and the few bytes around where members meet once all are.
// `scan(bounds)`, when given, gives a scan of the text for long JSON lists, whose stretches are the members:
// each is scanned right after it is checked.
template <class Place, class Scan = std::nullptr_t>
bool inflateSideBySide(std::string_view gz, std::size_t ceiling, const Place& place, bool* validUtf8 = nullptr,
                       const Scan& scan = nullptr)
{
    constexpr std::size_t kMemberMin = 18;
    std::vector<std::size_t> starts = likelyMemberStarts(gz);
    if (starts.size() < 2 || starts.front() != 0)
        return false;
    starts.push_back(gz.size());
    const std::size_t count = starts.size() - 1;
    std::vector<std::size_t> at(count + 1, 0);
    // A member this short could hold less than a character's cuts need: the text is then checked whole.
    constexpr std::size_t kWindowedFrom = 8;
    bool windowed = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (starts[i + 1] - starts[i] < kMemberMin)
            return false;
        at[i + 1] = at[i] + littleEndian32(gz.data() + starts[i + 1] - 4);
        if (at[i + 1] > ceiling)
            return false;
        windowed = windowed && at[i + 1] - at[i] >= kWindowedFrom;
    }
    char* const out = place(at[count]);
    json::ListScan* lists = nullptr;
    if constexpr (!std::is_same_v<Scan, std::nullptr_t>)
        lists = scan(at);
    std::atomic<bool> good{true};
    std::atomic<bool> utf8{true};
    std::vector<std::size_t> windowFirst(count, 0);
    std::vector<std::size_t> windowEnd(count, 0);
    json::detail::runPartsOnAnyThread(count, [&](std::size_t i) {
        // Every member is scanned or dropped: a later member's scan waits for it.
        struct Scanned {
            json::ListScan* lists;
            std::size_t i;
            bool done = false;
            ~Scanned()
            {
                if (lists && !done)
                    lists->drop(i);
            }
        } scanned{lists, i};
        static thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
            libdeflate_alloc_decompressor());
        if (!decompressor || !good) {
            good = false;
            return;
        }
        const std::size_t length = starts[i + 1] - starts[i];
        const std::size_t size = at[i + 1] - at[i];
        std::size_t in = 0;
        std::size_t produced = 0;
        const libdeflate_result result = libdeflate_gzip_decompress_ex(
            decompressor.get(), gz.data() + starts[i], length, out + at[i], size, &in, &produced);
        if (result != LIBDEFLATE_SUCCESS || in != length || produced != size) {
            good = false;
            return;
        }
        if (validUtf8 && windowed) {
            windowFirst[i] = i == 0 ? 0 : characterStartFrom(out, at[i], at[i + 1]);
            windowEnd[i] = i + 1 == count ? at[i + 1] : characterEndBefore(out, windowFirst[i], at[i + 1]);
            if (utf8 && !isValidUtf8(std::string_view(out + windowFirst[i], windowEnd[i] - windowFirst[i])))
                utf8 = false;
        }
        if (lists) {
            lists->scan(std::string_view(out, at[count]), i);
            scanned.done = true;
        }
    });
    if (!good)
        return false;
    if (validUtf8) {
        const std::string_view text(out, at[count]);
        if (!windowed) {
            *validUtf8 = isValidUtf8(text);
        } else {
            for (std::size_t i = 0; utf8 && i + 1 < count; ++i)
                utf8 = isValidUtf8(text.substr(windowEnd[i], windowFirst[i + 1] - windowEnd[i]));
            *validUtf8 = utf8;
        }
    }
    return true;
}

// A claimed size is trusted for an allocation only up to this ratio to the input, which real maps stay
// well within, so a small file cannot make us reserve much.
constexpr std::size_t kTrustedRatio = 32;

// The most a whole-buffer inflate may allocate; nothing when the size the stream claims is not believed.
std::optional<std::size_t> wholeInflateCeiling(std::string_view gz, std::size_t maxOutput)
{
    const std::size_t claimed = claimedInflatedSize(gz, maxOutput);
    if (claimed == 0 || claimed / kTrustedRatio > gz.size())
        return std::nullopt;
    return gz.size() > maxOutput / kTrustedRatio ? maxOutput : gz.size() * kTrustedRatio;
}

// Smaller streams are one member as we write them.
bool mayHoldSeveralMembers(std::string_view gz) { return gz.size() > kGzipMemberBytes / kTrustedRatio; }

// Whole-buffer inflate, member by member, into the size the stream claims. Gives nothing when the stream
// is bad in any way or would pass the limit: the streaming inflate then decides, with its size limit and
// its own account of what is wrong. Only the last member's size is at the end of the stream, so a file
// of several members grows the buffer as they arrive: to what the rest of the input would hold at the
// ratio seen so far, or at least twice the size when a member still does not fit (that member is then
// inflated again). The claim and the growth are trusted for the allocation only up to a ratio that real
// maps stay well within, so a small file cannot make us reserve much.
std::optional<std::string> inflateWhole(std::string_view gz, std::size_t maxOutput, bool sideBySide)
{
    // Before any member is read: a whole member as we write them, or the rest at a ratio below what map
    // files compress to, so that the guess seldom overshoots.
    constexpr std::size_t kFirstGuessRatio = 4;
    const std::optional<std::size_t> wholeCeiling = wholeInflateCeiling(gz, maxOutput);
    if (!wholeCeiling)
        return std::nullopt;
    const std::size_t ceiling = *wholeCeiling;
    const std::size_t claimed = claimedInflatedSize(gz, maxOutput);
    static thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return std::nullopt;
    if (sideBySide && mayHoldSeveralMembers(gz)) {
        std::string whole;
        std::size_t size = 0;
        const auto place = [&](std::size_t n) {
            size = n;
            whole.assign(n + kReadAheadRoom, '\0');
            return whole.data();
        };
        if (inflateSideBySide(gz, ceiling, place)) {
            whole.resize(size);
            return whole;
        }
    }
    std::size_t room = claimed;
    std::string out(room + kReadAheadRoom, '\0');
    const auto growTo = [&](std::size_t wanted) {
        room = std::min(std::max(wanted, room), ceiling);
        out.resize(room + kReadAheadRoom);
    };
    std::size_t used = 0;
    std::string_view rest = gz;
    while (!rest.empty()) {
        // zlib checks a header checksum and libdeflate does not: such members take the streaming path.
        if (!hasGzipMagic(rest) || rest.size() < 4 || (static_cast<unsigned char>(rest[3]) & kFlagHeaderCrc))
            return std::nullopt;
        std::size_t in = 0;
        std::size_t produced = 0;
        const libdeflate_result result = libdeflate_gzip_decompress_ex(
            decompressor.get(), rest.data(), rest.size(), out.data() + used, room - used, &in, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE && room < ceiling) {
            growTo(std::max(2 * room, used + std::max(kGzipMemberBytes, rest.size() * kFirstGuessRatio)));
            continue;
        }
        if (result != LIBDEFLATE_SUCCESS)
            return std::nullopt;
        used += produced;
        rest.remove_prefix(in);
        const std::size_t consumed = gz.size() - rest.size();
        if (!rest.empty())
            growTo(used + rest.size() * std::min(used / consumed + 1, kTrustedRatio));
    }
    out.resize(used + kReadAheadRoom);
    if (out.capacity() > used + used / 4 + (std::size_t{1} << 20))
        out.shrink_to_fit();
    out.resize(used);
    return out;
}

// Streams through zlib: any number of members, the output growing as it arrives.
std::string inflateStreaming(std::string_view gz, std::size_t maxOutput)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw GzipError("gzip: cannot initialise the decompressor");
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    // Inflates straight into the result, which may grow to one byte past the limit: reaching that byte
    // means the limit was exceeded.
    const std::size_t ceiling = maxOutput == SIZE_MAX ? SIZE_MAX : maxOutput + 1;
    const std::size_t hint = claimedInflatedSize(gz, maxOutput);
    // A first buffer in proportion to the input; then it doubles as output arrives, stopping at the
    // claimed size when that lies on the way, so a true claim costs no slack and a false one no more
    // than twice what was really produced.
    constexpr std::size_t kFirst = 64 * 1024;
    std::string out;
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            std::size_t next = out.empty() ? std::max(kFirst, std::min(gz.size(), ceiling / 4) * 4) : out.size() * 2;
            if (next < out.size()) // overflow
                next = SIZE_MAX;
            if (hint > used && hint < next)
                next = hint + 1;
            next = std::min(next, ceiling);
            if (next == used)
                throw GzipError("gzip: inflated data exceeds the size limit");
            out.resize(next);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
        const uInt room = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        used += room - zs.avail_out;
        if (used > maxOutput)
            throw GzipError("gzip: inflated data exceeds the size limit");
        if (rc == Z_STREAM_END) {
            // Concatenated members are allowed; anything else after the end is an error.
            if (zs.avail_in == 0)
                break;
            std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
            if (!hasGzipMagic(rest))
                throw GzipError("gzip: trailing data after the stream");
            inflateReset(&zs);
            continue;
        }
        if (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_out == 0))
            continue;
        throw GzipError(rc == Z_BUF_ERROR ? "gzip: truncated stream" : std::string("gzip: ") + (zs.msg ? zs.msg : "corrupt stream"));
    }
    out.resize(used);
    if (out.capacity() > used + used / 4 + (std::size_t{1} << 20))
        out.shrink_to_fit();
    return out;
}

} // namespace

namespace {

// `sideBySide`: whether the members are to be tried side by side first (a caller that tried already says no).
std::string decompress(std::string_view gz, std::size_t maxOutput, bool sideBySide)
{
    if (!hasGzipMagic(gz))
        throw GzipError("gzip: not a gzip stream");
    if (std::optional<std::string> whole = inflateWhole(gz, maxOutput, sideBySide))
        return std::move(*whole);
    return inflateStreaming(gz, maxOutput);
}

} // namespace

std::string gzipDecompress(std::string_view gz, std::size_t maxOutput)
{
    return decompress(gz, maxOutput, true);
}

InflatedText::InflatedText() = default;
InflatedText::InflatedText(std::string text) : text_(std::move(text)) {}
InflatedText::~InflatedText() = default;
InflatedText::InflatedText(InflatedText&&) noexcept = default;
InflatedText& InflatedText::operator=(InflatedText&&) noexcept = default;

std::string_view InflatedText::view() const noexcept
{
    return raw_ ? std::string_view(raw_.get(), rawSize_) : std::string_view(text_);
}

InflatedText gzipDecompressText(std::string_view gz, bool* validUtf8, std::size_t maxOutput)
{
    if (!hasGzipMagic(gz))
        throw GzipError("gzip: not a gzip stream");
    const std::optional<std::size_t> ceiling = wholeInflateCeiling(gz, maxOutput);
    const bool sideBySide = ceiling && mayHoldSeveralMembers(gz);
    if (sideBySide) {
        InflatedText text;
        const auto place = [&](std::size_t n) {
            text.raw_ = std::make_unique_for_overwrite<char[]>(n + kReadAheadRoom);
            text.rawSize_ = n;
            return text.raw_.get();
        };
        const auto scan = [&](const std::vector<std::size_t>& bounds) {
            text.listScan_ = std::make_unique<json::ListScan>(bounds);
            return text.listScan_.get();
        };
        if (inflateSideBySide(gz, *ceiling, place, validUtf8, scan))
            return text;
    }
    // What failed side by side is not tried so again.
    InflatedText text(decompress(gz, maxOutput, !sideBySide));
    if (validUtf8)
        *validUtf8 = isValidUtf8(text.view());
    return text;
}

namespace {

constexpr std::size_t kGzipFixedHeader = 10;
constexpr unsigned char kFlagExtra = 0x04;

unsigned char byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

} // namespace

std::optional<std::string> gzipWithExtraSubfield(std::string_view gz, char id1, char id2, std::string_view data)
{
    if (!hasGzipMagic(gz) || gz.size() < kGzipFixedHeader || data.size() > 65535 - 4)
        return std::nullopt;
    const unsigned char flags = byteAt(gz, 3);
    if (flags & (kFlagExtra | kFlagHeaderCrc))
        return std::nullopt;
    const std::size_t xlen = 4 + data.size();
    std::string out;
    out.reserve(gz.size() + 2 + xlen);
    out.append(gz.substr(0, kGzipFixedHeader));
    out[3] = static_cast<char>(flags | kFlagExtra);
    out.push_back(static_cast<char>(xlen & 0xFF));
    out.push_back(static_cast<char>(xlen >> 8));
    out.push_back(id1);
    out.push_back(id2);
    out.push_back(static_cast<char>(data.size() & 0xFF));
    out.push_back(static_cast<char>(data.size() >> 8));
    out.append(data);
    out.append(gz.substr(kGzipFixedHeader));
    return out;
}

std::optional<std::string> gzipExtraSubfield(std::string_view head, char id1, char id2)
{
    if (!hasGzipMagic(head) || head.size() < kGzipFixedHeader + 2 || !(byteAt(head, 3) & kFlagExtra))
        return std::nullopt;
    const std::size_t xlen = byteAt(head, 10) | std::size_t{byteAt(head, 11)} << 8;
    const std::size_t end = kGzipFixedHeader + 2 + xlen;
    std::size_t at = kGzipFixedHeader + 2;
    while (at + 4 <= end && at + 4 <= head.size()) {
        const std::size_t len = byteAt(head, at + 2) | std::size_t{byteAt(head, at + 3)} << 8;
        const std::size_t dataAt = at + 4;
        if (dataAt + len > end || dataAt + len > head.size())
            return std::nullopt;
        if (head[at] == id1 && head[at + 1] == id2)
            return std::string(head.substr(dataAt, len));
        at = dataAt + len;
    }
    return std::nullopt;
}

std::uint32_t crc32(std::string_view data, std::uint32_t seed) noexcept
{
    uLong crc = seed;
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    std::size_t left = data.size();
    while (left > 0) {
        const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace vel

/*
 * Builds a one-page PDF in memory and writes it out as bytes. Drawing calls become operator text
 * in a PdfGraphics buffer, which is deflated piece by piece while the names it uses are gathered
 * as resources. PdfDocument hands out object numbers first and fills the numbered slots later, so
 * content can refer to forms, images and fonts before their dictionaries exist. Forms have to be
 * finished before saving; saving then closes the page, writes the fonts that were used, and
 * assembles the objects reachable from the catalog and the information dictionary. A document can
 * be saved once.
 */
#include "rendering/export/pdf/pdf_writer.h"

#include "core/debug_log.h"
#include "rendering/export/pdf/pdf_font.h"
#include "rendering/export/plain_number.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vel {

// ---- Numbers and strings ----

void appendPdfNumber(std::string& out, double value)
{
    appendPlainNumber(out, value, 4, "PdfDrawTarget");
}

std::string pdfNumber(double value)
{
    std::string out;
    appendPdfNumber(out, value);
    return out;
}

// The result includes the enclosing parentheses. Outside printable ASCII the UTF-16 code units are
// written high byte first, so a character beyond the basic plane goes out as its surrogate pair.
// For example "é" (U+00E9) becomes the mark, then 00 E9, written as \376\377\000\351.
std::string pdfTextString(const QString& text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    std::string bytes;
    if (ascii) {
        bytes = text.toStdString();
    } else {
        bytes = "\xFE\xFF";
        for (QChar c : text) {
            bytes += static_cast<char>(c.unicode() >> 8);
            bytes += static_cast<char>(c.unicode() & 0xFF);
        }
    }
    std::string out = "(";
    // Escaping works on bytes, not characters, because half of a UTF-16 unit can equal a
    // delimiter: U+0128 has the low byte 0x28, which is "(".
    for (char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '(' || ch == ')' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char octal[5];
            // Always three digits, so that a digit following in the text is not read as part of
            // the escape; five chars hold the backslash, the digits and the terminator.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        } else {
            out += ch;
        }
    }
    out += ')';
    return out;
}

// The sign is taken from the offset itself and the digits from its absolute value: -12600 seconds
// gives 210 minutes and so -03'30'. The date and time are written in the zone of the given value,
// with the parentheses of a PDF string included.
std::string pdfDateString(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d'%02d'", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return "(D:" + time.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + zone + ")";
}

// ---- Streams ----

namespace {

// Content streams are large and repetitive: the fastest level costs little in size and much less time.
constexpr std::size_t kDeflateChunk = 1 << 16;

// Deflates in one call, for image planes and font files that are already whole in memory.
// compressBound gives the worst-case size, so the output buffer cannot be too small; compress2
// then puts the real length into size.
std::string deflateAll(const std::string& bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), 6)
        != Z_OK)
        throw std::runtime_error("PdfDocument: deflate failed");
    out.resize(size);
    return out;
}

} // namespace

PdfStreamBuffer::PdfStreamBuffer(bool compress) : compress_(compress) {}

// Defined here, where zlib's z_stream is a complete type. A stream still open because finish() was
// not called is ended here, which releases zlib's own memory.
PdfStreamBuffer::~PdfStreamBuffer()
{
    if (zs_)
        deflateEnd(zs_.get());
}

// Feeds everything pending to one deflate stream that lives across calls, so the pieces join into
// a single zlib stream. With last set the stream is also ended, and its trailer written.
void PdfStreamBuffer::deflatePending(bool last)
{
    if (!zs_) {
        // make_unique zeroes the struct, which deflateInit needs: null allocator fields select
        // zlib's default allocator.
        zs_ = std::make_unique<z_stream>();
        if (deflateInit(zs_.get(), Z_BEST_SPEED) != Z_OK)
            throw std::runtime_error("PdfDocument: deflate failed");
    }
    z_stream& zs = *zs_;
    zs.next_in = reinterpret_cast<Bytef*>(pending_.data());
    zs.avail_in = static_cast<uInt>(pending_.size());
    int status = Z_OK;
    do {
        // The output grows by one chunk per pass and is then cut back to what deflate wrote. The
        // pointer is taken anew each time since resize may move the string.
        const std::size_t at = out_.size();
        out_.resize(at + kDeflateChunk);
        zs.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
        zs.avail_out = static_cast<uInt>(kDeflateChunk);
        status = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        out_.resize(at + kDeflateChunk - zs.avail_out);
    } while (last ? status != Z_STREAM_END : zs.avail_out == 0);
    pending_.clear();
}

// Called after whole operators. Below 65536 pending bytes nothing happens, and without compression
// the text just stays in pending_ until finish().
void PdfStreamBuffer::grow()
{
    if (compress_ && pending_.size() >= kDeflateChunk)
        deflatePending(false);
}

std::string PdfStreamBuffer::finish()
{
    if (!compress_)
        return std::move(pending_);
    // Runs even when nothing was written, since an empty stream under FlateDecode still has to be
    // a valid zlib stream.
    deflatePending(true);
    deflateEnd(zs_.get());
    // With zs_ null the destructor does not end the stream a second time, and later text would
    // start a new one.
    zs_.reset();
    std::string out = std::move(out_);
    out_.clear();
    return out;
}

// ---- Graphics ----

std::string PdfResources::dictionary() const
{
    std::string out = "<<";
    // A kind without entries is left out altogether. One font with object 5 under the name F5
    // gives "<< /Font << /F5 5 0 R >> >>".
    const auto kind = [&out](const char* name, const std::map<std::string, int>& entries) {
        if (entries.empty())
            return;
        out += " /";
        out += name;
        out += " <<";
        for (const auto& [key, object] : entries)
            out += " /" + key + ' ' + std::to_string(object) + " 0 R";
        out += " >>";
    };
    kind("Font", fonts);
    kind("XObject", xobjects);
    kind("ExtGState", extGStates);
    out += " >>";
    return out;
}

void PdfGraphics::op(std::initializer_list<double> numbers, std::string_view name)
{
    // This is a reference to the buffer's pending string; grow() runs only after the operator is
    // complete.
    std::string& out = stream_.text();
    for (double n : numbers) {
        appendPdfNumber(out, n);
        out += ' ';
    }
    out += name;
    out += '\n';
    stream_.grow();
}

void PdfGraphics::raw(std::string_view text)
{
    stream_.text() += text;
    stream_.grow();
}

namespace {
// Distance of a cubic's control points from the ends of a quarter arc, as a fraction of the
// radius: a radius of 10 puts them 5.51784 along the tangents.
constexpr double kKappa = 0.551784;
}

// The last curve ends on the very coordinates of the first move, so the outline meets itself
// without a closing operator.
void PdfGraphics::ellipse(double cx, double cy, double rx, double ry)
{
    const double kx = kKappa * rx;
    const double ky = kKappa * ry;
    moveTo(cx, cy - ry);
    curveTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    curveTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    curveTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    curveTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
}

// Radii are cut to half the side so that opposite corners cannot overlap: with w 10 and rx 8, rx
// becomes 5 and the horizontal edges shrink to nothing. Width and height must not be negative, as
// std::clamp requires a lower bound no greater than the upper.
void PdfGraphics::roundedRect(double x, double y, double w, double h, double rx, double ry)
{
    rx = std::clamp(rx, 0.0, w / 2);
    ry = std::clamp(ry, 0.0, h / 2);
    const double kx = kKappa * rx;
    const double ky = kKappa * ry;
    const double r = x + w;
    const double b = y + h;
    moveTo(x, y + ry);
    curveTo(x, y + ry - ky, x + rx - kx, y, x + rx, y);
    lineTo(r - rx, y);
    curveTo(r - rx + kx, y, r, y + ry - ky, r, y + ry);
    lineTo(r, b - ry);
    curveTo(r, b - ry + ky, r - rx + kx, b, r - rx, b);
    lineTo(x + rx, b);
    curveTo(x + rx - kx, b, x, b - ry + ky, x, b - ry);
    lineTo(x, y + ry);
}

// Continues from the current point, which must already be (x1, y1), because no move is written.
// The method finds the ellipse's centre, then the start angle and the signed sweep, and splits
// that sweep into cubics.
void PdfGraphics::arc(double x1, double y1, double rx, double ry, bool largeArc, bool sweep, double x2, double y2)
{
    // Ends that differ only by rounding (a full turn's end computed from its angle) are the same point.
    const double scale = 1 + std::max({std::abs(x1), std::abs(y1), std::abs(x2), std::abs(y2)});
    // The tolerance grows with the coordinates: with a largest coordinate of 999 it is 1e-6. A
    // full turn therefore cannot be given as a single arc; it has to come as two or more.
    if (std::abs(x1 - x2) <= 1e-9 * scale && std::abs(y1 - y2) <= 1e-9 * scale)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx <= 1e-10 || ry <= 1e-10) {
        lineTo(x2, y2);
        return;
    }
    // The centre parameterisation of the SVG endpoint arc (no rotation).
    const double dx = (x1 - x2) / 2;
    const double dy = (y1 - y2) / 2;
    const double lambda = (dx * dx) / (rx * rx) + (dy * dy) / (ry * ry);
    // Above 1 the ends lie too far apart for the radii, and both grow by the same factor until the
    // ellipse just reaches. From (0,0) to (10,0) with radii 2, dx is -5 and lambda 6.25, so the
    // radii become 5 and the centre falls on the midpoint (5,0).
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * dy * dy - ry * ry * dx * dx;
    const double den = rx * rx * dy * dy + ry * ry * dx * dx;
    // After the radii were grown, num should be zero but may round to slightly below it; the max
    // keeps the square root real.
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    // Two ellipses of these radii pass through both ends, one on either side of the chord. The
    // sign chooses between their centres, so that the wanted size and direction of the arc agree.
    if (largeArc == sweep)
        coef = -coef;
    const double cxp = coef * rx * dy / ry;
    const double cyp = -coef * ry * dx / rx;
    const double cx = cxp + (x1 + x2) / 2;
    const double cy = cyp + (y1 + y2) / 2;
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (dx - cxp) / rx, (dy - cyp) / ry);
    double delta = angle((dx - cxp) / rx, (dy - cyp) / ry, (-dx - cxp) / rx, (-dy - cyp) / ry);
    // atan2 gives the turn between -pi and pi, which may run the wrong way round. A full turn is
    // added or taken off so that the sign matches sweep, positive meaning increasing angle.
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    // One cubic per quarter turn or part of one. The small subtraction keeps a sweep that rounds
    // just above a quarter from being split in two; a half turn gives 2 pieces.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // Tangent length for a unit circle, equal to 4/3 tan(step/4): about 0.5523 for a quarter turn.
    // It takes the sign of step, so the same control point formulas serve both directions.
    const double k = 4.0 / 3.0 * (1 - std::cos(step / 2)) / std::sin(step / 2);
    double a = theta;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // The last piece ends on the given point rather than the computed one, so rounding leaves
        // no gap before the next segment.
        const double ex = i + 1 == pieces ? x2 : cx + rx * cb;
        const double ey = i + 1 == pieces ? y2 : cy + ry * sb;
        curveTo(cx + rx * (ca - k * sa), cy + ry * (sa + k * ca), cx + rx * (cb + k * sb), cy + ry * (sb - k * cb), ex, ey);
        a = b;
    }
}

// The name comes from the object number, so setting the same state again rewrites the same
// resource entry instead of adding one.
void PdfGraphics::setGraphicState(int object)
{
    const std::string name = "GS" + std::to_string(object);
    resources_.extGStates[name] = object;
    raw("/" + name + " gs\n");
}

// Only scale and translation are passed on, since the matrix's b and c are zero. An image fills
// the unit square, so for it a and d are the drawn width and height. The save and restore keep the
// matrix from affecting what follows.
void PdfGraphics::paintXObject(const std::string& name, int object, double a, double d, double e, double f)
{
    resources_.xobjects[name] = object;
    save();
    concat(a, 0, 0, d, e, f);
    raw("/" + name + " Do\n");
    restore();
}

// Leaves the flush to the next op() or raw(), or to finish().
void PdfGraphics::setFont(const PdfFont& font, double size)
{
    const std::string name = font.name();
    resources_.fonts[name] = font.object();
    std::string& out = stream_.text();
    out += '/';
    out += name;
    out += ' ';
    appendPdfNumber(out, size);
    out += " Tf\n";
}

// ---- Images ----

PdfImageData pdfImageData(const QImage& image, bool compress)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        throw std::runtime_error("PdfDrawTarget: could not read raw RGBA bytes from image");
    // This format fixes the byte order as R, G, B, A on every platform and has colour not
    // multiplied by alpha, which is what the indexing below and a separate soft mask rely on.
    const QImage rgba = image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        throw std::runtime_error("PdfDrawTarget: could not read raw RGBA bytes from image");
    PdfImageData data;
    data.width = rgba.width();
    data.height = rgba.height();
    data.compressed = compress;
    const std::size_t pixels = static_cast<std::size_t>(data.width) * static_cast<std::size_t>(data.height);
    std::string rgb(pixels * 3, '\0');
    std::string alpha(pixels, '\0');
    bool opaque = true;
    std::size_t at = 0;
    for (int y = 0; y < data.height; ++y) {
        const uchar* line = rgba.constScanLine(y);
        for (int x = 0; x < data.width; ++x, ++at) {
            rgb[at * 3] = static_cast<char>(line[x * 4]);
            rgb[at * 3 + 1] = static_cast<char>(line[x * 4 + 1]);
            rgb[at * 3 + 2] = static_cast<char>(line[x * 4 + 2]);
            alpha[at] = static_cast<char>(line[x * 4 + 3]);
            opaque = opaque && line[x * 4 + 3] == 255;
        }
    }
    data.rgb = compress ? deflateAll(rgb) : std::move(rgb);
    // Alpha left empty is the sign to addImage() that no mask object is needed; a single pixel
    // below 255 keeps the whole plane.
    if (!opaque)
        data.alpha = compress ? deflateAll(alpha) : std::move(alpha);
    return data;
}

// ---- Document ----

PdfDocument::PdfDocument(bool compress) : compress_(compress)
{
    // Taken before anything else, these are objects 1, 2 and 3, so others can refer to them before
    // their content is known.
    catalogObject_ = reserve();
    pagesObject_ = reserve();
    infoObject_ = reserve();
}

// Defined here because the header only declares PdfFont, while destroying the owned fonts needs
// the full type.
PdfDocument::~PdfDocument() = default;

// Adds an empty slot and returns its number, counted from 1, since object 0 heads the PDF free
// list. A slot that is never filled is listed as free when the file is assembled.
int PdfDocument::reserve()
{
    objects_.emplace_back();
    return static_cast<int>(objects_.size());
}

void PdfDocument::set(int object, std::string dictionary)
{
    objects_[static_cast<std::size_t>(object - 1)] = Object{std::move(dictionary), {}, false};
}

// The bytes must already be in their final form: compressed only adds the filter entry. The
// dictionary has to end in ">>" with nothing after it, as entries are inserted two characters
// before the end, here and again for /Length: "<< >>" becomes "<< /Filter /FlateDecode >>".
void PdfDocument::setStream(int object, std::string dictionary, std::string bytes, bool compressed)
{
    if (compressed)
        dictionary.insert(dictionary.size() - 2, "/Filter /FlateDecode ");
    objects_[static_cast<std::size_t>(object - 1)] = Object{std::move(dictionary), std::move(bytes), true};
}

void PdfDocument::setInfo(const QString& title, const QString& subject, const QString& creator, const QString& producer,
                          const QDateTime& created, const QDateTime& modified)
{
    set(infoObject_, "<< /Title " + pdfTextString(title) + " /Subject " + pdfTextString(subject) + " /Creator "
                         + pdfTextString(creator) + " /Producer " + pdfTextString(producer) + " /CreationDate "
                         + pdfDateString(created) + " /ModDate " + pdfDateString(modified) + " >>");
}

// The returned graphics belongs to the document and is destroyed when saving finishes the page.
PdfGraphics& PdfDocument::addPage(double width, double height)
{
    if (page_)
        throw std::logic_error("PdfDocument: one page only");
    pageWidth_ = width;
    pageHeight_ = height;
    pageObject_ = reserve();
    page_ = std::make_unique<PdfGraphics>(compress_);
    return *page_;
}

// The number is reserved now, so the form can be painted by name before finishForm() fills its
// slot. The caller owns the form and must finish it, or the slot stays empty.
std::unique_ptr<PdfForm> PdfDocument::newForm(const Rect& bbox, bool grayGroup)
{
    return std::make_unique<PdfForm>(reserve(), bbox, grayGroup, compress_);
}

// Takes the form's resources and content as they stand; anything drawn into the form afterwards
// does not reach the file.
void PdfDocument::finishForm(PdfForm& form)
{
    std::string dictionary = "<< /Type /XObject /Subtype /Form /BBox [";
    appendPdfNumber(dictionary, form.bbox.left);
    dictionary += ' ';
    appendPdfNumber(dictionary, form.bbox.top);
    dictionary += ' ';
    appendPdfNumber(dictionary, form.bbox.right);
    dictionary += ' ';
    appendPdfNumber(dictionary, form.bbox.bottom);
    dictionary += "] /Group << /S /Transparency /CS ";
    dictionary += form.gray ? "/DeviceGray" : "/DeviceRGB";
    dictionary += " >> /Resources " + form.graphics.resources().dictionary() + " >>";
    setStream(form.object, std::move(dictionary), form.graphics.stream().finish(), compress_);
}

int PdfDocument::graphicState(std::optional<double> fillAlpha, std::optional<double> strokeAlpha, int softMaskGroup)
{
    // -1 keeps an absent opacity apart from an opacity of 0: (0.5, none, no mask) has the key
    // (0.5, -1, 0). An absent one is also left out of the dictionary, so applying the state leaves
    // that opacity as it was. Zero can stand for no mask because object numbers start at 1.
    const auto key = std::make_tuple(fillAlpha.value_or(-1), strokeAlpha.value_or(-1), softMaskGroup);
    if (const auto found = graphicStates_.find(key); found != graphicStates_.end())
        return found->second;
    const int object = reserve();
    std::string dictionary = "<< /Type /ExtGState";
    if (fillAlpha)
        dictionary += " /ca " + pdfNumber(*fillAlpha);
    if (strokeAlpha)
        dictionary += " /CA " + pdfNumber(*strokeAlpha);
    if (softMaskGroup > 0)
        dictionary += " /SMask << /Type /Mask /S /Luminosity /G " + std::to_string(softMaskGroup) + " 0 R >>";
    dictionary += " >>";
    set(object, std::move(dictionary));
    graphicStates_.emplace(key, object);
    return object;
}

PdfImage PdfDocument::addImage(PdfImageData data)
{
    PdfImage image{reserve(), data.width, data.height};
    std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(data.width) + " /Height "
                             + std::to_string(data.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true";
    if (!data.alpha.empty()) {
        const int mask = reserve();
        // The flag comes from the data, not from the document, because the planes were deflated or
        // left raw when pdfImageData() made them.
        setStream(mask,
                  "<< /Type /XObject /Subtype /Image /Width " + std::to_string(data.width) + " /Height "
                      + std::to_string(data.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Interpolate true >>",
                  std::move(data.alpha), data.compressed);
        dictionary += " /SMask " + std::to_string(mask) + " 0 R";
    }
    dictionary += " >>";
    setStream(image.object, std::move(dictionary), std::move(data.rgb), data.compressed);
    return image;
}

PdfFont& PdfDocument::embedTrueType(const QByteArray& bytes)
{
    // The same file asked for twice (a built-in face and a request for it) is one font of the document.
    for (const auto& font : fonts_)
        if (!font->standard() && font->bytes() == bytes)
            return *font;
    auto font = std::make_unique<PdfFont>(reserve(), bytes);
    if (!font->valid())
        throw std::runtime_error("PdfDocument: not an embeddable TrueType font: " + font->error());
    // Fonts are held by pointer, so references handed out earlier stay valid as the list grows;
    // they end when saving clears it.
    fonts_.push_back(std::move(font));
    return *fonts_.back();
}

PdfFont& PdfDocument::standardFont(std::string_view baseName)
{
    for (const auto& font : fonts_)
        if (font->standard() && font->baseName() == baseName)
            return *font;
    fonts_.push_back(std::make_unique<PdfFont>(reserve(), std::string(baseName), missedCharacters_));
    return *fonts_.back();
}

// Turns the remaining drawing state into objects, ready for assemble(). Fonts come last, since
// which of them were used, and with which glyphs, is settled only once drawing is over.
void PdfDocument::finishPageAndFonts()
{
    if (spent_)
        throw std::logic_error("PdfDocument: saved twice");
    // Set before any work, so a save that throws midway cannot be repeated on half-consumed state.
    spent_ = true;
    // A document without a page still gets an empty one, 8.5 by 11 inches at 72 points to the
    // inch.
    if (!page_)
        addPage(612, 792);
    std::string page = "<< /Type /Page /Parent " + std::to_string(pagesObject_) + " 0 R /MediaBox [0 0 ";
    appendPdfNumber(page, pageWidth_);
    page += ' ';
    appendPdfNumber(page, pageHeight_);
    const int content = reserve();
    page += "] /Resources " + page_->resources().dictionary() + " /Contents " + std::to_string(content) + " 0 R >>";
    set(pageObject_, std::move(page));
    setStream(content, "<< >>", page_->stream().finish(), compress_);
    page_.reset();
    set(pagesObject_, "<< /Type /Pages /Kids [" + std::to_string(pageObject_) + " 0 R] /Count 1 >>");
    set(catalogObject_, "<< /Type /Catalog /Pages " + std::to_string(pagesObject_) + " 0 R >>");
    // The trailer names the information object whether or not setInfo() was called, so it must
    // exist.
    if (!objects_[static_cast<std::size_t>(infoObject_ - 1)])
        set(infoObject_, "<< >>");
    for (const auto& font : fonts_) {
        if (!font->used())
            continue;
        // A font may need several objects; the callback lets it reserve their numbers here, which
        // can enlarge objects_ during the call.
        for (PdfFont::Part& part : font->parts([this] { return reserve(); }, subsetFonts_)) {
            if (part.hasStream) {
                std::string bytes = compress_ ? deflateAll(part.stream) : std::move(part.stream);
                setStream(part.object, std::move(part.dictionary), std::move(bytes), compress_);
            } else {
                set(part.object, std::move(part.dictionary));
            }
        }
    }
    fonts_.clear();
}

namespace {

// Object numbers referenced as "N 0 R" in a dictionary.
template <typename F>
void forEachReference(const std::string& text, F&& visit)
{
    // Walks back over the digits before each " 0 R": "[12 0 R]" visits 12. The fixed generation 0
    // suffices because assemble() writes each object with it. Stream bytes need no search, since
    // content names its objects through the resources in a dictionary.
    std::size_t at = 0;
    while ((at = text.find(" 0 R", at)) != std::string::npos) {
        std::size_t start = at;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
            --start;
        if (start < at)
            visit(std::stoi(text.substr(start, at - start)));
        at += 4;
    }
}

} // namespace

// Marks what can be reached, then writes it in number order, followed by the cross-reference table
// and the trailer. Numbers are kept rather than closed up, so references already written into
// dictionaries stay right. The objects are consumed on the way.
std::string PdfDocument::assemble(std::vector<std::optional<Object>>& objects, int catalog, int info)
{
    std::vector<bool> reached(objects.size() + 1, false);
    std::vector<int> todo{catalog, info};
    while (!todo.empty()) {
        const int object = todo.back();
        todo.pop_back();
        // The reached test also ends cycles, such as the page's /Parent and the page tree's /Kids
        // pointing at each other.
        if (object <= 0 || static_cast<std::size_t>(object) > objects.size() || reached[static_cast<std::size_t>(object)])
            continue;
        reached[static_cast<std::size_t>(object)] = true;
        if (const auto& entry = objects[static_cast<std::size_t>(object - 1)])
            forEachReference(entry->dictionary, [&todo](int n) { todo.push_back(n); });
    }
    // Only an estimate for reserving memory, at 20 bytes for each table entry; a low figure would
    // cost a reallocation, not correctness.
    std::size_t total = 64;
    for (const auto& entry : objects)
        if (entry)
            total += entry->dictionary.size() + entry->stream.size() + 64;
    std::string out;
    out.reserve(total + 20 * (objects.size() + 1));
    // The four bytes above 127 in a comment line tell transfer programs that the file is binary.
    out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets(objects.size() + 1, 0);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        std::optional<Object>& entry = objects[i];
        if (!entry || !reached[i + 1])
            continue;
        // Byte position of the object's header. Zero can mean "not written" in the table below,
        // because the file header already occupies the first bytes.
        offsets[i + 1] = out.size();
        out += std::to_string(i + 1) + " 0 obj\n";
        if (entry->hasStream) {
            std::string& d = entry->dictionary;
            // The length counts the bytes as stored, after deflating, without the line break added
            // before endstream.
            d.insert(d.size() - 2, "/Length " + std::to_string(entry->stream.size()) + ' ');
            out += d;
            out += "\nstream\n";
            out += entry->stream;
            out += "\nendstream\nendobj\n";
        } else {
            out += entry->dictionary;
            out += "\nendobj\n";
        }
        // Frees each object once it is copied, so the file and its parts are not both held in
        // full.
        entry.reset();
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t i = 1; i <= objects.size(); ++i) {
        if (offsets[i] > 0)
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
        else
            std::snprintf(line, sizeof line, "%010d 00001 f \n", 0);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(catalog) + " 0 R /Info "
           + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Counts filled slots, reachable or not. Reserved numbers without content are left out, as are the
// page and fonts until saving creates their objects.
std::size_t PdfDocument::objectCount() const
{
    return static_cast<std::size_t>(std::count_if(objects_.begin(), objects_.end(), [](const auto& o) { return o.has_value(); }));
}

std::string PdfDocument::saveNow()
{
    finishPageAndFonts();
    return assemble(objects_, catalogObject_, infoObject_);
}

UiFuture<std::shared_ptr<const std::string>> PdfDocument::save()
{
    // Runs on the calling thread, so its errors are thrown straight from save() and not through
    // the future.
    finishPageAndFonts();
    // The worker gets the objects themselves and two plain numbers, nothing that points back to
    // the document, which may therefore be destroyed while assembly is still running.
    auto objects = std::make_shared<std::vector<std::optional<Object>>>(std::move(objects_));
    objects_.clear();
    const int catalog = catalogObject_;
    const int info = infoObject_;
    return uiTasks().runOnWorker<std::shared_ptr<const std::string>>([objects, catalog, info] {
        return std::make_shared<const std::string>(assemble(*objects, catalog, info));
    });
}

} // namespace vel

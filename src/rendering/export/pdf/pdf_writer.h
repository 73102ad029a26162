#pragma once

// Our own PDF writer: numbered objects, content streams deflated while they grow, each stream with the
// resources its operators name, graphic states shared per (ca, CA, SMask), RGB images with a gray soft
// mask, form XObjects, luminosity soft masks, and fonts (pdf_font.h). Saving walks the objects reachable
// from the catalog and the information dictionary, so nothing unreferenced is written.

#include "core/rect.h"
#include "rendering/canvas/ui_tasks.h"

#include <QDateTime>
#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

typedef struct z_stream_s z_stream;

namespace vel {

class PdfFont;

// A number as PDF reads it: plain decimals, at most four places, no exponent, never "-0". A value that is
// not finite is written as 0 and logged.
void appendPdfNumber(std::string& out, double value);
std::string pdfNumber(double value);
// A text string: UTF-16BE with its byte-order mark unless every character is printable ASCII; "(", ")"
// and "\" escaped, as are bytes outside printable ASCII.
std::string pdfTextString(const QString& text);
// "D:YYYYMMDDHHmmSS+HH'mm'".
std::string pdfDateString(const QDateTime& time);

// Bytes appended in pieces and deflated once a piece's worth has gathered; the whole is never held raw.
class PdfStreamBuffer {
public:
    explicit PdfStreamBuffer(bool compress);
    ~PdfStreamBuffer();
    PdfStreamBuffer(const PdfStreamBuffer&) = delete;
    PdfStreamBuffer& operator=(const PdfStreamBuffer&) = delete;

    std::string& text() { return pending_; }
    // Deflates what has gathered once it passes a threshold.
    void grow();
    // The stream's bytes; the buffer is empty afterwards.
    std::string finish();
    bool compressed() const { return compress_; }

private:
    void deflatePending(bool last);

    bool compress_;
    std::string pending_;
    std::string out_;
    std::unique_ptr<z_stream> zs_;
};

// Names a content stream's operators use, by kind, and the objects they stand for.
struct PdfResources {
    std::map<std::string, int> fonts;
    std::map<std::string, int> xobjects;
    std::map<std::string, int> extGStates;
    std::string dictionary() const;
};

// One content stream: operators written straight into its buffer, names registered in its resources.
class PdfGraphics {
public:
    explicit PdfGraphics(bool compress) : stream_(compress) {}

    PdfResources& resources() { return resources_; }
    const PdfResources& resources() const { return resources_; }
    PdfStreamBuffer& stream() { return stream_; }

    // Appends numbers separated by blanks, then the operator and a line break.
    void op(std::initializer_list<double> numbers, std::string_view name);
    void raw(std::string_view text);
    void save() { raw("q\n"); }
    void restore() { raw("Q\n"); }
    void concat(double a, double b, double c, double d, double e, double f) { op({a, b, c, d, e, f}, "cm"); }
    void fillColor(double r, double g, double b) { op({r, g, b}, "rg"); }
    void strokeColor(double r, double g, double b) { op({r, g, b}, "RG"); }
    void lineWidth(double w) { op({w}, "w"); }
    void moveTo(double x, double y) { op({x, y}, "m"); }
    void lineTo(double x, double y) { op({x, y}, "l"); }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3) { op({x1, y1, x2, y2, x3, y3}, "c"); }
    void rect(double x, double y, double w, double h) { op({x, y, w, h}, "re"); }
    // An ellipse as a move and four cubics from its top, no close.
    void ellipse(double cx, double cy, double rx, double ry);
    // Four sides and four quarter-ellipse corners with the same radii, starting on the left side below the
    // top corner, no close.
    void roundedRect(double x, double y, double w, double h, double rx, double ry);
    // The SVG endpoint arc from `from` to `to` as cubics of at most a quarter turn each; radii grown when
    // too small; identical ends add nothing; radii of at most 1e-10 a line.
    void arc(double fromX, double fromY, double rx, double ry, bool largeArc, bool sweep, double toX, double toY);
    // Sets the graphic state object, registering it as /GS<object>.
    void setGraphicState(int object);
    // Paints a form or image, registering it under its name: q, the matrix, the name, Do, Q.
    void paintXObject(const std::string& name, int object, double a, double d, double e, double f);
    // Registers a font and writes "/F<object> size Tf".
    void setFont(const PdfFont& font, double size);

private:
    PdfStreamBuffer stream_;
    PdfResources resources_;
};

// A form XObject that is drawn into like a page; a transparency group in RGB, or in gray for soft masks.
struct PdfForm {
    PdfForm(int objectNumber, const Rect& box, bool grayGroup, bool compress)
        : object(objectNumber), bbox(box), gray(grayGroup), graphics(compress)
    {
    }
    int object;
    Rect bbox;
    bool gray;
    PdfGraphics graphics;
    std::string name() const { return "X" + std::to_string(object); }
};

// An image made from RGBA pixels: the RGB image object, its gray soft mask inside.
struct PdfImage {
    int object = 0;
    int width = 0;
    int height = 0;
    std::string name() const { return "I" + std::to_string(object); }
};

// The pixels of an image split and deflated, ready to become objects (made on a worker).
struct PdfImageData {
    int width = 0;
    int height = 0;
    std::string rgb;   // deflated when compressed
    std::string alpha; // deflated when compressed; empty when every pixel is opaque
    bool compressed = true;
};
// Fails with "PdfDrawTarget: could not read raw RGBA bytes from image" for an image without pixels.
PdfImageData pdfImageData(const QImage& image, bool compress);

struct PdfInfo {
    std::string title, subject, creator, producer;
    QString titleText;
    QDateTime creationDate, modDate;
};

class PdfDocument {
public:
    // compress false writes streams as they are (for tests that read operators).
    explicit PdfDocument(bool compress = true);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    bool compresses() const { return compress_; }
    void setInfo(const QString& title, const QString& subject, const QString& creator, const QString& producer,
                 const QDateTime& created, const QDateTime& modified);

    // One page of the size in points; its graphics.
    PdfGraphics& addPage(double width, double height);
    PdfGraphics& pageGraphics() { return *page_; }
    double pageWidth() const { return pageWidth_; }
    double pageHeight() const { return pageHeight_; }

    std::unique_ptr<PdfForm> newForm(const Rect& bbox, bool grayGroup);
    // Writes the form's object; the form is spent.
    void finishForm(PdfForm& form);
    // A luminosity soft mask over the group form (already finished), as an ExtGState holding it with the
    // opacities; one object per distinct (ca, CA, SMask).
    int graphicState(std::optional<double> fillAlpha, std::optional<double> strokeAlpha, int softMaskGroup = 0);
    PdfImage addImage(PdfImageData data);

    // A TrueType face, one font however often the same bytes come; fails with the reason when the bytes
    // are not one (or hold CFF outlines).
    PdfFont& embedTrueType(const QByteArray& bytes);
    // Embedded faces are subset to the glyphs used (the default) or written whole.
    void setSubsetFonts(bool subset) { subsetFonts_ = subset; }
    // One of the four Helvetica faces, not embedded.
    PdfFont& standardFont(std::string_view baseName);

    // The file's bytes; the objects are assembled on a worker. The document is spent.
    UiFuture<std::shared_ptr<const std::string>> save();
    // The same on the calling thread.
    std::string saveNow();
    // Objects that would be written now.
    std::size_t objectCount() const;

private:
    struct Object {
        std::string dictionary;
        std::string stream; // with /Length added on writing when hasStream
        bool hasStream = false;
    };
    int reserve();
    void set(int object, std::string dictionary);
    void setStream(int object, std::string dictionary, std::string bytes, bool compressed);
    void finishPageAndFonts();
    static std::string assemble(std::vector<std::optional<Object>>& objects, int catalog, int info);

    bool compress_;
    std::vector<std::optional<Object>> objects_; // index = object number - 1
    std::unique_ptr<PdfGraphics> page_;
    int pageObject_ = 0;
    int pagesObject_ = 0;
    int catalogObject_ = 0;
    int infoObject_ = 0;
    double pageWidth_ = 0;
    double pageHeight_ = 0;
    std::map<std::tuple<double, double, int>, int> graphicStates_; // -1: absent
    std::vector<std::unique_ptr<PdfFont>> fonts_;
    // Characters the standard faces lack, each logged once per document.
    std::shared_ptr<std::set<char32_t>> missedCharacters_ = std::make_shared<std::set<char32_t>>();
    bool subsetFonts_ = true;
    bool spent_ = false;
};

} // namespace vel

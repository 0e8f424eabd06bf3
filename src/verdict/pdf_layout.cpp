/*
 * Turns top-down millimetre drawing calls into PDF pages. Text goes through to_latin1 first, so
 * measuring, wrapping and printing work on the same single bytes; cell and multi_cell then meet in
 * draw_cell, which breaks the page, draws and moves the cursor. Fonts and colours are only
 * remembered by the setters and applied at each draw, so they carry over to a new page. After a
 * failure drawing stops but the cursor keeps moving, so callers need no checks until finish.
 */
#include "verdict/pdf_layout.h"

#include <fmt/format.h>
#include <hpdf.h>

#include <algorithm>
#include <cstdint>

#include "common/text.h"

namespace orvo::verdict::detail {
namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so a 210 mm page is about 595.3 pt wide.
constexpr double kPtPerMm = 72.0 / 25.4;
// Text is kept this far from a cell's left edge, so it never touches a fill's border.
constexpr double kCellMarginMm = 1.0;

// Each Latin-1 byte equals its code point, so bytes from 0x80 up become two UTF-8 bytes: 0xE7 (ç)
// gives 0xC3 0xA7.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string to_latin1(std::string_view utf8) {
  const std::string text = common::sanitize_utf8(utf8);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // next_codepoint moves i forward itself, which is why the loop header has no step.
    const std::uint32_t cp = common::next_codepoint(text, i);
    // Tested before the control range below, which would otherwise turn a tab into "?".
    if (cp == '\t') {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x80 && cp <= 0x9F) || cp > 0xFF) {
      out += '?';
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out;
}

// The library's handle and fonts, and the first error its callback reported.
struct PdfLayout::Library {
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  HPDF_Font regular = nullptr;
  HPDF_Font bold = nullptr;
  HPDF_STATUS error_no = HPDF_OK;
  HPDF_STATUS detail_no = 0;

  // Called by the library from inside its C code: it only records, so nothing unwinds through it.
  static void HPDF_STDCALL on_error(HPDF_STATUS error_no, HPDF_STATUS detail_no,
                                    void* user) noexcept {
    auto* self = static_cast<Library*>(user);
    // Later errors are often consequences of the first, so they don't overwrite it.
    if (self && self->error_no == HPDF_OK) {
      self->error_no = error_no;
      self->detail_no = detail_no;
    }
  }

  ~Library() {
    // Frees the pages and fonts too: they belong to the document, so the handles above need no
    // release of their own.
    if (doc) HPDF_Free(doc);
  }

  HPDF_Font font(bool is_bold) const { return is_bold ? bold : regular; }
};

// A failed step leaves an object that can still be called but draws nothing, and finish then
// returns nothing. The library keeps the address of *lib_ for its callback, so that object must
// stay in place as long as the document lives.
PdfLayout::PdfLayout(PageGeometry geometry)
    : geometry_(geometry), lib_(std::make_unique<Library>()) {
  x_ = geometry_.left_mm;
  y_ = geometry_.top_mm;
  lib_->doc = HPDF_New(&Library::on_error, lib_.get());
  if (!lib_->doc) {
    fail("a biblioteca PDF não abriu um documento");
    return;
  }
  HPDF_SetCompressionMode(lib_->doc, HPDF_COMP_ALL);
  lib_->regular = HPDF_GetFont(lib_->doc, "Helvetica", "WinAnsiEncoding");
  lib_->bold = HPDF_GetFont(lib_->doc, "Helvetica-Bold", "WinAnsiEncoding");
  if (!lib_->regular || !lib_->bold) {
    fail("fonte Helvetica indisponível");
    return;
  }
  add_page();
}

// Defined here because unique_ptr needs the complete Library type to delete it.
PdfLayout::~PdfLayout() = default;

void PdfLayout::fail(std::string what) {
  if (error_.empty()) error_ = std::move(what);
}

// Guards drawing and finish: false after an own failure, a library error or a missing page.
bool PdfLayout::usable() const {
  return error_.empty() && lib_->error_no == HPDF_OK && lib_->page != nullptr;
}

void PdfLayout::add_page() {
  if (!lib_->doc) return;
  lib_->page = HPDF_AddPage(lib_->doc);
  if (!lib_->page) {
    fail("página não criada");
    return;
  }
  HPDF_Page_SetWidth(lib_->page, static_cast<HPDF_REAL>(geometry_.width_mm * kPtPerMm));
  HPDF_Page_SetHeight(lib_->page, static_cast<HPDF_REAL>(geometry_.height_mm * kPtPerMm));
  ++pages_;
}

void PdfLayout::set_font(bool bold, double size_pt) {
  bold_ = bold;
  font_size_pt_ = size_pt;
}

void PdfLayout::set_text_color(Rgb c) { text_ = c; }
void PdfLayout::set_fill_color(Rgb c) { fill_ = c; }
void PdfLayout::set_draw_color(Rgb c) { draw_ = c; }

double PdfLayout::content_width() const {
  return geometry_.width_mm - geometry_.left_mm - geometry_.right_mm;
}

void PdfLayout::newline(double h_mm) {
  x_ = geometry_.left_mm;
  y_ += h_mm;
}

// x_ stays as it is, so a cell in a right-hand column keeps its column on the new page. The
// comparison is strict: a box ending exactly on the break line still fits.
void PdfLayout::break_if_needed(double h_mm) {
  // A box taller than a whole page is printed where it starts rather than breaking forever.
  if (y_ + h_mm > geometry_.height_mm - geometry_.break_mm && y_ > geometry_.top_mm) {
    add_page();
    y_ = geometry_.top_mm;
  }
}

namespace {

HPDF_REAL unit(int channel) { return static_cast<HPDF_REAL>(std::clamp(channel, 0, 255) / 255.0); }

}  // namespace

void PdfLayout::draw_cell(double w_mm, double h_mm, const std::string& bytes, bool fill,
                          bool next_line) {
  // A width of zero or less means up to the right margin, measured from the current x.
  if (w_mm <= 0) w_mm = geometry_.width_mm - geometry_.right_mm - x_;
  break_if_needed(h_mm);
  if (usable()) {
    HPDF_Page page = lib_->page;
    const double page_h = geometry_.height_mm;
    if (fill) {
      HPDF_Page_SetRGBFill(page, unit(fill_.r), unit(fill_.g), unit(fill_.b));
      // PDF counts y upwards from the page's bottom, so the box's lower edge is given: 5 mm high
      // at y 14 on a 297 mm page starts at 278 mm.
      HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x_ * kPtPerMm),
                          static_cast<HPDF_REAL>((page_h - y_ - h_mm) * kPtPerMm),
                          static_cast<HPDF_REAL>(w_mm * kPtPerMm),
                          static_cast<HPDF_REAL>(h_mm * kPtPerMm));
      HPDF_Page_Fill(page);
    }
    if (!bytes.empty()) {
      // For 9 pt this is 3.175 mm, so in a 5 mm box at y 14 the baseline lies at about 17.45 mm.
      const double size_mm = font_size_pt_ / kPtPerMm;
      // Centred on the box: the baseline sits 0.3 em below its middle.
      const double baseline = y_ + h_mm / 2.0 + 0.3 * size_mm;
      HPDF_Page_BeginText(page);
      HPDF_Page_SetFontAndSize(page, lib_->font(bold_), static_cast<HPDF_REAL>(font_size_pt_));
      // Text is painted in the fill colour, so it is set again after the box's fill.
      HPDF_Page_SetRGBFill(page, unit(text_.r), unit(text_.g), unit(text_.b));
      // The call takes a C string; to_latin1 turns a zero byte into "?", so the text isn't cut
      // short there.
      HPDF_Page_TextOut(page, static_cast<HPDF_REAL>((x_ + kCellMarginMm) * kPtPerMm),
                        static_cast<HPDF_REAL>((page_h - baseline) * kPtPerMm), bytes.c_str());
      HPDF_Page_EndText(page);
    }
  }
  if (next_line) {
    x_ = geometry_.left_mm;
    y_ += h_mm;
  } else {
    x_ += w_mm;
  }
}

void PdfLayout::cell(double w_mm, double h_mm, std::string_view text, bool fill, bool next_line) {
  std::string one_line(text);
  // Done before the conversion, which would print line breaks as "?".
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  std::replace(one_line.begin(), one_line.end(), '\r', ' ');
  draw_cell(w_mm, h_mm, to_latin1(one_line), fill, next_line);
}

double PdfLayout::bytes_width(std::string_view bytes) const {
  HPDF_Font font = lib_->font(bold_);
  if (!font || bytes.empty()) return 0.0;
  const HPDF_TextWidth tw = HPDF_Font_TextWidth(
      font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()), static_cast<HPDF_UINT>(bytes.size()));
  // Glyph widths come in thousandths of the font size: 5000 units at 9 pt are 45 pt, or 15.875 mm.
  return tw.width * font_size_pt_ / 1000.0 / kPtPerMm;
}

double PdfLayout::text_width(std::string_view text) const { return bytes_width(to_latin1(text)); }

// Fills each line greedily, word by word. The cell margin is taken off both sides, so a 60 mm box
// offers 58 mm. CRLF is folded first so that it counts as one break, not two.
std::vector<std::string> PdfLayout::wrap_bytes(double w_mm, std::string_view text) const {
  const double avail = w_mm - 2 * kCellMarginMm;
  std::string normalised = common::replace_all(std::string(text), "\r\n", "\n");
  std::replace(normalised.begin(), normalised.end(), '\r', '\n');
  std::vector<std::string> lines;
  for (const auto& paragraph : common::split(normalised, '\n')) {
    const std::string bytes = to_latin1(paragraph);
    std::string line;
    // Tells a line holding an empty word from one not begun, so a leading blank is kept.
    bool line_started = false;
    for (std::string word : common::split(bytes, ' ')) {
      while (true) {
        std::string candidate = line_started ? line + " " + word : word;
        if (bytes_width(candidate) <= avail) {
          line = std::move(candidate);
          line_started = true;
          break;
        }
        // Closes the full line and tries the same word again on an empty one; only a word too wide
        // there gets split.
        if (line_started) {
          lines.push_back(line);
          line.clear();
          line_started = false;
          continue;
        }
        // A word wider than the box on its own: as many characters as fit, at least one.
        std::size_t n = 1;
        while (n < word.size() && bytes_width(std::string_view(word).substr(0, n + 1)) <= avail)
          ++n;
        if (n >= word.size()) {
          line = word;
          line_started = true;
          break;
        }
        // Cutting at any byte is fine because one byte is one character here. Taking at least one
        // shortens the word each round, so the loop ends even in a very narrow box.
        lines.push_back(word.substr(0, n));
        word.erase(0, n);
      }
    }
    // Also runs for an empty paragraph, which keeps blank lines.
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> PdfLayout::wrap(double w_mm, std::string_view text) const {
  std::vector<std::string> out;
  for (const auto& line : wrap_bytes(w_mm, text)) out.push_back(latin1_to_utf8(line));
  return out;
}

void PdfLayout::multi_cell(double w_mm, double h_mm, std::string_view text) {
  // Settled once, so that wrapping and drawing use the same width.
  if (w_mm <= 0) w_mm = geometry_.width_mm - geometry_.right_mm - x_;
  const double x0 = x_;
  for (const auto& line : wrap_bytes(w_mm, text)) {
    // draw_cell returns the cursor to the left margin, so the column is restored for each line.
    x_ = x0;
    draw_cell(w_mm, h_mm, line, false, true);
  }
  x_ = geometry_.left_mm;
}

// Takes page positions as given: no page break and no cursor movement.
void PdfLayout::line(double x1_mm, double y1_mm, double x2_mm, double y2_mm) {
  if (!usable()) return;
  HPDF_Page page = lib_->page;
  const double page_h = geometry_.height_mm;
  HPDF_Page_SetRGBStroke(page, unit(draw_.r), unit(draw_.g), unit(draw_.b));
  HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(0.2 * kPtPerMm));
  HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(x1_mm * kPtPerMm),
                   static_cast<HPDF_REAL>((page_h - y1_mm) * kPtPerMm));
  HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(x2_mm * kPtPerMm),
                   static_cast<HPDF_REAL>((page_h - y2_mm) * kPtPerMm));
  HPDF_Page_Stroke(page);
}

std::optional<std::string> PdfLayout::finish() {
  if (!usable()) {
    if (error_.empty()) {
      fail(fmt::format("erro 0x{:04X} (detalhe {}) da biblioteca PDF", lib_->error_no,
                       lib_->detail_no));
    }
    return std::nullopt;
  }
  if (HPDF_SaveToStream(lib_->doc) != HPDF_OK) {
    fail(fmt::format("erro 0x{:04X} ao montar o PDF", lib_->error_no));
    return std::nullopt;
  }
  const HPDF_UINT32 size = HPDF_GetStreamSize(lib_->doc);
  std::string out(size, '\0');
  // Passed as the buffer's capacity and set by the library to the bytes really read.
  HPDF_UINT32 read = size;
  HPDF_ReadFromStream(lib_->doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &read);
  // Reading the whole stream ends at its end, which the library may report as an "error".
  if (read != size || size == 0 ||
      (lib_->error_no != HPDF_OK && lib_->error_no != HPDF_STREAM_EOF)) {
    fail(fmt::format("erro 0x{:04X} ao ler o PDF montado", lib_->error_no));
    return std::nullopt;
  }
  return out;
}

}  // namespace orvo::verdict::detail

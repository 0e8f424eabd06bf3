// A small top-down page layout over the PDF library for the printed sheets: A4 portrait pages in
// millimetres with a cursor that moves down, single-line cells with an optional fill, wrapped
// multi-line cells, straight lines and an automatic page break, in the standard Helvetica fonts
// with Latin-1 text. Text comes in as UTF-8; characters the font cannot show print as "?".
// The library reports its errors through a C callback: the first one is kept and turns the whole
// document into a failure, and nothing is thrown through the callback. One object per document,
// used from one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::verdict::detail {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

struct PageGeometry {
  double width_mm = 210.0;  // A4 portrait
  double height_mm = 297.0;
  double left_mm = 14.0;
  double top_mm = 14.0;
  double right_mm = 14.0;
  double break_mm = 14.0;  // a cell that would reach below height - break starts a new page
};

class PdfLayout {
 public:
  explicit PdfLayout(PageGeometry geometry = {});
  ~PdfLayout();
  PdfLayout(const PdfLayout&) = delete;
  PdfLayout& operator=(const PdfLayout&) = delete;

  // Helvetica or Helvetica-Bold at a size in points.
  void set_font(bool bold, double size_pt);
  void set_text_color(Rgb c);
  void set_fill_color(Rgb c);
  void set_draw_color(Rgb c);

  double x() const { return x_; }
  double y() const { return y_; }
  void set_x(double x_mm) { x_ = x_mm; }
  void set_y(double y_mm) { y_ = y_mm; }
  double left() const { return geometry_.left_mm; }
  double content_width() const;

  // Back to the left margin and down by h.
  void newline(double h_mm);
  // One line of text in a box w by h at the cursor (a break first when the box would pass the
  // break line); line breaks in the text print as blanks. With next_line the cursor then goes to
  // the left margin below the box, else to its right edge.
  void cell(double w_mm, double h_mm, std::string_view text, bool fill = false,
            bool next_line = true);
  // The text wrapped at blanks (a word wider than the box is split) into lines of height h, each
  // a cell of width w starting at the cursor's x; line breaks in the text start a new line. The
  // cursor ends at the left margin below the last line.
  void multi_cell(double w_mm, double h_mm, std::string_view text);
  // A straight line in the draw colour, 0.2 mm wide.
  void line(double x1_mm, double y1_mm, double x2_mm, double y2_mm);

  // The lines multi_cell would print for this text in a box w wide, in the current font (as
  // UTF-8).
  std::vector<std::string> wrap(double w_mm, std::string_view text) const;
  // Width of a text in the current font, in millimetres.
  double text_width(std::string_view text) const;

  int page_count() const { return pages_; }
  // The finished document, or nothing when the library failed anywhere on the way (see error()).
  std::optional<std::string> finish();
  // The first failure, empty while there is none.
  const std::string& error() const { return error_; }

 private:
  struct Library;
  void add_page();
  void break_if_needed(double h_mm);
  void fail(std::string what);
  bool usable() const;
  // The same steps on text already in the font's single-byte form.
  void draw_cell(double w_mm, double h_mm, const std::string& bytes, bool fill, bool next_line);
  std::vector<std::string> wrap_bytes(double w_mm, std::string_view text) const;
  double bytes_width(std::string_view bytes) const;

  PageGeometry geometry_;
  std::unique_ptr<Library> lib_;
  double x_ = 0.0;
  double y_ = 0.0;
  double font_size_pt_ = 12.0;
  bool bold_ = false;
  Rgb text_{};
  Rgb fill_{};
  Rgb draw_{};
  int pages_ = 0;
  std::string error_;
};

// UTF-8 to the font's single-byte text: code points up to U+00FF as their byte, except the C1
// controls U+0080..U+009F, which (like everything above U+00FF) become "?"; tabs become blanks and
// other control characters "?". Invalid bytes are replaced first.
std::string to_latin1(std::string_view utf8);

}  // namespace orvo::verdict::detail

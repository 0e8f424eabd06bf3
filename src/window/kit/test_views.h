// The building blocks every tab panel, the header, the result window and the profile dialogs are
// assembled from: the glyph badge, the titled card with its accent stripe, the KPI card and the
// caption/value grid. Colours and fonts come from the palette and the kit fonts. UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "window/kit/palette.h"

namespace orvo::window {

// A square of size pixels on background, showing the glyph in white on a rounded accent square.
class IconBadge : public QWidget {
 public:
  IconBadge(QWidget* parent, std::string glyph, std::string accent, int size = 26,
            std::string background = std::string(SURFACE));
  // The glyph's point size: the badge size halved, rounded down.
  int glyph_point_size() const { return size_ / 2; }
  const std::string& glyph() const { return glyph_; }
  const std::string& background() const { return background_; }
  // Repaints the square around the badge (tabs follow their highlight with it).
  void set_background(std::string background);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string glyph_, accent_, background_;
  int size_;
};

// A card: an accent outline with a 3-pixel stripe on its left, a title row (with a 20-pixel badge
// when a glyph is given), a soft rule, and a body that callers fill.
class AccentCard : public QFrame {
 public:
  AccentCard(QWidget* parent, const std::string& title, const std::string& accent,
             const std::string& glyph = {});
  QFrame* body() const { return body_; }
  QString title() const;

 private:
  QLabel* title_ = nullptr;
  QFrame* body_ = nullptr;
};

AccentCard* accent_card(QWidget* parent, const std::string& title, const std::string& accent,
                        const std::string& glyph = {});

// A KPI card: the value in the accent colour above the upper-cased caption. With a command the
// card shows the hand cursor and a left click anywhere on it runs the command.
class StatCard : public QFrame {
 public:
  StatCard(QWidget* parent, std::string caption, const std::string& value, std::string accent,
           std::function<void()> command = {});

  // The value text in colour, or in the card's accent when none is given.
  void set(const std::string& value, const std::optional<std::string>& colour = std::nullopt);
  // On: a 2-pixel accent outline on the accent tinted at 0.14; off: surface with the border.
  void set_active(bool on);

  std::string value() const;
  const std::string& caption() const { return caption_; }  // exactly as passed in
  std::string value_colour() const { return value_colour_; }
  std::string background() const { return background_; }
  int outline_width() const { return active_ ? 2 : 1; }
  bool active() const { return active_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void recolour();

  std::string caption_, accent_, value_colour_, background_;
  std::function<void()> command_;
  QLabel* value_label_ = nullptr;
  QLabel* caption_label_ = nullptr;
  bool active_ = false;
};

// Caption/value rows; the value column takes the spare width.
class SpecGrid : public QFrame {
 public:
  explicit SpecGrid(QWidget* parent, int value_wrap = 200);

  // Appends a row. A key added again keeps its first place in the snapshot but its newest row.
  void add(const std::string& key, const std::string& caption, const std::string& value = "—");
  // Changes that row's value and colour (TEXT unless given); an unknown key is ignored.
  void set(const std::string& key, const std::string& value,
           const std::optional<std::string>& colour = std::nullopt);
  // Caption to current value, in the order keys were first added; a value widget that no longer
  // exists reads ""; two keys with one caption give one entry with the later key's value.
  common::Json snapshot() const;
  // Destroys every row and forgets every key; the next row goes at the top.
  void reset();

  // The value label of a key (null when unknown or gone).
  QLabel* value_label(const std::string& key) const;
  int row_count() const { return next_row_; }

 private:
  int value_wrap_;
  int next_row_ = 0;
  std::vector<std::string> order_;
  std::map<std::string, QPointer<QLabel>> labels_;
  std::map<std::string, std::string> captions_;
  std::vector<QPointer<QWidget>> cells_;
};

}  // namespace orvo::window

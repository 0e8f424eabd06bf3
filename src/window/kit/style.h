// The look every window shares: Qt's Fusion style under the light palette, and the table and
// notebook style sheet that panel hosts install before their first panel is built.
// UI thread only.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <string_view>

#include "window/kit/fonts.h"

namespace orvo::window {

// Fusion, the palette's window, text, selection and button colours, the kit's default font and
// the font substitutions. Call once, after the QApplication exists.
void install_app_style(QApplication& app);

// The style sheet of themed tables (QTreeView and its header) and notebooks (QTabWidget).
QString tree_style_sheet();
// Installs it on host, so every table and notebook under it takes it.
void tree_style(QWidget* host);

// A label in the kit's face and colour on its parent's ground.
QLabel* kit_label(QWidget* parent, std::string_view text, Face face, int size,
                  std::string_view colour);
// A flat button in the kit's 9-point face: ground, text colour, padding and, when framed, a 1 px
// border.
QPushButton* kit_button(QWidget* parent, std::string_view text, std::string_view ground,
                        std::string_view colour, Face face, int pad_x, int pad_y,
                        bool framed = false);

}  // namespace orvo::window

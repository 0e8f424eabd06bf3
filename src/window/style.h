// The look every window shares: Qt's Fusion style under the light palette, and the table and
// notebook style sheet that panel hosts install before their first panel is built.
// UI thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

namespace orvo::window {

// Fusion, the palette's window, text, selection and button colours, the kit's default font and
// the font substitutions. Call once, after the QApplication exists.
void install_app_style(QApplication& app);

// The style sheet of themed tables (QTreeView and its header) and notebooks (QTabWidget).
QString tree_style_sheet();
// Installs it on host, so every table and notebook under it takes it.
void tree_style(QWidget* host);

}  // namespace orvo::window

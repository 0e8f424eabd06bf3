// Picture resizing with a Lanczos-3 filter: a logo or an icon shrunk several times stays sharper
// than with the toolkit's smooth scaling. Pure; any thread.
#pragma once

#include <QImage>

namespace orvo::runtime::ui {

// The picture resampled to width x height (each at least 1), as RGBA8888; a
// null picture for a null source. Filtered with premultiplied alpha, so fully transparent
// pixels lend no colour to their neighbours.
QImage lanczos_resize(const QImage& source, int width, int height);

// The picture shrunk to fit inside width x height keeping its proportions (never enlarged; each
// side at least 1), as RGBA8888; a null picture for a null source.
QImage lanczos_fit(const QImage& source, int width, int height);

}  // namespace orvo::runtime::ui

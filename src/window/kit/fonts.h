// The three type faces of the windows ("Segoe UI", its semibold cut and "Consolas") at the point
// sizes the layouts name. Where those families are missing (Linux) they are drawn with the DejaVu
// families at the same sizes. UI thread only (QFont).
#pragma once

#include <QFont>

namespace orvo::window {

enum class Face { ui, semibold, mono };

// The face at a point size; the semibold face is the regular family at demibold weight, so the
// substitution below keeps its weight where the Windows family name is missing.
QFont kit_font(Face face, int point_size);

// Maps the Windows family names to the DejaVu families wherever they are not installed. Idempotent.
void install_font_substitutions();

}  // namespace orvo::window

// The verdict records the result window is handed (findings and the figures of a saved report),
// for headers that include Qt first: the fault locus names a member `signals`, which Qt defines
// as a keyword macro, so the macro is set aside around them.
#pragma once

#pragma push_macro("signals")
#undef signals
#include "verdict/diagnostics.h"
#include "verdict/result_wording.h"
#pragma pop_macro("signals")

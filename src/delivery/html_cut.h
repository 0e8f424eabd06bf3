// Cutting a Telegram HTML text to a length without breaking its markup: the service refuses a
// whole message whose last entity or tag was cut in two, so such a cut would lose the message.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::delivery {

// The longest start of text of at most max_chars code points that ends outside any tag and any
// entity ("&amp;"), followed by the end tags of the elements still open there, the whole counted
// within max_chars. A text that fits is returned unchanged.
std::string cut_html(std::string_view text, std::size_t max_chars);

}  // namespace orvo::delivery

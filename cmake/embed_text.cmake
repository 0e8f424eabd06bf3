# Turns a text file (a device program, a script) into a C++ source that defines it as a
# std::string_view constant. Called by orvo_embed_text() in orvo.cmake:
#   cmake -DIN=<text file> -DOUT=<.cpp> -DSYMBOL=<name> -DHEADER=<header declaring it>
#         -DNAMESPACE=<namespace of the symbol> -P embed_text.cmake
# The text is written as byte values, so no character in it can end the literal early.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_count "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the byte list into lines of 16 values to keep the generated file readable.
# (CMake's regular expressions have no {n} repeat, so the pattern spells out its 16 values.)
string(REPEAT "'[^']*'," 16 sixteen)
string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
get_filename_component(source_name "${IN}" NAME)
file(WRITE "${OUT}.tmp"
"// Generated from ${source_name} at build time; edit that file, not this one.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr char kText[] = {
    ${bytes}'\\0'};
}  // namespace

const std::string_view ${SYMBOL}(kText, ${byte_count});

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUT}.tmp" "${OUT}")

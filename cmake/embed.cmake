# Turns a text file into a C++ source holding it as a string constant.
# Usage: cmake -DINPUT=in.json -DOUTPUT=out.cpp -DSYMBOL=name -P embed.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
# Emit the bytes as a comma list; a raw string literal could collide with the data.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," content "${content}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace vantor {\nstatic const char ${SYMBOL}_data[] = {${content} '\\0'};\nextern const std::string_view ${SYMBOL}{${SYMBOL}_data, ${byte_len}};\n}\n")

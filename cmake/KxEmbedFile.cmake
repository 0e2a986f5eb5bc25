# Script mode: turns INPUT into a C++ byte array named after SYMBOL.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initializer into lines of 32 bytes so compilers and editors stay comfortable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT_HPP} "#pragma once\n#include <string_view>\n\nnamespace registry::embedded {\nstd::string_view ${SYMBOL}();\n}\n")
file(WRITE ${OUT_CPP} "#include \"embedded/${SYMBOL}.hpp\"\n\nnamespace registry::embedded {\nnamespace {\nconstexpr unsigned char k_${SYMBOL}_bytes[${size} + 1] = {\n${bytes}0x00};\n}\nstd::string_view ${SYMBOL}() {\n  return {reinterpret_cast<const char*>(k_${SYMBOL}_bytes), ${size}};\n}\n}  // namespace registry::embedded\n")

# Run as a script (cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=... -DFUNCTION=... -P EmbedText.cmake):
# writes OUTPUT, a C++ source whose function NAMESPACE::FUNCTION() returns the bytes of INPUT unchanged.
# The bytes are written as hexadecimal escapes, so no content can end the literal early.
file(READ "${INPUT}" hex HEX)
file(SIZE "${INPUT}" size)
# 32 bytes to a line of the literal.
string(REPEAT "[0-9a-f]" 64 line)
string(REGEX REPLACE "(${line})" "\\1\"\n    \"" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
"// Generated from ${name} by EmbedText.cmake: do not edit.
#include <string_view>

namespace ${NAMESPACE} {

std::string_view ${FUNCTION}() {
  static constexpr char kBytes[] =
    \"${escaped}\";
  return std::string_view(kBytes, ${size});
}

}  // namespace ${NAMESPACE}
")

# Run as a script (cmake -DINPUT=... -DOUTPUT=... -P PageCheckIndex.cmake): writes the page's index.html to
# OUTPUT with the smoke test's page check loaded right before the page's own script (so that it sees every
# call the page makes).
file(READ "${INPUT}" html)
set(own "<script src=\"main.js\"></script>")
string(REPLACE "${own}" "<script src=\"page-check.js\"></script>\n${own}" checked "${html}")
if(checked STREQUAL html)
  message(FATAL_ERROR "${INPUT} loads no main.js")
endif()
file(WRITE "${OUTPUT}" "${checked}")

# Precompiled headers: the standard library, JSON, fmt, Asio and Beast (and GoogleTest for the tests) cost
# several seconds of parsing in every file that includes them, most of a small file's compile time on two
# cores. Two donor targets build each header set once per build folder; every library and test program
# reuses one of them (`tessarin_use_precompiled(<target> [TEST])`). The donors see the same compile options
# and the same macros the headers read as the targets that reuse them, which GCC checks (-Winvalid-pch).
set(TESSARIN_PRECOMPILED_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional> <string>
  <string_view> <utility> <vector>
  <nlohmann/json.hpp> <fmt/format.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/beast/core.hpp> <boost/beast/http.hpp>)

set(pch_source ${CMAKE_BINARY_DIR}/generated/precompiled.cpp)
file(CONFIGURE OUTPUT ${pch_source} CONTENT "// The donor of the precompiled headers: nothing of its own.\n")

function(tessarin_pch_donor name)
  add_library(${name} OBJECT ${pch_source})
  target_link_libraries(${name} PRIVATE Threads::Threads nlohmann_json::nlohmann_json fmt::fmt Boost::headers ${ARGN})
  target_compile_definitions(${name} PRIVATE BOOST_ASIO_NO_DEPRECATED)
endfunction()

tessarin_pch_donor(tessarin_pch)
target_precompile_headers(tessarin_pch PRIVATE ${TESSARIN_PRECOMPILED_HEADERS})

# Created here, given its headers once GoogleTest is found (cmake/Tests.cmake).
function(tessarin_test_pch_donor)
  tessarin_pch_donor(tessarin_test_pch GTest::gmock GTest::gtest)
  target_precompile_headers(tessarin_test_pch PRIVATE ${TESSARIN_PRECOMPILED_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(tessarin_use_precompiled target)
  if(ARGV1 STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM tessarin_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM tessarin_pch)
  endif()
endfunction()

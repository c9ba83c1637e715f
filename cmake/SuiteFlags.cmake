# Flags every target of the suite is built with. The arithmetic flags are
# part of the results' contract, not a tuning choice: every product is
# rounded before it is added, so contraction into fused multiply-add is
# forbidden and nothing may relax IEEE semantics.

if(CMAKE_CXX_FLAGS MATCHES "fast-math|Ofast" OR CMAKE_CXX_FLAGS_RELEASE MATCHES "fast-math|Ofast")
  message(FATAL_ERROR "-ffast-math/-Ofast change the results; remove them from CMAKE_CXX_FLAGS")
endif()

set(SUITE_WARNING_FLAGS
  -Wall           # the common set
  -Wextra         # unused parameters, sign comparisons and the like
  -Wpedantic      # stay within ISO C++17
  -Wshadow        # a shadowed dimension or index is a classic kernel bug
  -Wconversion    # silent narrowing of 64-bit sizes to 32-bit dimensions
  -Wsign-conversion
  -Wold-style-cast
  -Wformat=2      # printf-family calls are the programs' whole output
  -Wno-format-nonliteral  # usage lines are templates passed in by the caller
)

function(suite_target_defaults target)
  target_compile_options(${target} PRIVATE
    -ffp-contract=off      # never fuse a multiply and an add
    -fno-fast-math         # keep IEEE semantics even if a toolchain file adds it
    ${SUITE_WARNING_FLAGS})
  if(SUITE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The plain programs (rowsweep, tilestripe, tilegrid, their kernels and the
# library they share) are built at -O2 in a release build, whatever
# CMAKE_CXX_FLAGS_RELEASE says. Measured at one thread on Zen 3 (median of
# 15 interleaved runs): tilegrid 1024 128 took 1.15 s at -O2 and 1.20 s at
# -O3, rowsweep 512 0.455 s and 0.484 s. -O3 turns the kernels' ascending-k
# loop into paired strided loads with the adds still one by one, which only
# adds shuffles; with vectorisation off its code is the -O2 code, but the
# rest of an -O3 binary moves the hot loops to other addresses and rowsweep
# stayed slower (0.48-0.50 s). So the whole of each plain program is built
# as a plain -O2 build is, and runs as fast.
function(suite_plain_program_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O2>)
endfunction()

# mmbench and the tests are built for a short build rather than for speed:
# their code starts programs and reads and writes files, so optimising it
# buys a run nothing, while its templates (JSON, CLI11, GoogleTest) make the
# optimiser the larger part of the whole build. mmbench is built at -O2 in an
# optimised build (its results reader: 16.7 s to compile at -O3, 11.1 s at
# -O2, one core of the AVX-512 machine) and at -O0 in the sanitized ones,
# where -O1 doubles the compile time under AddressSanitizer and
# UndefinedBehaviorSanitizer (mmbench's end-to-end tests: 52 s at -O1, 28 s
# at -O0) and the sanitizers miss nothing at -O0 that they catch at -O1.
# The programs, the kernels and their libraries keep the preset's level.
function(suite_tool_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0> $<$<CONFIG:Release>:-O2>)
endfunction()

# The tests' own code at -O0 in every build (mmbench's end-to-end tests:
# 23.7 s at -O1, 13.9 s at -O0): what the tests try is the programs' and
# tools' code, which keeps its own flags.
# UndefinedBehaviorSanitizer looks at the code it was compiled into, and
# what the tests try is the programs' and libraries' code, which keeps it;
# in the tests' own code it doubled the compile time (mmbench's end-to-end
# tests: 34 s with it, 17 s with AddressSanitizer alone).
function(suite_test_flags target)
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

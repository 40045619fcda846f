# Flags every target of the project takes through quillon_options (no global CMAKE_CXX_FLAGS).
add_library(quillon_options INTERFACE)
target_compile_options(quillon_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives from inside Boost.Asio's coroutine machinery.
  target_compile_options(quillon_options INTERFACE -Wno-null-dereference -Wno-maybe-uninitialized)
endif()
if(QUILLON_WERROR)
  target_compile_options(quillon_options INTERFACE -Werror)
endif()
target_compile_definitions(quillon_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT)
if(QUILLON_SANITIZE)
  target_compile_options(quillon_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(quillon_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUILLON_SANITIZE_THREAD)
  if(QUILLON_SANITIZE OR QUILLON_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  # -O1: the instrumented image and encoding loops are otherwise too slow for the tests' pace.
  target_compile_options(quillon_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1)
  # The sanitizer does not model fences: Asio's reference counts (a release decrement, then an
  # acquire fence) would look like races. Without std::atomic Asio counts through Boost's
  # acquire-release atomics, which it does see.
  target_compile_definitions(quillon_options INTERFACE BOOST_ASIO_DISABLE_STD_ATOMIC)
  target_link_options(quillon_options INTERFACE -fsanitize=thread)
endif()
if(QUILLON_FUZZ)
  # Every library linked into a fuzz target carries the fuzzer's coverage and the sanitizers;
  # only the targets themselves link libFuzzer's main.
  target_compile_options(quillon_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillon_options INTERFACE -fsanitize=address,undefined)
endif()

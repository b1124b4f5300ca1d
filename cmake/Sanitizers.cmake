# UBSan's check of a dynamic type, when its result is not cached yet, tests the memory
# through a pipe of its own, on any thread: the descriptor budgets leave its runtime
# room for two such checks at once (zu::OpenDescriptors counts them as open).
set(KORVU_UBSAN_DESCRIPTORS 4)
if(KORVU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KORVU_RUNTIME_DESCRIPTORS=${KORVU_UBSAN_DESCRIPTORS})
elseif(KORVU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(KORVU_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer (linked into the fuzz targets only), and every finding of
  # the sanitizers ends the run, so the fuzzer counts it as a crash.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVU_SANITIZE=fuzzer needs clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KORVU_RUNTIME_DESCRIPTORS=${KORVU_UBSAN_DESCRIPTORS})
elseif(NOT KORVU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVU_SANITIZE must be empty, address, thread or fuzzer")
endif()

if(KORVU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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
elseif(NOT KORVU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVU_SANITIZE must be empty, address, thread or fuzzer")
endif()

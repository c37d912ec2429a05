# Warnings are set per target so third-party code is never held to them.
function(dh_target_warnings target)
  # GCC 12 flags designated initialisers that leave members to their default initialisers,
  # which is exactly how option structs are meant to be used.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(DH_SANITIZE)
    # Instrumented code defeats GCC's flow analysis: std::regex and std::function then draw
    # "may be used uninitialized" warnings that the plain build, which keeps the warning, does not.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(DH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A project library: sources, public include root at src/, warnings on.
function(dh_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  dh_target_warnings(${name})
endfunction()

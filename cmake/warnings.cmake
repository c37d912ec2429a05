# Warnings are set per target so third-party code is never held to them.
function(dh_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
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

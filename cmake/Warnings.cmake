# Common compile settings for every target of the project: warnings, and the
# optional sanitizer build. Applied through snaprook_settings(<target>).
add_library(snaprook_options INTERFACE)
target_compile_options(snaprook_options INTERFACE -Wall -Wextra)
if(SNAPROOK_WERROR)
  target_compile_options(snaprook_options INTERFACE -Werror)
endif()
if(SNAPROOK_SANITIZE)
  target_compile_options(snaprook_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(snaprook_options INTERFACE -fsanitize=address,undefined)
endif()

function(snaprook_settings target)
  target_link_libraries(${target} PRIVATE snaprook_options)
endfunction()

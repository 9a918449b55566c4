# Warnings for every target of the project.
function(zabros_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ZABROS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

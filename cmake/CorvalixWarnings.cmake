# Our own targets build with every warning as an error; third-party headers come in as system headers.
function(corvalix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

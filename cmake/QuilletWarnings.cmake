# Strict warnings for the project's own targets. Third-party code (GoogleTest,
# Qt's generated files) is not built through this function and keeps its own flags.
function(quillet_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX /permissive- /utf-8)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
            -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
            -Wnull-dereference -Wformat=2 -Werror)
    endif()
endfunction()

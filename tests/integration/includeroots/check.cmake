# Builds the scratch project, then breaks one rule at a time and expects the build to fail with the
# rule's own message: the include roots are what refuses an include across an undeclared link.
#   cmake -DSCRATCH=<fixture> -DWORK=<folder> -DMODULE=<TwIncludeRoots.cmake> -DGENERATOR=<name> -P check.cmake

function(run out)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
    set(${out}_code ${code} PARENT_SCOPE)
    set(${out}_text "${text}" PARENT_SCOPE)
endfunction()

function(configure dir)
    run(c ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${GENERATOR} -DTW_ROOTS_MODULE=${MODULE} ${ARGN})
    set(c_code ${c_code} PARENT_SCOPE)
    set(c_text "${c_text}" PARENT_SCOPE)
endfunction()

function(build dir)
    run(b ${CMAKE_COMMAND} --build ${dir}/build)
    set(b_code ${b_code} PARENT_SCOPE)
    set(b_text "${b_text}" PARENT_SCOPE)
endfunction()

# Puts `line` where the file marks @EXTRA@ (or back to the marker when `line` is empty).
function(edit file line)
    file(READ ${SCRATCH}/${file} text)
    string(REPLACE "// @EXTRA@" "${line}" text "${text}")
    file(WRITE ${WORK}/project/${file} "${text}")
endfunction()

set(dir ${WORK}/project)
file(REMOVE_RECURSE ${WORK})
file(COPY ${SCRATCH}/ DESTINATION ${dir})
configure(${dir})
if(NOT c_code EQUAL 0)
    message(FATAL_ERROR "the scratch project does not configure:\n${c_text}")
endif()
build(${dir})
if(NOT b_code EQUAL 0)
    message(FATAL_ERROR "declared links, a PUBLIC link's headers and the test seam should build:\n${b_text}")
endif()

# file | the include | what the failing build must say
set(cases
    "src/mid/Mid.cpp|#include \"side/Side.h\"|src/mid may include only low, mid \\(its declared links\\): side/Side.h is src/side's"
    "src/mid/Mid.cpp|#include \"side/Later.h\"|src/mid may include only low, mid \\(its declared links\\): side/Later.h is src/side's"
    "src/mid/Mid.cpp|#include <side/Side.h>|src/mid may include only low, mid"
    "src/mid/Mid.cpp|#include \"low/private/Inside.h\"|low/private/Inside.h is the inside of src/low: only low itself and tests"
    "app/main.cpp|#include \"mid/Mid.h\"|app may include only top \\(its declared links\\): mid/Mid.h is src/mid's"
)
foreach(case ${cases})
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 file)
    list(GET case 1 line)
    list(GET case 2 expected)
    if(line MATCHES "Later.h")
        # A header that appears after the configure: the next build must know it as side's.
        file(WRITE ${dir}/src/side/Later.h "#pragma once\n")
    endif()
    edit(${file} "${line}")
    build(${dir})
    if(b_code EQUAL 0)
        message(FATAL_ERROR "${file} with ${line} built; it crosses an undeclared link")
    endif()
    if(NOT b_text MATCHES "error: #error \"${expected}")
        message(FATAL_ERROR "${file} with ${line} failed without the rule's message:\n${b_text}")
    endif()
    edit(${file} "")
    file(REMOVE ${dir}/src/side/Later.h)
    message(STATUS "refused as it should be: ${file}: ${line}")
endforeach()
build(${dir})
if(NOT b_code EQUAL 0)
    message(FATAL_ERROR "the scratch project does not build again once the includes are gone:\n${b_text}")
endif()

# The seam is for tests only.
configure(${dir} -DTW_PRODUCT_LINKS_SEAM=ON)
if(c_code EQUAL 0 OR NOT c_text MATCHES "app links the test seam of low: only targets under tests/")
    message(FATAL_ERROR "a program of the product linked the test seam:\n${c_text}")
endif()

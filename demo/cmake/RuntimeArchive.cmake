# Zips a runtime made by jlink under its top folder for the launcher, which unpacks it into its
# java64 folder. jlink links the licence files of one module to another's; the launcher refuses an
# archive holding links, so each link becomes a copy of the file it names.
#   cmake -DRUNTIME=<folder> -DOUTPUT=<zip> -P RuntimeArchive.cmake
file(GLOB_RECURSE entries LIST_DIRECTORIES false "${RUNTIME}/*")
foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
        file(REAL_PATH "${entry}" target)
        file(REMOVE "${entry}")
        file(COPY_FILE "${target}" "${entry}")
    endif()
endforeach()
get_filename_component(top "${RUNTIME}" NAME)
get_filename_component(parent "${RUNTIME}" DIRECTORY)
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip "${top}"
                WORKING_DIRECTORY "${parent}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot write ${OUTPUT}")
endif()
